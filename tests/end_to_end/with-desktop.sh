#!/usr/bin/env bash
# Runs a command on a desktop of its own, as a user's session would have it: a private
# session bus with an unlocked gnome-keyring (Secret Service only) and the accessibility
# bus, a private X display (with-xvfb.sh) and openbox with openbox-rc.xml. Every process
# started here is ended by its pid when the command ends. The variable MURMO_E2E_DESKTOP
# tells the command it runs inside.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/wait-for.sh"

bus_name_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '/uint32/ {print $2}'
}

stop_pid() {
  [ -n "${1:-}" ] || return 0
  kill "$1" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
  kill -9 "$1" 2>/dev/null || true
}

case "${1:-}" in
--in-session)
  shift
  # The password only unlocks this throwaway keyring.
  printf %s murmo-e2e-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  wait_for_bus_name org.freedesktop.secrets "the Secret Service"
  keyring_pid=$(bus_name_pid org.freedesktop.secrets)
  status=0
  "$here/../support/with-xvfb.sh" "$0" --on-display "$@" || status=$?
  stop_pid "$keyring_pid"
  exit "$status"
  ;;
--on-display)
  shift
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  atspi_pid=$!
  openbox_pid=""
  openbox_output=""
  trap 'stop_pid "$openbox_pid"; stop_pid "$atspi_pid"; rm -f "$openbox_output"' EXIT
  wait_for_bus_name org.a11y.Bus "the accessibility bus"
  openbox_output=$(mktemp "${TMPDIR:-/tmp}/murmo-openbox.XXXXXX")
  openbox --sm-disable --config-file "$here/openbox-rc.xml" >"$openbox_output" 2>&1 &
  openbox_pid=$!
  wait_for_window_manager "$openbox_pid" openbox "$openbox_output"
  export MURMO_E2E_DESKTOP=1
  "$@"
  ;;
*)
  if [ "$#" -eq 0 ]; then echo "usage: $0 command [args...]" >&2; exit 2; fi
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/murmo-desktop.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache"
  mkdir -m 700 "$scratch/runtime"
  # The keyring and the bus keep their files here, never in the user's folders.
  export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
  export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XAUTHORITY NO_AT_BRIDGE
  status=0
  dbus-run-session -- "$0" --in-session "$@" || status=$?
  exit "$status"
  ;;
esac
