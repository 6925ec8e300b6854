# The desktop that the whole-program window tests run kivo in, sourced by those scripts: a private Xvfb with
# openbox (so windows get the keyboard focus), a fake notification-area host on the private session bus the
# script runs under (for the tray's "Quit"), private XDG folders, kivo-fake-backend as the backend, and the
# real kivo with WebKitGTK's remote inspector open on a free loopback port so the test can read its pages.
#
# The sourcing script sets `kivo`, `fake_backend` and `here` (this folder), runs under dbus-run-session
# (see session_bus_or_exec) and calls session_start first. It may set `session_screen` (WIDTHxHEIGHT) for a
# screen other than 1280x800.

# The parts, for the scripts that need less than the whole desktop:
#   session_folders   private HOME and XDG folders in a work folder ($work) that the clean-up removes, with
#                     everything the script started (see `pids`); kivo-ipc's tests need no more;
#   session_display   a private Xvfb as DISPLAY, and the environment kivo's GTK stack runs in;
#   session_start     both, then the session bus's environment, openbox and the fake notification-area host.
# Then kivo-fake-backend (start_fake_backend signs kivo in to it; run_fake_backend starts one more),
# write_config, start_kivo, wait_for_main_window, wait_for_home, start_kivo_in_tray, find_popover, quit_kivo;
# start_ipc and ipc_sign_in run kivo-ipc (the script sets `ipc`); page, page_until and click reach the pages;
# fail ends the script.

# Re-runs the calling script under a private session bus unless it already runs under one:
#   session_bus_or_exec "$0" "$@"
session_bus_or_exec() {
  if [ -z "${KIVO_DESKTOP_TEST_SESSION:-}" ]; then
    export KIVO_DESKTOP_TEST_SESSION=1
    exec dbus-run-session -- "$@" 2> >(grep -v '^dbus-daemon\[' >&2)
  fi
}

# require_web_ui <embedded web UI folder | placeholder>: skips the test (status 77) when the build embeds the
# placeholder page; sets web_ui.
require_web_ui() {
  if [ "$1" = placeholder ] || [ ! -f "$1/index.html" ]; then
    echo "SKIP: this build embeds the placeholder page instead of the web UI (build ui/ before the native build)"
    exit 77
  fi
  web_ui=$1
}

# shellcheck source=gtk_warnings.sh
source "$(dirname "${BASH_SOURCE[0]}")/gtk_warnings.sh"

