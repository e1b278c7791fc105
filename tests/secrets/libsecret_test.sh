#!/usr/bin/env bash
# The Secret Service backend against a real keyring: gnome-keyring on a private session bus in a
# fresh HOME, then the same calls with no keyring to reach.
# Usage: tests/secrets/libsecret_test.sh [build folder]. Ends with "N passed, N failed".
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
check=$build/src/secrets/libsecret_check
if [[ ! -x $check ]]; then
  echo "missing $check (build with the Linux backend)"
  echo "0 passed, 1 failed"
  exit 1
fi

home=$(mktemp -d /tmp/tolvane-keyring-XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data
export XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
# A prompt for a missing keyring must never open on a display.
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

total_passed=0
total_failed=0
tally() {
  local out=$1 line
  printf '%s\n' "$out" | grep -v ' passed, .* failed$'
  line=$(printf '%s\n' "$out" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1)
  if [[ -z $line ]]; then
    echo "FAIL $2: no summary"
    total_failed=$((total_failed + 1))
    return
  fi
  total_passed=$((total_passed + $(cut -d' ' -f1 <<<"$line")))
  total_failed=$((total_failed + $(cut -d' ' -f3 <<<"$line")))
}

# An unlocked keyring: the daemon runs in the foreground of the private bus, so it ends with it.
working=$(timeout 60 dbus-run-session -- bash -c '
  printf "test-password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
  daemon=$!
  for _ in $(seq 50); do
    dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
      | grep -q "boolean true" && break
    sleep 0.1
  done
  "$1" working
  status=$?
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  exit $status
' bash "$check" 2>&1)
tally "$working" "working keyring"

# No session bus at all.
nobus=$(DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" timeout 30 "$check" unavailable 2>&1)
tally "$nobus" "no session bus"

echo "$total_passed passed, $total_failed failed"
[[ $total_failed -eq 0 ]]
