#!/usr/bin/env bash
# kivo over a long day: the real kivo under Xvfb, driven for a while, measured as it goes.
#
#   bench/soak.sh [--runs N] [--popovers N] [--tray N] [--every N] [--idle SECONDS] [--screen WxH]
#                 [--probe SCRIPT] [--backend PATH] <kivo executable>
#
# On the private desktop of the whole-program tests (tests/scripts/desktop_session.sh: Xvfb with openbox, a
# private session bus with the fake notification-area host, private XDG folders) kivo runs signed in to
# kivo-fake-backend (default: the one beside the executable) with a scripted model, with WebKitGTK's
# remote inspector on so that bench/soak.mjs can read its pages. Three phases, one after the other:
#   - runs (default 100): a request typed into the main window's message box (xdotool; Enter for the first,
#     Ctrl+Enter, a new chat, for the others); the model lists a folder, then answers with about 5 KB of
#     Markdown (a table, code, lists), a different answer each run; the run is done once its answer shows;
#   - popover (default 100): a paragraph selected in a GTK text window, the selection hotkey pressed; the
#     popover opens and a quick action is clicked, Improve (its streamed answer replaces the selection) and
#     Explain (its streamed answer shows in the popover, then Escape) in turn;
#   - tray (default 20): the main window closed (Alt+F4, which hides it) and opened again from the tray
#     item "Open kivo", until its home screen shows again.
# At the start and after every tenth step of each phase (--every), once a full collection has run in the
# pages and kivo has used no CPU for a second and then --idle seconds (default 3): for each process (kivo,
# each WebKit web process, the network process) its USS, the private dirty part of it, its PSS and its
# number of open file descriptors; for each page (main, popover, orb) the JavaScript heap reachable from it
# alone (from a heap snapshot of the inspector; the pages of a web process share one heap, whose size is
# given too) and the nodes of its document, the main window's list of chats apart (a row for each chat, one
# more each run: its rows are counted). It prints the table (Markdown) and, for each phase, the growth per
# step from its tenth step to its last.
#
# The USS is the one kivo has on a desktop where it is the only WebKit program (bench/process_memory.py):
# the kernel leaves out of a process's USS the pages of WebKit's libraries that another WebKit program on
# the machine maps as well (another kivo, a test), about 40 MB of the web process, so its figure jumps
# whenever one starts or ends.
#
# --probe SCRIPT: at each measurement, the value of SCRIPT (the body of a function) in each page, the largest
# kinds of cells of the JavaScript heap and the web process's own account of its memory by kind are printed
# as well, to look for what grows.
#
# Not a test: it asserts nothing but that each step shows what it should, and is not run by scripts/test
# or CTest. The full run takes about half an hour.
set -euo pipefail

usage() {
  echo "usage: bench/soak.sh [--runs N] [--popovers N] [--tray N] [--every N] [--idle SECONDS] [--screen WxH]" \
    "[--probe SCRIPT] [--backend PATH] <kivo executable>" >&2
  exit 2
}

