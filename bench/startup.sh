#!/usr/bin/env bash
# Start-up time and idle memory of the real kivo under Xvfb:
#
#   bench/startup.sh [--runs N] [--idle SECONDS] [--backend PATH] <kivo executable>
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
# The last run is kept for the memory figures. Start-up has created all three windows (main, popover, orb),
# each with its page, by the time the main window shows; once kivo and its web processes have used no CPU
# for a second (or after 30 s at most) and then IDLE more seconds (default 5), the script prints, for the
# native kivo process, VmRSS and its file/anonymous parts, PSS and USS (from /proc/<pid>/smaps_rollup), its
# RSS and USS by kind of mapping and its largest mappings (/proc/<pid>/smaps), and then the same figures for
# each WebKit process (counted separately).
#
# The environment is passed on to kivo, so WebKit variables can be tried as they are
# (e.g. `WEBKIT_DISABLE_COMPOSITING_MODE=1 bench/startup.sh build/default/kivo`). Not a test: it asserts
# nothing and is not run by scripts/test or CTest.
set -euo pipefail

usage() {
  echo "usage: bench/startup.sh [--runs N] [--idle SECONDS] [--backend PATH] <kivo executable>" >&2
  exit 2
}

runs=10
idle=5
backend=""
while [ $# -gt 1 ]; do
  case $1 in
    --runs) runs=$2 ;;
    --idle) idle=$2 ;;
    --backend) backend=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ $# = 1 ] || usage
[[ $runs =~ ^[1-9][0-9]*$ && $idle =~ ^[0-9]+$ ]] || usage
kivo=$(realpath "$1")
[ -n "$backend" ] || backend="$(dirname "$kivo")/kivo-fake-backend"
fake_backend=$(realpath "$backend")
for program in "$kivo" "$fake_backend"; do
  [ -x "$program" ] || { echo "startup.sh: $program is not an executable" >&2; exit 1; }
done

# The desktop of the whole-program tests (private Xvfb, openbox, session bus with the fake notification-area
# host, private XDG folders, kivo-fake-backend); kivo itself is started here, without the remote inspector.
here="$(cd "$(dirname "$0")/.." && pwd)/tests/scripts"
# shellcheck source-path=SCRIPTDIR/../tests/scripts source=desktop_session.sh
source "$here/desktop_session.sh"
session_bus_or_exec "$0" --runs "$runs" --idle "$idle" --backend "$fake_backend" "$kivo"

kivo_pid=""
session_start
trap '[ -n "$kivo_pid" ] && stop_kivo; session_cleanup' EXIT
trap 'exit 130' INT TERM
# Mesa's shader cache stays on, in the private cache folder, as on a user's desktop: the first run fills it.
unset MESA_SHADER_CACHE_DISABLE
echo '[]' >"$work/model.json"
start_fake_backend "$work/model.json"
cat >"$config_dir/config.json" <<EOF
{"backend_url": "http://127.0.0.1:$backend_port", "theme": "light", "onboarded": true, "launch_at_startup": false}
EOF

# --- the runs ---------------------------------------------------------------------------------------------------
# The pids of kivo's child processes (WebKit's network and web processes).
children_of() {
  cat "/proc/$1/task/"*/children 2>/dev/null | tr ' ' '\n' | grep . || true
}

# Ends the kivo of the current run and its WebKit processes, so that runs never overlap.
stop_kivo() {
  local children pid _
  children=$(children_of "$kivo_pid")
  kill "$kivo_pid" 2>/dev/null || true
  wait "$kivo_pid" 2>/dev/null || true
  for pid in $children; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  kivo_pid=""
}

# probe <exec time in µs since the epoch> <kivo pid>: prints "<mapped ms> <background ms> <painted ms> <CPU ms>"
# once the main window shows the splash (the CPU time used by then by kivo and its WebKit processes); fails when
# kivo ends or nothing is painted within 120 s.
probe() {
  /usr/bin/python3 - "$@" <<'PY'
import ctypes, os, struct, subprocess, sys, time

started_us, pid = int(sys.argv[1]), sys.argv[2]
title = "^kivo: Your AI Desktop Assistant$"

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

# The pixels of the main window are read straight from the X server: one row and one column through its
# middle, two small requests, so that watching the window takes little from the X server and kivo.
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
        sys.exit("kivo ended")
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
sys.exit("the main window did not show the web UI within 120 s")
PY
}

