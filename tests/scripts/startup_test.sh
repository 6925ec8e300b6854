#!/usr/bin/env bash
# kivo as a whole program on the private desktop of desktop_session.sh (Xvfb, a private session bus with a fake
# notification-area host) and a fake notification service:
#  - `kivo --minimized` builds the tray (three items) and shows no window; a ".env" in a parent of its
#    working folder supplies a settings override before the settings are first written, and nothing else:
#    the library it names in LD_PRELOAD is loaded by no process of kivo's, and kivo logs the name it ignored;
#  - a second `kivo` hands over to the first, which shows its main window, and ends with 0;
#  - a second `kivo --record` makes the first toggle recording: on this host it cannot capture, so it shows a
#    notification saying so and leaves one empty meeting folder;
#  - choosing "Quit" in the tray ends the first with 0;
#  - a web process that cannot start is started again after growing pauses, not again and again at once;
#  - without a display, start-up fails with 101 and a message.
# Usage: startup_test.sh <kivo executable>
set -euo pipefail

kivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=desktop_session.sh
source "$here/desktop_session.sh"
session_bus_or_exec "$0" "$@"

# The private desktop. A GTK or GLib warning in kivo's output ($work/*.log) fails the test; the start without a
# display is expected to print GTK's message, and its output goes to no-display.err.
session_start
# The update check at start goes nowhere: a plain-http loopback backend is refused before any request.
export kivo_BACKEND_URL=http://127.0.0.1:9
mkdir -p "$work/cwd/deeper"

# --- without a display -----------------------------------------------------------------------------------------
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$kivo" >"$work/no-display.err" 2>&1
code=$?
set -e
[ "$code" = 101 ] || fail "without a display kivo ended with $code, not 101"
[ -s "$work/no-display.err" ] || fail "without a display kivo wrote no message"

# --- the notification service ------------------------------------------------------------------------------------
/usr/bin/python3 "$here/fake_notification_server.py" "$work/notifications" >"$work/notifier.out" \
  2>"$work/notifier.err" &
pids+=($!)
eventually grep -q ready "$work/notifier.out" || fail "the fake notification service did not start"

visible_windows() {
  xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l
}

# --- the first launch, minimized, from a folder under a ".env" --------------------------------------------------
# A library that leaves a mark in every process that loads it.
printf '#include <stdio.h>\n__attribute__((constructor)) static void planted(void) {\n'\
'  FILE* mark = fopen(MARK, "a");\n  if (mark) fclose(mark);\n}\n' |
  cc -shared -fPIC -DMARK="\"$work/preloaded\"" -o "$work/planted.so" -x c - || fail "cannot build the library"
printf '# local overrides\nkivo_HOTKEY=ctrl+alt+k\nLD_PRELOAD=%s\n' "$work/planted.so" >"$work/cwd/.env"
(cd "$work/cwd/deeper" && exec "$kivo" --minimized) >"$work/first.log" 2>&1 &
first=$!
pids+=($first)

eventually test -s "$work/tray" || fail "no tray item was registered"
tray_check=$(/usr/bin/python3 - "$work/tray" <<'PY'
import json, sys
item = json.loads(open(sys.argv[1]).readline())
labels = [entry["label"] for entry in item["menu"]]
ok = item["id"] == "kivo-tray" and item["title"] == "kivo" and \
     labels == ["Run on current selection", "Open kivo", "Quit"]
print("ok" if ok else "unexpected tray item: " + json.dumps(item))
PY
)
[ "$tray_check" = ok ] || fail "$tray_check"

config="$XDG_CONFIG_HOME/com.vandrel.kivo/config.json"
eventually test -s "$config" || fail "the first start wrote no settings file"
grep -q '"hotkey": "ctrl+alt+k"' "$config" || fail "the .env override did not reach the settings: $(cat "$config")"

sleep 1  # setup has run (the tray is up); give a wrongly shown window time to map
[ "$(visible_windows "$first")" = 0 ] || fail "kivo --minimized showed a window"
kill -0 "$first" 2>/dev/null || fail "the first kivo ended"

