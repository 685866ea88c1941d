#!/bin/sh
# Runs a command inside a private D-Bus session that has its own unlocked gnome-keyring
# (Secret Service only). Home, data and runtime folders point into a scratch folder, so
# the user's real keyrings are never touched and parallel runs do not meet.
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [args...]" >&2
    exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is not installed (scripts/install-deps installs it)" >&2
        exit 1
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/murmo-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache"
mkdir -m 700 "$scratch/runtime"

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
# No display: nothing may pop up a prompt on the developer's screen.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# The daemon asks this bus name for its unlock prompts instead of the desktop's prompter.
# While nobody owns it, every prompt is dismissed at once; a test that needs a prompt left
# unanswered starts murmo-unanswered-prompter under this name.
export GNOME_KEYRING_TEST_PROMPTER=org.murmo.test.UnansweredPrompter

status=0
MURMO_WAIT_FOR="$(cd "$(dirname "$0")/../support" && pwd)/wait-for.sh" dbus-run-session -- sh -c '
    . "$MURMO_WAIT_FOR"
    # The password only unlocks this throwaway keyring.
    printf %s murmo-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    # Wait until the unlocked daemon owns the Secret Service name, so that the first
    # client does not start a second, locked one through bus activation.
    wait_for_bus_name org.freedesktop.secrets "the Secret Service" || exit 1
    exec "$@"
' run-with-keyring.sh "$@" || status=$?
exit "$status"
