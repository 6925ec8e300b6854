#!/usr/bin/env bash
# Start-up time and memory of the real kivo under Xvfb, alone or side by side with Chromium's app mode:
#
#   bench/startup.sh [--runs N] [--idle SECONDS] [--backend PATH] [--side-by-side] [--ui DIR] <kivo executable>
#
# Runs kivo N times (default 10) on the private desktop of the whole-program tests
# (tests/scripts/desktop_session.sh: Xvfb with openbox, a private session bus with the fake notification-area
# host, private XDG folders, kept across the runs so that only the first run starts on empty caches) against
# kivo-fake-backend (default: the one beside the executable), signed in through a plain "tokens.json", with
# settings that skip the onboarding and pick the light theme.
#
# Each run is timed from the exec of kivo to
#   - mapped: the main window is viewable (xdotool);
#   - page background: the window is no longer one flat colour (more than 8 colours): the page's stylesheet
#     has drawn its light background, the web UI has not rendered yet;
#   - painted: the web UI has drawn its first frame, the splash, which is dark whatever the theme: more than
#     half of the pixels are dark.
# The pixels are a row and a column through the middle of the main window, read from the X server every
# 25 ms (small requests, so that watching takes little from the X server and kivo); a time is at most one
# reading late. The median and min/max of each are printed, and of the CPU time that kivo and its WebKit
# processes had used by the time of painted: wall times grow with the machine's load (printed too), CPU
# time much less.
#
# Memory, in two states:
#   - idle: the last run. Start-up has created all three windows (main, popover, orb), each with its page,
#     by the time the main window shows; once kivo and its web processes have used no CPU for a second (or
#     after 30 s at most) and then IDLE more seconds (default 5), the script prints, for the native kivo
#     process, VmRSS and its file/anonymous parts, PSS and USS (from /proc/<pid>/smaps_rollup), its RSS and
#     USS by kind of mapping and its largest mappings (/proc/<pid>/smaps), the same figures for each WebKit
#     process, and the total PSS of them all. Nothing else of the benchmark runs meanwhile (PSS gives each
#     process a share of the library pages it maps with others);
#   - after one finished agent run: one more start of kivo, with WebKitGTK's remote inspector on so that the
#     script can reach the page (tests/scripts/page_driver.mjs); the request is typed into the main
#     window's message box (xdotool), the scripted model lists a folder and answers in Markdown; once the
#     answer shows and kivo is idle again, the totals before and after the run.
#
# --side-by-side: the same N runs also start Debian's chromium in app mode (`--app=<page>`, a profile of
# its own kept across the runs, otherwise its defaults), right after each kivo run, on the same desktop. It
# shows the same web UI build (--ui, default ui/dist: the build kivo embeds) served on loopback, with
# bench/startup_bridge.js playing the native bridge, so it renders what kivo shows: the splash, then the
# home screen. It is timed the same way (to its window painted, with the CPU time of all its processes by
# then); its last run, once kivo has stopped, opens the popover and orb pages as two more app windows and,
# once idle like kivo, the PSS of all its processes is summed. The figures are printed side by side with
# the ratios kivo / chromium.
#
# The environment is passed on to kivo, so WebKit variables can be tried as they are
# (e.g. `WEBKIT_DISABLE_COMPOSITING_MODE=1 bench/startup.sh build/default/kivo`). Not a test: it asserts
# nothing and is not run by scripts/test or CTest.
set -euo pipefail

usage() {
  echo "usage: bench/startup.sh [--runs N] [--idle SECONDS] [--backend PATH] [--side-by-side] [--ui DIR] <kivo executable>" >&2
  exit 2
}

bench_dir="$(cd "$(dirname "$0")" && pwd)"
runs=10
idle=5
backend=""
side_by_side=no
ui_dist="$bench_dir/../ui/dist"
while [ $# -gt 1 ]; do
  case $1 in
    --runs) runs=$2; shift ;;
    --idle) idle=$2; shift ;;
    --backend) backend=$2; shift ;;
    --ui) ui_dist=$2; shift ;;
    --side-by-side) side_by_side=yes ;;
    *) usage ;;
  esac
  shift