# --- a second launch hands over and ends with 0 ----------------------------------------------------------------
set +e
timeout 30 "$kivo" >"$work/second.log" 2>&1
code=$?
set -e
[ "$code" = 0 ] || fail "the second kivo ended with $code"
main_shown() {
  xdotool search --onlyvisible --pid "$first" --name '^kivo: Your AI Desktop Assistant$' >/dev/null 2>&1
}
eventually main_shown || fail "the first kivo did not show its main window"
# The web engine's processes are running now: neither they nor kivo loaded the planted library.
[ -n "$(pgrep -P "$first")" ] || fail "kivo started no web engine process"
for pid in "$first" $(pgrep -P "$first"); do
  ! tr '\0' '\n' <"/proc/$pid/environ" | grep -q '^LD_PRELOAD=' || fail "process $pid has the .env's LD_PRELOAD"
done
[ ! -e "$work/preloaded" ] || fail "the library named by the .env's LD_PRELOAD was loaded"
grep -q '^\[config\] .env: ignored LD_PRELOAD ' "$work/first.log" || fail "kivo did not say it ignored LD_PRELOAD"
[ "$(wc -l <"$work/tray")" = 1 ] || fail "the second launch registered a tray item of its own"

# --- a second launch with --record toggles recording in the first ---------------------------------------------
set +e
timeout 30 "$kivo" --record >"$work/record.log" 2>&1
code=$?
set -e
[ "$code" = 0 ] || fail "the second kivo --record ended with $code"
eventually test -s "$work/notifications" || fail "kivo --record showed no notification"
notification_check=$(/usr/bin/python3 - "$work/notifications" <<'PY'
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
expected = {"app": "kivo", "summary": "kivo \u2014 could not start recording",
            "body": "meeting recording is not implemented on this platform yet (Windows lands with the WASAPI "
                    "capture backend)"}
print("ok" if [json.loads(line) for line in lines] == [expected] else "unexpected notifications: " + repr(lines))
PY
)
[ "$notification_check" = ok ] || fail "$notification_check"
recordings="$XDG_DATA_HOME/com.vandrel.kivo/recordings"
meetings=$(ls -A "$recordings")
[[ "$meetings" =~ ^[0-9]{8}-[0-9]{6}$ ]] || fail "expected one meeting folder, found: $meetings"
[ -z "$(ls -A "$recordings/$meetings")" ] || fail "the meeting folder $meetings is not empty"

# --- "Quit" in the tray ends the first with 0 -------------------------------------------------------------------
kivo_pid=$first
quit_kivo
[ "$kivo_status" = 0 ] || fail "after Quit kivo ended with $kivo_status"

# --- a web process that cannot start ------------------------------------------------------------------------------
# With no graphics driver to be found (LIBGL_DRIVERS_PATH names an empty folder), WebKit's web process aborts as
# it starts, every time. By 8 s after the tray item shows, the three pages have loaded again 18 times at most
# (five or six each; without the pauses about ninety in all), the later loads after a pause they name, and
# kivo still ends from its tray.
mkdir -p "$work/no-drivers"
trays=$(wc -l <"$work/tray")
export LIBGL_DRIVERS_PATH="$work/no-drivers"
start_kivo restarts --minimized
unset LIBGL_DRIVERS_PATH
eventually lines_at_least "$work/tray" $((trays + 1)) || fail "kivo without a graphics driver registered no tray item"
sleep 8
ends=$(grep -c "\[shell\] the page of window .* stopped" "$work/restarts.log" || true)
paced=$(grep -c "\[shell\] the page of window .* stopped again soon; loading it again in [0-9]* ms" \
  "$work/restarts.log" || true)
if [ "$ends" -eq 0 ]; then
  echo "the web process started without a graphics driver here: its restarts are not checked"
else
  [ "$ends" -le 18 ] || fail "the pages loaded again $ends times in 8 s"
  [ "$paced" -ge 3 ] || fail "no page waited before it loaded again: $(grep '\[shell\]' "$work/restarts.log")"
  echo "without a graphics driver the pages loaded again $ends times in 8 s, $paced of them after a pause"
fi
kill -0 "$kivo_pid" 2>/dev/null || fail "kivo without a graphics driver ended by itself"
quit_kivo
[ "$kivo_status" = 0 ] || fail "after Quit kivo without a graphics driver ended with $kivo_status"
echo "startup test passed"
