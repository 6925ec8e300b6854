#!/usr/bin/env bash
# The memory of the real kivo at idle, as a user has it, in three states:
#
#   bench/idle_memory.sh [--screen WxH] [--after SECONDS] [--backend PATH] <kivo executable>
#
# On the private desktop of the whole-program tests (tests/scripts/desktop_session.sh) on a screen of
# --screen (default 1920x1080), against kivo-fake-backend (default: the one beside the executable), kivo is
# started three times, without the remote inspector, and measured --after seconds (default 40) after it
# started, or after its run ended:
#   - sign-in: no tokens, so the main window shows the sign-in screen;
#   - home: signed in (a plain "tokens.json"), at home;
#   - after a run: signed in; once the splash is gone a request is typed into the main window's message box
#     (xdotool: a click on the box, then the text and Enter); the scripted model lists a folder and answers
#     with a table and a list; the run has ended when its conversation is stored on the backend.
# For each process (kivo, its web process, its network process): the USS, its private dirty part, the PSS,
# and the USS "alone" (bench/process_memory.py): the kernel's USS leaves out the pages of WebKit's libraries
# that another WebKit program on the machine maps as well (another kivo, a test), about 40 MB for the web
# process; "alone" counts them, as on a desktop where kivo is the only WebKit program.
#
# Not a test: it asserts nothing and is not run by scripts/test or CTest.
set -euo pipefail

usage() {
  echo "usage: bench/idle_memory.sh [--screen WxH] [--after SECONDS] [--backend PATH] <kivo executable>" >&2
  exit 2
}

bench_dir="$(cd "$(dirname "$0")" && pwd)"
screen=1920x1080
after=40
backend=""
while [ $# -gt 1 ]; do
  case $1 in
    --screen) screen=$2; shift ;;
    --after) after=$2; shift ;;
    --backend) backend=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[ $# = 1 ] || usage
[[ $screen =~ ^[1-9][0-9]*x[1-9][0-9]*$ && $after =~ ^[0-9]+$ ]] || usage
kivo=$(realpath "$1")
[ -n "$backend" ] || backend="$(dirname "$kivo")/kivo-fake-backend"
fake_backend=$(realpath "$backend")
for program in "$kivo" "$fake_backend"; do
  [ -x "$program" ] || { echo "idle_memory.sh: $program is not an executable" >&2; exit 1; }
done

here="$bench_dir/../tests/scripts"
# shellcheck source-path=SCRIPTDIR/../tests/scripts source=desktop_session.sh
source "$here/desktop_session.sh"
session_bus_or_exec "$0" --screen "$screen" --after "$after" --backend "$fake_backend" "$kivo"

session_screen=$screen
session_start
kivo_pid=""
trap '[ -n "$kivo_pid" ] && { kill "$kivo_pid" 2>/dev/null; wait "$kivo_pid" 2>/dev/null; }; session_cleanup' EXIT
trap 'exit 130' INT TERM

folder="$HOME/Reports"
mkdir -p "$folder/archive"
printf 'first quarter\n' >"$folder/q1-summary.txt"
printf 'second quarter\n' >"$folder/q2-summary.txt"
/usr/bin/python3 - "$work/model.json" "$folder" <<'PY'
import json, sys
path, folder = sys.argv[1:]
call = {"id": "call_list_1", "type": "function",
        "function": {"name": "list_dir", "arguments": json.dumps({"path": folder})}}
answer = ("Your Reports folder holds **two summaries** and a folder:\n\n| name | kind |\n|---|---|\n"
          "| q1-summary.txt | file |\n| q2-summary.txt | file |\n| archive | folder |\n\n"
          "- `q1-summary.txt`: the first quarter\n- `q2-summary.txt`: the second quarter")
json.dump([{"message": {"role": "assistant", "content": None, "tool_calls": [call]}}, {"text": answer}],
          open(path, "w"))
PY
start_fake_backend "$work/model.json"
mv "$config_dir/tokens.json" "$work/tokens.json"
cat >"$config_dir/config.json" <<EOF
{"backend_url": "http://127.0.0.1:$backend_port", "theme": "light", "onboarded": true, "launch_at_startup": false}
EOF

descendants_of() {
  local child
  for child in $(cat "/proc/$1/task/"*/children 2>/dev/null); do
    echo "$child"
    descendants_of "$child"
  done
}

# measure <state>: appends the figures of kivo's processes to the results.
measure() {
  # shellcheck disable=SC2046
  /usr/bin/python3 "$bench_dir/process_memory.py" "$kivo_pid" $(descendants_of "$kivo_pid") |
    sed "s/^/$1 /" >>"$work/results"
}

# run_kivo <state>: starts kivo; waits for its main window.
run_kivo() {
  "$kivo" >"$work/$1.log" 2>&1 &
  kivo_pid=$!
  started=$SECONDS
  wait_for_main_window
}

stop_kivo() {
  local descendants pid _
  descendants=$(descendants_of "$kivo_pid")
  kill "$kivo_pid"
  wait "$kivo_pid" 2>/dev/null || true
  for pid in $descendants; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  kivo_pid=""
}

sleep_until() {
  while [ $((SECONDS - $1)) -lt "$after" ]; do sleep 0.5; done
}

: >"$work/results"

run_kivo signin
sleep_until "$started"
measure sign-in
stop_kivo

cp "$work/tokens.json" "$config_dir/tokens.json"
run_kivo home
sleep_until "$started"
measure home
stop_kivo

run_kivo run
sleep 6  # the splash (3 s) is gone and the home screen takes input
eval "$(xdotool getwindowgeometry --shell "$main_window")"
# The message box: the middle of the composer, at the foot of the window, right of the side navigation.
xdotool windowactivate --sync "$main_window" mousemove --window "$main_window" $(((WIDTH + 172) / 2)) $((HEIGHT - 36)) click 1
sleep 0.5
xdotool type --delay 20 "What is in my Reports folder?"
xdotool key Return
stored() { backend_get /conversations | grep -q '"status":"done"'; }
eventually stored || fail "the run did not end"
ended=$SECONDS
sleep_until "$ended"
measure "after a run"
stop_kivo

echo "kivo at idle on a ${screen} screen, ${after} s after start (after a run: after its end); MB"
echo "(load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores)"
/usr/bin/python3 - "$work/results" <<'PY'
import json, sys
rows = []
for line in open(sys.argv[1]):
    state, _, record = line.partition(" {")
    rows.append((state, json.loads("{" + record)))
names = {"kivo": "kivo", "WebKitWebProces": "web", "WebKitNetworkPr": "network"}
print("| state | process | USS alone | USS | dirty | PSS |")
print("|---|---|---|---|---|---|")
for state, r in rows:
    print(f"| {state} | {names.get(r['name'], r['name'])} | {r['alone']:.1f} | {r['uss']:.1f} | {r['dirty']:.1f} | {r['pss']:.1f} |")
PY
