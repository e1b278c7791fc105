#!/usr/bin/env bash
# The whole program on a real X desktop: Xvfb, openbox and a private session bus, with a
# temporary HOME. Prints each check and ends with "N passed, N failed".
# Run from the repository root after the build. TOLVANE_BUILD_DIR overrides build/.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}

if [ "${1:-}" != "--inside" ]; then
  for tool in dbus-run-session xvfb-run openbox xprop xdotool xwininfo; do
    if ! command -v "$tool" >/dev/null; then
      echo "FAIL  $tool is not installed"
      echo "0 passed, 1 failed"
      exit 1
    fi
  done
  scratch=$(mktemp -d /tmp/tolvane-x11.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/home/.cache" "$scratch/home/.local/share" \
    "$scratch/home/.config"
  chmod 700 "$scratch/runtime"
  export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime XDG_CACHE_HOME=$scratch/home/.cache \
    XDG_DATA_HOME=$scratch/home/.local/share XDG_CONFIG_HOME=$scratch/home/.config
  export TOLVANE_X11_SCRATCH=$scratch TOLVANE_BUILD_DIR=$build
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
  # No accessibility bus: nothing here reads it.
  export NO_AT_BRIDGE=1
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" --inside
  exit $?
fi

# --- inside the private session and display ---------------------------------------------

scratch=$TOLVANE_X11_SCRATCH
passed=0
failed=0
pids=()

check() {  # check <name> <command...>
  local name=$1
  shift
  if "$@"; then
    echo "PASS  $name"
    passed=$((passed + 1))
  else
    echo "FAIL  $name"
    failed=$((failed + 1))
  fi
}

finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

wait_until() {  # wait_until <seconds> <command...>
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}

wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

openbox >"$scratch/openbox.log" 2>&1 &
pids+=($!)
check "window manager running" wait_until 20 wm_ready

# The backend on its own: the view, the scheme with its policy, the window's properties.
backend_test=$build/tests/x11/tolvane-x11-test
if [ -x "$backend_test" ]; then
  "$backend_test" >"$scratch/backend.log" 2>&1
  sed -nE 's/^\[ +(OK|FAILED) +\] ([A-Za-z0-9_.]+) \(.*/\1 \2/p' "$scratch/backend.log" \
    >"$scratch/backend.results"
  while read -r result name; do
    if [ "$result" = OK ]; then check "backend: $name" true; else check "backend: $name" false; fi
  done <"$scratch/backend.results"
  if [ ! -s "$scratch/backend.results" ]; then
    cat "$scratch/backend.log"
    check "backend test program ran" false
  elif grep -q 'FAILED' "$scratch/backend.results"; then
    grep -vE '^\[ +(RUN|OK) +\]' "$scratch/backend.log" | head -60
  fi
else
  check "backend test program built ($backend_test)" false
fi

# The real program: its window exists, hidden.
app=$build/tolvane
if [ ! -x "$app" ]; then
  check "program built ($app)" false
  finish
fi

"$app" >"$scratch/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
find_window() { xdotool search --pid "$app_pid" --name '^Tolvane$' 2>/dev/null | head -n1; }
window_exists() { [ -n "$(find_window)" ]; }
window_hidden() { xwininfo -id "$(find_window)" | grep -q 'Map State: IsUnMapped'; }
check "program's window exists" wait_until 30 window_exists
check "program's window is hidden at start" window_hidden
check "program still running" kill -0 "$app_pid"
kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null
if [ "$failed" -ne 0 ]; then sed -n 1,40p "$scratch/app.log"; fi

# The page in the real program, driven through WebDriver.
if ! command -v WebKitWebDriver >/dev/null || ! command -v node >/dev/null; then
  check "WebKitWebDriver and node installed" false
  finish
fi
port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$scratch/webdriver.log" 2>&1 &
pids+=($!)
timeout 90 node "$root/tests/x11/webdriver.mjs" "http://127.0.0.1:$port" "$app" >"$scratch/page.results" 2>&1
while IFS= read -r line; do
  case $line in
    "PASS "*) check "${line#PASS }" true ;;
    "FAIL "*) check "${line#FAIL }" false ;;
    *) echo "      $line" ;;
  esac
done <"$scratch/page.results"
grep -q '^PASS \|^FAIL ' "$scratch/page.results" || check "page checks ran" false

finish