work=""
pids=()  # what the clean-up ends: process ids, and process groups as "-<group id>"
# Ends what the test started; a test whose kivo printed a GTK or GLib warning into its output ($work/*.log)
# fails.
session_cleanup() {
  local status=$? pid
  for pid in "${pids[@]}"; do kill -- "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$work" ]; then
    check_gtk_warnings "$work"/*.log || status=1
    # The web process can still be writing its caches for a moment after kivo ends: retry, never fail on it.
    rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" 2>/dev/null; } || true
  fi
  exit "$status"
}

fail() {
  echo "FAIL: $*" >&2
  # A kivo that still runs shows where each of its threads stands in kivo's own code.
  if [ -n "${kivo_pid:-}" ] && kill -0 "$kivo_pid" 2>/dev/null && command -v gdb >/dev/null; then
    echo "--- kivo's threads" >&2
    timeout 60 gdb -p "$kivo_pid" -batch -ex "thread apply all bt" 2>/dev/null | grep -E '^Thread|kivo::' |
      head -n 150 >&2 || true
  fi
  local log
  for log in "$work"/*.log "$work"/*.err; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

# Polls `$@` every 0.1 s for up to 60 s.
eventually() {
  local _
  for _ in $(seq 600); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# lines_at_least <file> <n>: the file exists and has at least n lines.
lines_at_least() {
  [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ]
}

# free_port: a port that nothing listens on, for a server that a program starts later. Taken below the range
# that the system hands out to listen(0) and to outgoing connections (32768 and up), where one it handed out
# could go to another test's server before the program binds it.
free_port() {
  /usr/bin/python3 - <<'PY'
import random, socket
for port in [random.randrange(20000, 32000) for _ in range(50)] + [0]:
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            s.listen()
        except OSError:
            continue
        print(s.getsockname()[1])
        break
PY
}

# session_folders: the work folder and the private HOME and XDG folders in it; sets config_dir, kivo's
# settings folder (made by start_fake_backend and write_config, or by kivo).
session_folders() {
  work=$(mktemp -d)
  trap session_cleanup EXIT
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset kivo_HOTKEY kivo_RECORD_HOTKEY kivo_BACKEND_URL kivo_WEBSITE_URL kivo_TARGET_LANGUAGE WAYLAND_DISPLAY
  config_dir="$XDG_CONFIG_HOME/com.vandrel.kivo"
}

# session_display: a private Xvfb as DISPLAY, with no accessibility bridge and settings in memory.
session_display() {
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11 GSETTINGS_BACKEND=memory
  export MESA_SHADER_CACHE_DISABLE=true
  # Under the sanitizer preset, leaks of the GTK stack are not the program's, nor is a type check that fails
  # inside JavaScriptCore (see ubsan_webkit.supp).
  export UBSAN_OPTIONS="print_stacktrace=1:suppressions=$here/ubsan_webkit.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$here/gtk_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${session_screen:-1280x800}x24" 3>"$work/display" 2>"$work/xvfb.err" &
  pids+=($!)
  eventually grep -q . "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
}

session_start() {
  session_folders
  session_display
  # Services that the session bus starts on demand (a keyring prompt, the accessibility bus) get this
  # environment, not the one the bus began with: the private folders, this display, no accessibility bridge.
  dbus-update-activation-environment --all >/dev/null 2>&1 || fail "cannot set the session bus's environment"

  openbox --sm-disable >"$work/openbox.out" 2>"$work/openbox.err" &
  pids+=($!)
  eventually sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"

  /usr/bin/python3 "$here/fake_status_notifier.py" "$work/tray" >"$work/host.out" 2>"$work/host.err" &
  pids+=($!)
  eventually grep -q ready "$work/host.out" || fail "the fake notification-area host did not start"
}

# Starts gnome-keyring with an unlocked keyring in the private home, as the Secret Service that keeps the
# key of kivo's token file (without one, the first write would open a dialog asking for a new keyring's
# password).
start_keyring() {
  printf 'kivo-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$work/keyring.out" 2>"$work/keyring.err" &
  pids+=($!)
  eventually sh -c 'gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true' ||
    fail "gnome-keyring did not start"
}

# run_fake_backend <name> [kivo-fake-backend arguments...]: starts kivo-fake-backend (its output in
# $work/<name>.out and .err) and waits until it listens; sets fake_port and fake_token, the access token of the
# pair it issued (the pair's JSON is the second line of <name>.out).
run_fake_backend() {
  local name=$1 pid
  shift
  "$fake_backend" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  pids+=("$pid")
  eventually eval 'lines_at_least "$work/$name.out" 2 || ! kill -0 "$pid" 2>/dev/null' || true
  lines_at_least "$work/$name.out" 2 || fail "kivo-fake-backend ($name) did not start"
  fake_port=$(sed -n 1p "$work/$name.out")
  fake_token=$(sed -n 2p "$work/$name.out" | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["access_token"])')
}

# start_fake_backend <model script> [more kivo-fake-backend arguments...]: starts kivo-fake-backend with the
# model script (a JSON array) as "backend"; sets backend_port and access_token, and writes the issued pair as
# the plain "tokens.json" kivo starts signed in with.
start_fake_backend() {
  run_fake_backend backend --script "$@"
  backend_port=$fake_port
  access_token=$fake_token
  mkdir -p "$config_dir"
  sed -n 2p "$work/backend.out" | /usr/bin/python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin), indent=2), end="")' \
    >"$config_dir/tokens.json"
}

# write_config [<JSON member>...]: writes kivo's settings ("config.json"): the backend of start_fake_backend,
# onboarding done, no launch at log-in, and the members given (such as '"theme": "light"').
write_config() {
  local member extra=""
  for member; do extra+=", $member"; done
  mkdir -p "$config_dir"
  printf '{"backend_url": "http://127.0.0.1:%s", "onboarded": true, "launch_at_startup": false%s}\n' \
    "$backend_port" "$extra" >"$config_dir/config.json"
}

# GET <path> from the fake backend with the test's access token.
backend_get() {
  curl -sf -H "Authorization: Bearer $access_token" "http://127.0.0.1:$backend_port$1"
}

# start_kivo <name> [kivo arguments...]: starts kivo (its output in $work/<name>.log); sets kivo_pid and
# inspector_port.
start_kivo() {
  inspector_port=$(free_port)
  WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" "$kivo" "${@:2}" >"$work/$1.log" 2>&1 &
  kivo_pid=$!
  pids+=($kivo_pid)
}

find_main_window() {
  main_window=$(xdotool search --onlyvisible --pid "$kivo_pid" --name '^kivo: Your AI Desktop Assistant$' 2>/dev/null |
    head -n1)
  [ -n "$main_window" ]
}

# Waits for kivo's main window to be mapped; sets main_window. Fails at once when kivo ends.
wait_for_main_window() {
  eventually eval 'find_main_window || ! kill -0 "$kivo_pid" 2>/dev/null' || fail "the main window did not appear"
  [ -n "$main_window" ] || fail "kivo ended before its main window appeared"
}

# The main page at its home screen, with the splash gone and the message box there (a script for page_until).
home_ready='return document.querySelector("[data-screen]")?.dataset.screen === "home" &&
  !document.querySelector("[data-testid=splash]") && !!document.querySelector("textarea[aria-label=Message]");'

# Waits for the main page to reach its home screen (home_ready).
wait_for_home() {
  page_until main "$home_ready" >/dev/null || fail "the main window did not reach the home screen"
}

# start_kivo_in_tray <name>: starts kivo in the tray alone (--minimized), then waits for its tray item and the
# popover's page.
start_kivo_in_tray() {
  start_kivo "$1" --minimized
  eventually test -s "$work/tray" || fail "kivo registered no tray item"
  page_until popover 'return document.body.classList.contains("popover-body") && !!document.querySelector("[data-testid]");' \
    >/dev/null || fail "the popover's page did not load"
}

# The popover: kivo's visible window titled "kivo" (sets popover_window) and its absence.
find_popover() {
  popover_window=$(xdotool search --onlyvisible --pid "$kivo_pid" --name '^kivo$' 2>/dev/null | head -n1)
  [ -n "$popover_window" ]
}
popover_hidden() { ! find_popover; }

# page <label> <script>: runs the script (an async function body) in the page of window <label> and prints
# the JSON of its value.
page() {
  node --experimental-websocket --no-warnings "$here/page_driver.mjs" "$inspector_port" "$1" "$2"
}

# page_until <label> <script>: waits up to 60 s for the script's value to be truthy (prints it); also waits
# for the inspector and the page to be there.
page_until() {
  local deadline=$((SECONDS + 60)) code left
  for (( ; ; )); do
    left=$((deadline - SECONDS))
    [ "$left" -ge 1 ] || left=1
    code=0
    node --experimental-websocket --no-warnings "$here/page_driver.mjs" "$inspector_port" "$1" --wait "$left" "$2" \
      2>>"$work/inspector.err" || code=$?
    [ "$code" = 0 ] && return 0
    [ "$code" = 1 ] && [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# The main page runs the scripts of the web UI's current build (the build embedded it afresh).
check_embedded_ui() {
  local served built
  served=$(page main 'return [...document.querySelectorAll("script[src]")].map((s) => new URL(s.src).pathname).join(" ");')
  built=$(grep -o 'src="[^"]*\.js"' "$web_ui/index.html" | sed 's/^src="\.\{0,1\}//; s/"$//' | tr '\n' ' ' | sed 's/ $//')
  [ "$served" = "\"$built\"" ] || fail "kivo serves the scripts $served, the web UI build has $built: rebuild kivo"
}

# click <element expression> <condition script>: clicks the middle of the element of the main page with the
# pointer (xdotool) until the condition holds, up to five times. The expression is evaluated in the page.
click() {
  click_in main "$main_window" "$@"
}

# click_in <label> <window> <element expression> <condition script>: the same in the page of window <label>,
# whose X window is <window>; the condition is evaluated in that page.
click_in() {
  local label=$1 window=$2 element=$3 condition=$4 at _
  for _ in 1 2 3 4 5; do
    at=$(page_until "$label" "const e = $element; if (!e) return null; e.scrollIntoView({block: 'nearest'});
      const r = e.getBoundingClientRect(); if (r.width === 0) return null;
      return [Math.round((r.left + r.width / 2) * devicePixelRatio), Math.round((r.top + r.height / 2) * devicePixelRatio)];") ||
      fail "no element to click: $element"
    at=$(printf '%s' "$at" | tr -d '[]' | tr ',' ' ')
    # shellcheck disable=SC2086
    xdotool mousemove --window "$window" $at click 1
    for _ in $(seq 30); do
      [ "$(page "$label" "$condition")" = true ] && return 0
      sleep 0.1
    done
  done
  fail "clicking $element did not lead to: $condition"
}

# Chooses "Quit" in the tray item that kivo registered last, and waits for kivo to end; sets kivo_status.
quit_kivo() {
  local service menu_path quit_id
  read -r service menu_path quit_id < <(/usr/bin/python3 - "$work/tray" <<'PY'
import json, sys
item = json.loads(open(sys.argv[1]).read().splitlines()[-1])
quit_id = [entry["id"] for entry in item["menu"] if entry["label"] == "Quit"][0]
print(item["service"], item["menu_path"], quit_id)
PY
  )
  # kivo may end before its answer to the click leaves: the bus then reports that it left without replying.
  local answer
  answer=$(gdbus call --session --dest "$service" --object-path "$menu_path" \
    --method com.canonical.dbusmenu.Event "$quit_id" clicked '<"">' 0 2>&1) ||
    case "$answer" in
      *Error.NoReply*disconnected*) ;;
      *) fail "cannot choose Quit: $answer" ;;
    esac
  eventually eval '! kill -0 "$kivo_pid" 2>/dev/null' || fail "kivo did not end after Quit"
  kivo_status=0
  wait "$kivo_pid" || kivo_status=$?
}

# screenshot <window> <file>: saves the window's picture.
screenshot() {
  mkdir -p "$(dirname "$2")"
  import -window "$1" "$2"
}

# start_ipc [kivo-ipc arguments...]: starts kivo-ipc ($ipc) with its standard input and output on pipes and its
# standard error in $work/ipc.err; sets ipc_pid, ipc_in (the requests go there) and ipc_out (its lines come
# from there).
start_ipc() {
  coproc IPC { "$ipc" "$@" 2>"$work/ipc.err"; }
  # Bash forgets the coprocess's variables once it has ended: keep them.
  ipc_pid=$IPC_PID
  ipc_in=${IPC[1]}
  ipc_out=${IPC[0]}
  pids+=("$ipc_pid")
}

# ipc_sign_in: signs kivo-ipc in to the fake backend with "google_sign_in" (the fake browser completes it);
# the lines up to its reply go to $work/sign_in.out. Returns 1 unless the reply says ok.
ipc_sign_in() {
  local line
  printf '%s\n' '{"cmd":"google_sign_in"}' >&"$ipc_in"
  while read -r -t 30 line <&"$ipc_out"; do
    printf '%s\n' "$line" >>"$work/sign_in.out"
    case "$line" in *'"reply":"google_sign_in"'*) [[ "$line" == '{"reply":"google_sign_in","ok":true'* ]]; return ;; esac
  done
  return 1
}

# end_ipc: closes kivo-ipc's standard input and waits for it to end.
end_ipc() {
  exec {ipc_in}>&-
  wait "$ipc_pid" || true
}
