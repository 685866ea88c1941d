# Waits for the outside processes a desktop test needs, sourced by the wrappers beside it
# (POSIX sh). Each wait watches for the one thing the test needs, gives up after a bound a
# loaded two-core machine stays well inside, and then says what it waited for.

# Seconds a helper process (Xvfb, a window manager, a bus service) may take to come up.
MURMO_START_LIMIT=120

# wait_for_bus_name <bus name> <what it is>: until the name has an owner on the session bus.
# Watches the bus for the name (no polling) and never starts it through bus activation.
wait_for_bus_name() {
  if ! gdbus wait --session --timeout "$MURMO_START_LIMIT" "$1" >/dev/null 2>&1; then
    echo "$(basename "$0"): $2 ($1) did not appear on the session bus within $MURMO_START_LIMIT s" >&2
    return 1
  fi
}

# wait_for_window_manager <pid> <name> <its output file>: until a window manager has taken
# the display (it sets _NET_SUPPORTING_WM_CHECK on the root window). Windows mapped before
# that are never managed, so tests wait for it. Stops early, with the manager's output, when
# the process ends first.
wait_for_window_manager() {
  deadline=$(( $(date +%s) + MURMO_START_LIMIT ))
  while :; do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then return 0; fi
    if ! kill -0 "$1" 2>/dev/null; then
      echo "$(basename "$0"): $2 ended before it took the display; its output:" >&2
      cat "$3" >&2 2>/dev/null || true
      return 1
    fi
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "$(basename "$0"): $2 did not take the display (no _NET_SUPPORTING_WM_CHECK on the root window of $DISPLAY) within $MURMO_START_LIMIT s; its output:" >&2
      cat "$3" >&2 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
}