mapped_ms=()
background_ms=()
painted_ms=()
cpu_ms=()
for run in $(seq "$runs"); do
  started=${EPOCHREALTIME/./}
  "$kivo" >"$work/kivo-$run.log" 2>&1 &
  kivo_pid=$!
  times=$(probe "$started" "$kivo_pid" 2>"$work/probe.err") || fail "run $run: $(cat "$work/probe.err")"
  read -r mapped background painted cpu <<<"$times"
  mapped_ms+=("$mapped")
  background_ms+=("$background")
  painted_ms+=("$painted")
  cpu_ms+=("$cpu")
  printf 'run %2d: mapped %5d ms, page background %5d ms, painted %5d ms, CPU time by then %5d ms\n' \
    "$run" "$mapped" "$background" "$painted" "$cpu"
  [ "$run" = "$runs" ] || stop_kivo
done

# median, min and max of the arguments
summary() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %d ms (min %d, max %d) over %d runs", median, v[1], v[NR], NR }'
}
echo
echo "exec to the main window mapped:           $(summary "${mapped_ms[@]}")"
echo "exec to the page background drawn:         $(summary "${background_ms[@]}")"
echo "exec to the main window painted (web UI):  $(summary "${painted_ms[@]}")   [bar: under 1500 ms]"
echo "CPU time of kivo + WebKit until painted:   $(summary "${cpu_ms[@]}")"
echo "(load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; wall times grow with it)"

# --- memory at idle ---------------------------------------------------------------------------------------------
# The CPU time (ticks) that kivo and its children have used so far.
cpu_ticks() {
  local pid total=0 fields
  for pid in "$kivo_pid" $(children_of "$kivo_pid"); do
    fields=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    # utime and stime: fields 14 and 15 of stat, 12 and 13 after the command name
    total=$((total + $(awk '{ print $12 + $13 }' <<<"$fields")))
  done
  echo "$total"
}
settled=no
before=$(cpu_ticks)
for _ in $(seq 30); do
  sleep 1
  now=$(cpu_ticks)
  if [ "$now" = "$before" ]; then settled=yes; break; fi
  before=$now
done
sleep "$idle"
kill -0 "$kivo_pid" 2>/dev/null || fail "kivo ended while idle"

echo
if [ "$settled" = yes ]; then
  echo "memory with the three windows created, idle for ${idle} s after a second without CPU use:"
else
  echo "memory after 30 s (kivo never went a whole second without CPU use) and ${idle} s more:"
fi
# shellcheck disable=SC2046
/usr/bin/python3 - "$kivo_pid" $(children_of "$kivo_pid") <<'PY'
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
    print(f"  {name:<22} RSS {mb(int(s['VmRSS']))} (files {mb(int(s['RssFile']))}, anonymous "
          f"{mb(int(s['RssAnon']))}, shared memory {mb(int(s['RssShmem']))}), PSS {mb(r['Pss'])}, "
          f"USS {mb(uss)}")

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
    print("    by kind of mapping (the libraries' USS is mostly their pages written at load time):")
    for name, (rss, uss, n) in sorted(kinds.items(), key=lambda kv: -kv[1][0]):
        files = f" ({n} files)" if name.startswith("shared libraries") else ""
        print(f"      RSS {mb(rss)}, USS {mb(uss)}  {name}{files}")
    print("    largest mappings:")
    for name, (rss, uss) in sorted(by_name.items(), key=lambda kv: -kv[1][0])[:count]:
        print(f"      RSS {mb(rss)}, USS {mb(uss)}  {name}")

kivo, children = sys.argv[1], sys.argv[2:]
report(kivo, "kivo (native)")
breakdown(kivo, 12)
print("  [bar: native RSS under 60 MB]")
print("  web processes, counted separately:")
for pid in children:
    try:
        with open(f"/proc/{pid}/comm") as f:
            report(pid, f.read().strip())
    except OSError:
        pass
PY