done
[ $# = 1 ] || usage
[[ $runs =~ ^[1-9][0-9]*$ && $idle =~ ^[0-9]+$ ]] || usage
kivo=$(realpath "$1")
[ -n "$backend" ] || backend="$(dirname "$kivo")/kivo-fake-backend"
fake_backend=$(realpath "$backend")
for program in "$kivo" "$fake_backend"; do
  [ -x "$program" ] || { echo "startup.sh: $program is not an executable" >&2; exit 1; }
done
if [ "$side_by_side" = yes ]; then
  ui_dist=$(realpath "$ui_dist")
  [ -f "$ui_dist/index.html" ] || { echo "startup.sh: $ui_dist holds no web UI build" >&2; exit 1; }
  command -v chromium >/dev/null || { echo "startup.sh: no chromium on PATH (Debian package chromium)" >&2; exit 1; }
fi

# The desktop of the whole-program tests (private Xvfb, openbox, session bus with the fake notification-area
# host, private XDG folders, kivo-fake-backend); kivo itself is started here, without the remote inspector.
here="$bench_dir/../tests/scripts"
# shellcheck source-path=SCRIPTDIR/../tests/scripts source=desktop_session.sh
source "$here/desktop_session.sh"
mode=()
[ "$side_by_side" = no ] || mode=(--side-by-side)
session_bus_or_exec "$0" --runs "$runs" --idle "$idle" --backend "$fake_backend" --ui "$ui_dist" "${mode[@]}" "$kivo"

kivo_pid=""
chromium_pid=""
session_start
# The clean-up ends with the benchmark's own status (session_cleanup takes the status it finds).
trap 'bench_status=$?; [ -n "$kivo_pid" ] && stop_tree "$kivo_pid"; [ -n "$chromium_pid" ] && stop_tree "$chromium_pid"
  (exit "$bench_status"); session_cleanup' EXIT
trap 'exit 130' INT TERM
# Mesa's shader cache stays on, in the private cache folder, as on a user's desktop: the first run fills it.
unset MESA_SHADER_CACHE_DISABLE

# The agent run of the memory figures: the scripted model lists a folder, then answers in Markdown.
folder="$HOME/Reports"
mkdir -p "$folder/archive"
printf 'first quarter\n' >"$folder/q1-summary.txt"
printf 'second quarter\n' >"$folder/q2-summary.txt"
request="What is in my Reports folder?"
answer_head="Your Reports folder holds"
/usr/bin/python3 - "$work/model.json" "$folder" "$answer_head" <<'PY'
import json, sys
path, folder, head = sys.argv[1:]
call = {"id": "call_list_1", "type": "function",
        "function": {"name": "list_dir", "arguments": json.dumps({"path": folder})}}
answer = (f"{head} **two summaries** and a folder:\n\n| name | kind |\n|---|---|\n"
          "| q1-summary.txt | file |\n| q2-summary.txt | file |\n| archive | folder |\n\n"
          "- `q1-summary.txt`: the first quarter\n- `q2-summary.txt`: the second quarter")
json.dump([{"message": {"role": "assistant", "content": None, "tool_calls": [call]}}, {"text": answer}],
          open(path, "w"))
PY
start_fake_backend "$work/model.json"
write_config '"theme": "light"'

# --- processes ---------------------------------------------------------------------------------------------------
# The pids of the descendants of a process (kivo's WebKit processes; chromium's zygotes, renderers, GPU and
# utility processes).
descendants_of() {
  local child
  for child in $(cat "/proc/$1/task/"*/children 2>/dev/null); do
    echo "$child"
    descendants_of "$child"
  done
}

# Ends a process and its descendants, so that runs never overlap.
stop_tree() {
  local descendants pid _
  descendants=$(descendants_of "$1")
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for pid in $descendants; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
}

# The CPU time (ticks) that a process and its descendants have used so far.
cpu_ticks() {
  local pid total=0 fields
  for pid in "$1" $(descendants_of "$1"); do
    fields=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    # utime and stime: fields 14 and 15 of stat, 12 and 13 after the command name
    total=$((total + $(awk '{ print $12 + $13 }' <<<"$fields")))
  done
  echo "$total"
}

# wait_idle <pid>: waits until the process and its descendants have used no CPU for a second (30 s at most)
# and then IDLE seconds more; sets `settled` (yes/no).
wait_idle() {
  local before now _
  settled=no
  before=$(cpu_ticks "$1")
  for _ in $(seq 30); do
    sleep 1
    now=$(cpu_ticks "$1")
    if [ "$now" = "$before" ]; then settled=yes; break; fi
    before=$now
  done
  sleep "$idle"
  kill -0 "$1" 2>/dev/null || fail "a process ended while idle"
}

idle_note() {
  if [ "$settled" = yes ]; then
    echo "idle for ${idle} s after a second without CPU use"
  else
    echo "after 30 s (never a whole second without CPU use) and ${idle} s more"
  fi
}

# --- timing ------------------------------------------------------------------------------------------------------
# probe <exec time in µs since the epoch> <pid> <window title regex>: prints "<mapped ms> <background ms>
# <painted ms> <CPU ms>" once the window shows the splash (the CPU time used by then by the process and its
# descendants); fails when the process ends or nothing is painted within 120 s.
probe() {
  /usr/bin/python3 - "$@" <<'PY'
import ctypes, os, struct, subprocess, sys, time

started_us, pid, title = int(sys.argv[1]), sys.argv[2], sys.argv[3]

def since_start():
    return (time.time_ns() // 1000 - started_us) / 1000.0

def alive():
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False

def cpu_ms(pid):
    """The CPU time that the process and its descendants have used so far."""
    total = 0
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        total = (int(fields[11]) + int(fields[12])) * 1000 // os.sysconf("SC_CLK_TCK")
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as children:
                total += sum(cpu_ms(child) for child in children.read().split())
    except OSError:
        pass
    return total

# The pixels of the window are read straight from the X server: one row and one column through its
# middle, two small requests, so that watching the window takes little from the X server and the program.
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
# An X error (the window went away) must not end the probe: the requests then return nothing.
ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
x11.XSetErrorHandler(ignore_errors)
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2

def pixels(window, x, y, width, height):
    image = x11.XGetImage(display, window, x, y, width, height, ALL_PLANES, Z_PIXMAP)
    if not image:
        return []
    values = [x11.XGetPixel(image, i, j) for j in range(height) for i in range(width)]
    x11.XDestroyImage(image)
    return values

def middle_lines(window):
    """The pixels of a row and a column through the middle of the window."""
    attributes = ctypes.create_string_buffer(256)  # XWindowAttributes starts with int x, y, width, height
    if not x11.XGetWindowAttributes(display, window, attributes):
        return []
    _, _, width, height = struct.unpack_from("4i", attributes.raw)
    return pixels(window, 0, height // 2, width, 1) + pixels(window, width // 2, 0, 1, height)

def dark(pixel):
    return ((pixel >> 16) & 255) + ((pixel >> 8) & 255) + (pixel & 255) < 300

mapped = background = window = None
while since_start() < 120000:
    if not alive():
        sys.exit("the program ended")
    if window is None:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", pid, "--name", title],
                               capture_output=True, text=True).stdout.split()
        if found:
            mapped, window = since_start(), int(found[0])
    else:
        now, lines = since_start(), middle_lines(window)
        if background is None and len(set(lines)) > 8:
            background = now
        if lines and sum(map(dark, lines)) > len(lines) / 2:
            print(f"{mapped:.0f} {background or now:.0f} {now:.0f} {cpu_ms(pid)}")
            sys.exit(0)
    time.sleep(0.025)
sys.exit("the window did not show the web UI within 120 s")
PY
}

# The web UI's build on loopback for chromium: index.html gets the bridge script ahead of the page's module.
start_ui_server() {
  /usr/bin/python3 - "$ui_dist" "$bench_dir/startup_bridge.js" >"$work/ui-server.out" 2>"$work/ui-server.log" <<'PY' &
import functools, http.server, sys

root, bridge = sys.argv[1], sys.argv[2]

class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path in ("/", "/index.html"):
            with open(f"{root}/index.html", encoding="utf-8") as f:
                page = f.read()
            tag = '<script src="/__bench/bridge.js"></script>\n    <script type="module"'
            self.reply(page.replace('<script type="module"', tag, 1).encode(), "text/html")
        elif path == "/__bench/bridge.js":
            with open(bridge, "rb") as f:
                self.reply(f.read(), "text/javascript")
        else:
            super().do_GET()

    def reply(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        self.wfile.write(body)

    def end_headers(self):
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
print(server.server_address[1], flush=True)
server.serve_forever()
PY
  pids+=($!)
  eventually grep -q . "$work/ui-server.out" || fail "the web UI server did not start"
  ui_port=$(head -n1 "$work/ui-server.out")
}

chromium_flags=(--no-first-run --no-default-browser-check --disable-background-networking
  --disable-component-update --disable-sync --password-store=basic --user-data-dir="$work/chromium-profile")
[ "$(id -u)" != 0 ] || chromium_flags+=(--no-sandbox)

# chromium_window <label> <width,height>: opens the page of <label> in an app window; the first one starts
# chromium (sets chromium_pid), later ones are handed to it.
chromium_window() {
  chromium "${chromium_flags[@]}" --window-size="$2" --app="http://127.0.0.1:$ui_port/index.html?label=$1" \
    >>"$work/chromium.log" 2>&1 &
  [ -n "$chromium_pid" ] || chromium_pid=$!
}

declare -A mapped_ms background_ms painted_ms cpu_ms
# timed_run <name> <window title regex> <pid variable>: the program was just started; records its times.
timed_run() {
  local times mapped background painted cpu
  times=$(probe "$started" "${!3}" "$2" 2>"$work/probe.err") || fail "$1, run $run: $(cat "$work/probe.err")"
  read -r mapped background painted cpu <<<"$times"
  mapped_ms[$1]+="$mapped "
  background_ms[$1]+="$background "
  painted_ms[$1]+="$painted "
  cpu_ms[$1]+="$cpu "
  printf 'run %2d, %-8s mapped %5d ms, page background %5d ms, painted %5d ms, CPU time by then %5d ms\n' \
    "$run" "$1:" "$mapped" "$background" "$painted" "$cpu"
}

# --- memory ------------------------------------------------------------------------------------------------------
# memory_report <name> <total file> <detail: yes|no> <pid>...: prints the figures of each process and writes
# the total PSS (KiB) to <total file>.
memory_report() {
  /usr/bin/python3 - "$@" <<'PY'
import collections, os, re, sys

def status(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            values[key] = rest.split()[0] if rest.split() else ""
    return values

def rollup(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                values[parts[0][:-1]] = int(parts[1])
    return values

def mb(kib):
    return f"{kib / 1024:6.1f} MB"

def report(pid, name):
    s, r = status(pid), rollup(pid)
    uss = r["Private_Clean"] + r["Private_Dirty"]
    print(f"    {name:<24} RSS {mb(int(s['VmRSS']))} (files {mb(int(s['RssFile']))}, anonymous "
          f"{mb(int(s['RssAnon']))}, shared memory {mb(int(s['RssShmem']))}), PSS {mb(r['Pss'])}, "
          f"USS {mb(uss)}")
    return r["Pss"]

def mappings(pid):
    """RSS and USS (KiB) per mapped file, anonymous memory under its kernel name ([heap], [stack], [anon])."""
    groups = collections.defaultdict(collections.Counter)
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = " ".join(parts[5:]) if len(parts) > 5 else "[anon]"
            elif parts and parts[0] in ("Rss:", "Private_Clean:", "Private_Dirty:"):
                groups[name][parts[0][:-1]] += int(parts[1])
    return {name: (c["Rss"], c["Private_Clean"] + c["Private_Dirty"]) for name, c in groups.items()}

def kind(name, executable):
    if name == executable:
        return "the executable"
    if name.startswith("/memfd:") or name.startswith("/SYSV") or name.startswith("/dev/shm/"):
        return "shared memory (X, WebKit)"
    if name.startswith("/"):
        return "shared libraries and data files"
    return "heap, stacks, anonymous"

def breakdown(pid, count):
    executable = os.readlink(f"/proc/{pid}/exe")
    by_name = mappings(pid)
    kinds = collections.defaultdict(lambda: [0, 0, 0])
    for name, (rss, uss) in by_name.items():
        total = kinds[kind(name, executable)]
        total[0], total[1], total[2] = total[0] + rss, total[1] + uss, total[2] + 1
    print("      by kind of mapping (the libraries' USS is mostly their pages written at load time):")
    for name, (rss, uss, n) in sorted(kinds.items(), key=lambda kv: -kv[1][0]):
        files = f" ({n} files)" if name.startswith("shared libraries") else ""
        print(f"        RSS {mb(rss)}, USS {mb(uss)}  {name}{files}")
    print("      largest mappings:")
    for name, (rss, uss) in sorted(by_name.items(), key=lambda kv: -kv[1][0])[:count]:
        print(f"        RSS {mb(rss)}, USS {mb(uss)}  {name}")

name, total_file, detail, pids = sys.argv[1], sys.argv[2], sys.argv[3] == "yes", sys.argv[4:]
total = 0
for i, pid in enumerate(pids):
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
        total += report(pid, f"{name} (native)" if i == 0 and name == "kivo" else comm)
        if detail:
            breakdown(pid, 12 if i == 0 else 20)
            if i == 0:
                print("      [bar: native USS under 40 MB]")
    except OSError:
        pass
print(f"    total PSS of its {len(pids)} processes: {mb(total)}")
with open(total_file, "w") as f:
    f.write(str(total))
PY
}

# kivo_idle_memory: prints the figures of the running kivo (the last run) once it is idle.
kivo_idle_memory() {
  wait_idle "$kivo_pid"
  echo "kivo, the three windows created, $(idle_note):"
  # shellcheck disable=SC2046
  memory_report kivo "$work/kivo-idle.pss" yes "$kivo_pid" $(descendants_of "$kivo_pid")
  echo "    [bar: total under 200 MB]"
}

[ "$side_by_side" = no ] || start_ui_server
for run in $(seq "$runs"); do
  started=${EPOCHREALTIME/./}
  "$kivo" >"$work/kivo-$run.log" 2>&1 &
  kivo_pid=$!
  timed_run kivo '^kivo: Your AI Desktop Assistant$' kivo_pid
  # The last run's memory at idle is taken now, with nothing else of the benchmark running: PSS splits the
  # pages of a library among all the processes that map it, so a Chromium running beside kivo would take
  # its share of the system libraries they both use (and the other way round).
  [ "$run" != "$runs" ] || kivo_idle_memory >"$work/kivo-idle.txt"
  stop_tree "$kivo_pid"
  kivo_pid=""
  if [ "$side_by_side" = yes ]; then
    started=${EPOCHREALTIME/./}
    chromium_window main 1000,700
    timed_run chromium '^kivo$' chromium_pid
    [ "$run" = "$runs" ] || { stop_tree "$chromium_pid"; chromium_pid=""; }
  fi
done

# median, min and max of the arguments
median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
summary() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %d ms (min %d, max %d) over %d runs", median, v[1], v[NR], NR }'
}
# shellcheck disable=SC2086
{
  echo
  echo "kivo:"
  echo "  exec to the main window mapped:           $(summary ${mapped_ms[kivo]})"
  echo "  exec to the page background drawn:         $(summary ${background_ms[kivo]})"
  echo "  exec to the main window painted (web UI):  $(summary ${painted_ms[kivo]})   [bar: under 1500 ms]"
  echo "  CPU time of kivo + WebKit until painted:   $(summary ${cpu_ms[kivo]})"
  if [ "$side_by_side" = yes ]; then
    echo "chromium --app (the same web UI build on loopback):"
    echo "  exec to the window mapped:                 $(summary ${mapped_ms[chromium]})"
    echo "  exec to the page background drawn:         $(summary ${background_ms[chromium]})"
    echo "  exec to the window painted (web UI):       $(summary ${painted_ms[chromium]})"
    echo "  CPU time of all its processes until then:  $(summary ${cpu_ms[chromium]})"
  fi
  echo "(load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; wall times grow with it)"
}

echo
cat "$work/kivo-idle.txt"

if [ "$side_by_side" = yes ]; then
  chromium_window popover 380,152
  chromium_window orb 108,96
  # Both pages have rendered their view (the placeholder name or the real view) before the idle wait.
  eventually sh -c '[ "$(xdotool search --onlyvisible --pid "$0" --name "^kivo$" | wc -l)" -ge 3 ]' "$chromium_pid" ||
    fail "chromium did not open the popover and orb pages"
  wait_idle "$chromium_pid"
  echo
  echo "chromium --app, the same three pages open, $(idle_note):"
  # shellcheck disable=SC2046
  memory_report chromium "$work/chromium-idle.pss" no "$chromium_pid" $(descendants_of "$chromium_pid")
  stop_tree "$chromium_pid"
  chromium_pid=""
fi

# --- after one agent run -----------------------------------------------------------------------------------------
echo
start_kivo agent-run
wait_for_main_window
wait_for_home
wait_idle "$kivo_pid"
echo "kivo started again with the remote inspector on, at home, $(idle_note):"
# shellcheck disable=SC2046
memory_report kivo "$work/kivo-before-run.pss" no "$kivo_pid" $(descendants_of "$kivo_pid")
xdotool windowactivate --sync "$main_window" 2>/dev/null || true
page main 'document.querySelector("textarea[aria-label=Message]").focus(); return true;' >/dev/null
xdotool type --delay 20 "$request"
xdotool key Return
page_until main "return document.querySelector('[data-testid=run-transcript] .md')?.textContent.includes('$answer_head');" \
  >/dev/null || fail "the agent run did not show its answer"
wait_idle "$kivo_pid"
echo "the same kivo after one finished agent run (a folder listed, a Markdown answer), $(idle_note):"
# shellcheck disable=SC2046
memory_report kivo "$work/kivo-after-run.pss" no "$kivo_pid" $(descendants_of "$kivo_pid")
echo "    [bar: total under 250 MB]"

# --- side by side ------------------------------------------------------------------------------------------------
if [ "$side_by_side" = yes ]; then
  # shellcheck disable=SC2086
  /usr/bin/python3 - "$(median ${painted_ms[kivo]})" "$(median ${painted_ms[chromium]})" \
    "$(median ${cpu_ms[kivo]})" "$(median ${cpu_ms[chromium]})" \
    "$(cat "$work/kivo-idle.pss")" "$(cat "$work/chromium-idle.pss")" "$runs" <<'PY'
import sys
kp, cp, kc, cc, km, cm, runs = (float(v) for v in sys.argv[1:])
print()
print(f"side by side (medians over {runs:.0f} runs):   kivo      chromium --app   kivo / chromium")
print(f"  exec to the main window painted   {kp:7.0f} ms  {cp:7.0f} ms       {kp / cp:5.2f}")
print(f"  CPU time of all processes by then {kc:7.0f} ms  {cc:7.0f} ms       {kc / cc:5.2f}")
print(f"  total PSS, three pages, idle      {km / 1024:7.1f} MB  {cm / 1024:7.1f} MB       {km / cm:5.2f}")
PY
  echo "(load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores)"
fi
