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

# Capture, paste and the global shortcut between real X clients (a GTK entry, xclip, xterm).
io_test=$build/tests/x11/tolvane-x11-io-test
if [ -x "$io_test" ] && command -v xclip >/dev/null && command -v xterm >/dev/null; then
  timeout 240 "$io_test" >"$scratch/io.log" 2>&1
  sed -nE 's/^\[ +(OK|FAILED) +\] ([A-Za-z0-9_.]+) \(.*/\1 \2/p' "$scratch/io.log" \
    >"$scratch/io.results"
  while read -r result name; do
    if [ "$result" = OK ]; then check "io: $name" true; else check "io: $name" false; fi
  done <"$scratch/io.results"
  if [ ! -s "$scratch/io.results" ]; then
    cat "$scratch/io.log"
    check "io test program ran" false
  elif grep -q 'FAILED' "$scratch/io.results"; then
    grep -vE '^\[ +(RUN|OK) +\]' "$scratch/io.log" | head -60
  fi
else
  check "io test program built ($io_test), xclip and xterm installed" false
fi

# The real program: its window exists, hidden.
app=$build/tolvane
if [ ! -x "$app" ]; then
  check "program built ($app)" false
  finish
fi

# The real program, started hidden as autostart starts it: its window exists, unmapped.
"$app" --minimized >"$scratch/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
find_window() { xdotool search --pid "$app_pid" --name '^Tolvane$' 2>/dev/null | head -n1; }
window_exists() { [ -n "$(find_window)" ]; }
# GTK gives the program more than one window of that name (the tray icon's is one); the
# overlay is the large one, mapped.
window_width() { xwininfo -id "$1" | sed -nE 's/^ *Width: ([0-9]+)/\1/p'; }
window_shown() {
  local w
  for w in $(xdotool search --pid "$app_pid" --name '^Tolvane$' 2>/dev/null); do
    xwininfo -id "$w" | grep -q 'Map State: IsViewable' && [ "$(window_width "$w")" -ge 100 ] &&
      return 0
  done
  return 1
}
window_hidden() { window_exists && ! window_shown; }
check "program's window exists" wait_until 30 window_exists
check "program's window is hidden at start with --minimized" window_hidden
check "program still running" kill -0 "$app_pid"

# A second launch hands its arguments to the running program and ends with code 0.
second_launch() { timeout 20 "$app" "$@" >>"$scratch/second.log" 2>&1; }
check "second launch ends with code 0" second_launch
check "second launch shows the running program's overlay" wait_until 10 window_shown
check "second launch with --toggle ends with code 0" second_launch --toggle
check "second launch with --toggle hides the overlay" wait_until 10 window_hidden
check "the first program still runs" kill -0 "$app_pid"
kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null
if [ "$failed" -ne 0 ]; then sed -n 1,40p "$scratch/app.log" "$scratch/second.log"; fi

# The notification-area icon under a tray host.
if command -v trayer >/dev/null; then
  trayer --edge top --align right --widthtype request --height 24 >"$scratch/trayer.log" 2>&1 &
  tray_pid=$!
  pids+=($tray_pid)
  tray_window() { xdotool search --pid "$tray_pid" 2>/dev/null | head -n1; }
  has_tray_window() { [ -n "$(tray_window)" ]; }
  check "tray host running" wait_until 10 has_tray_window
  sleep 1
  "$app" --minimized >"$scratch/app-tray.log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  check "program's window exists beside the tray" wait_until 30 window_exists
  # The icon is a small window of ours embedded into the host.
  icon_window() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$app_pid" --name '^Tolvane$' 2>/dev/null); do
      [ "$(window_width "$w")" -lt 100 ] && { echo "$w"; return; }
    done
  }
  has_icon() { [ -n "$(icon_window)" ]; }
  check "tray icon embedded in the host" wait_until 15 has_icon
  icon=$(icon_window)
  click_icon() { xdotool mousemove --window "$icon" 8 8 click "$1"; }
  if [ -n "$icon" ]; then
    click_icon 1
    check "left click on the icon shows the overlay" wait_until 10 window_shown
    click_icon 1
    check "a second left click hides it" wait_until 10 window_hidden
    visible_count() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l; }
    before=$(visible_count)
    click_icon 3
    menu_open() { [ "$(visible_count)" -gt "$before" ]; }
    check "right click opens the icon's menu" wait_until 10 menu_open
    xdotool key Escape
  fi
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  if [ "$failed" -ne 0 ]; then sed -n 1,40p "$scratch/app-tray.log"; fi
else
  check "trayer installed" false
fi

# A database that cannot be opened: the fatal dialog; closing it ends the program with 1.
fatal_run() {  # fatal_run <how to close: button|closebox>
  # A folder where the database file should be: it cannot be opened.
  local data=$scratch/broken-data-$1
  mkdir -p "$data/com.tolvane.desktop/tolvane.db"
  XDG_DATA_HOME=$data LANG=C LC_ALL= LC_MESSAGES= "$app" >"$scratch/fatal-$1.log" 2>&1 &
  local pid=$!
  dialog() { xdotool search --pid "$pid" --name "^Tolvane can't start$" 2>/dev/null | head -n1; }
  has_dialog() { [ -n "$(dialog)" ]; }
  if ! wait_until 30 has_dialog; then
    kill "$pid" 2>/dev/null
    return 1
  fi
  kill -0 "$pid" || return 1
  xdotool windowactivate --sync "$(dialog)" >/dev/null 2>&1
  # The window manager may take the focus a moment after activation: press again while the
  # dialog is still there.
  local try
  for try in 1 2 3; do
    if [ "$1" = button ]; then xdotool key --clearmodifiers Return; else xdotool key alt+F4; fi
    wait_until 3 bash -c "! kill -0 $pid 2>/dev/null" && break
    has_dialog && xdotool windowactivate --sync "$(dialog)" >/dev/null 2>&1
  done
  local code=0
  wait_until 10 bash -c "! kill -0 $pid 2>/dev/null" || { kill "$pid"; return 1; }
  wait "$pid"
  code=$?
  grep -q '^Failed to initialize database: ' "$scratch/fatal-$1.log" && [ "$code" -eq 1 ]
}
check "fatal dialog: its button ends the program with code 1" fatal_run button
check "fatal dialog: its close box ends the program with code 1" fatal_run closebox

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