bench_dir="$(cd "$(dirname "$0")" && pwd)"
runs=100
popovers=100
tray=20
every=10
idle=3
screen=1280x800
backend=""
probe=""
while [ $# -gt 1 ]; do
  case $1 in
    --runs) runs=$2; shift ;;
    --popovers) popovers=$2; shift ;;
    --tray) tray=$2; shift ;;
    --every) every=$2; shift ;;
    --idle) idle=$2; shift ;;
    --screen) screen=$2; shift ;;
    --backend) backend=$2; shift ;;
    --probe) probe=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[ $# = 1 ] || usage
for n in "$runs" "$popovers" "$tray" "$idle"; do [[ $n =~ ^[0-9]+$ ]] || usage; done
[[ $every =~ ^[1-9][0-9]*$ && $screen =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || usage
kivo=$(realpath "$1")
[ -n "$backend" ] || backend="$(dirname "$kivo")/kivo-fake-backend"
fake_backend=$(realpath "$backend")
for program in "$kivo" "$fake_backend"; do
  [ -x "$program" ] || { echo "soak.sh: $program is not an executable" >&2; exit 1; }
done

here="$bench_dir/../tests/scripts"
# shellcheck source-path=SCRIPTDIR/../tests/scripts source=desktop_session.sh
source "$here/desktop_session.sh"
session_bus_or_exec "$0" --runs "$runs" --popovers "$popovers" --tray "$tray" --every "$every" --idle "$idle" \
  --screen "$screen" --probe "$probe" --backend "$fake_backend" "$kivo"

session_screen=$screen
session_start

# The scripted model: for each run a folder listing, then a Markdown answer of about 5 KB; for each
# popover action a streamed answer. Every answer differs from the others.
folder="$HOME/Reports"
mkdir -p "$folder/archive"
printf 'first quarter\n' >"$folder/q1-summary.txt"
printf 'second quarter\n' >"$folder/q2-summary.txt"
request="Run {n}: what is in my Reports folder?"
marker="soak answer {n} "
popover_text="Teh quarterly numbers was higher then expected, mostly becuase of the new custmers in the north."
/usr/bin/python3 - "$work/model.json" "$folder" "$runs" "$popovers" "$marker" <<'PY'
import json, sys
path, folder, runs, popovers, marker = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]

def answer(n):
    rows = "\n".join(f"| q{n}-{i}.txt | file | {n * 37 + i * 11} KB | 2024-0{1 + i % 9}-{10 + i} |" for i in range(14))
    code = "\n".join(f"    total_{i} = sum(row[{i}] for row in table_{n})  # column {i} of run {n}" for i in range(16))
    items = "\n".join(f"- **item {i}** of run {n}: `q{n}-{i}.txt`, checked on step {i * n % 97}\n  - kept in "
                      f"`{folder}/archive/{n}-{i}`" for i in range(12))
    steps = "\n".join(f"{i}. Open `q{n}-{i}.txt` and compare it with the figure {n * i + 3} of the last report."
                      for i in range(1, 9))
    text = (f"{marker.replace('{n}', str(n))}: your Reports folder holds **two summaries** and a folder.\n\n"
            f"## Files\n\n| name | kind | size | changed |\n|---|---|---:|---|\n{rows}\n\n"
            f"## Totals\n\n```python\n{code}\n```\n\n## Items\n\n{items}\n\n## Next steps\n\n{steps}\n\n"
            f"> Run {n} looked at {folder} and found nothing else.\n")
    return text

script = []
for n in range(1, runs + 1):
    call = {"id": f"call_list_{n}", "type": "function",
            "function": {"name": "list_dir", "arguments": json.dumps({"path": folder})}}
    script.append({"message": {"role": "assistant", "content": None, "tool_calls": [call]}})
    script.append({"text": answer(n)})
for n in range(1, popovers + 1):
    text = (f"The quarterly numbers were higher than expected (answer {n} ), mostly because of the new "
            f"customers in the north: **{n * 3} new accounts** in the last month.\n\n- north: {n + 40} %\n"
            f"- south: {60 - n % 40} %\n\nThat is the end of answer {n}.")
    pieces = [text[i:i + 24] for i in range(0, len(text), 24)]
    script.append({"stream": pieces, "split": 40})
json.dump(script, open(path, "w"))
PY
start_fake_backend "$work/model.json"
cat >"$config_dir/config.json" <<EOF
{"backend_url": "http://127.0.0.1:$backend_port", "theme": "light", "onboarded": true, "launch_at_startup": false,
 "hotkey": "ctrl+alt+space"}
EOF

start_kivo soak
/usr/bin/python3 - "$work/soak.json" "$probe" <<PY
import json, sys
json.dump({"inspectorPort": $inspector_port, "kivoPid": $kivo_pid, "trayFile": "$work/tray",
           "textWindow": "$here/text_window.py", "work": "$work", "runs": $runs, "popovers": $popovers,
           "tray": $tray, "every": $every, "idle": $idle, "request": "$request", "marker": "$marker",
           "popoverText": "$popover_text", "probe": sys.argv[2]}, open(sys.argv[1], "w"))
PY
echo "kivo soak on a ${screen} screen: $runs runs, $popovers popover actions, $tray openings from the tray" \
  "(load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores)"
node "$bench_dir/soak.mjs" "$work/soak.json" ||
  fail "the soak stopped (kivo's output: $work/soak.log)"
