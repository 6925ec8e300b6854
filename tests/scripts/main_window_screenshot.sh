#!/usr/bin/env bash
# Starts kivo under a private Xvfb, waits until its main window shows the served page, and saves a
# screenshot of the screen: main_window_screenshot.sh <kivo executable> <output png>
set -euo pipefail
kivo=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$out")"

# shellcheck source=gtk_warnings.sh
source "$here/gtk_warnings.sh"

work=$(mktemp -d)
xvfb_pid=""
kivo_pid=""
# A kivo that printed a GTK or GLib warning fails the test.
cleanup() {
  local status=$?
  [ -n "$kivo_pid" ] && kill "$kivo_pid" 2>/dev/null && wait "$kivo_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  check_gtk_warnings "$work/kivo.log" || status=1
  # The web process can still be writing its caches for a moment after kivo ends: retry, never fail on it.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" 2>/dev/null; } || true
  exit "$status"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

# Under the sanitizer preset, a type check that fails inside JavaScriptCore is not the program's.
export UBSAN_OPTIONS="print_stacktrace=1:suppressions=$here/ubsan_webkit.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
mkdir -p "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS="disabled:" GSETTINGS_BACKEND=memory \
  NO_AT_BRIDGE=1 MESA_SHADER_CACHE_DISABLE=true "$kivo" >"$work/kivo.log" 2>&1 &
kivo_pid=$!

# The main window is mapped: the search ends.
xdotool search --sync --onlyvisible --name "^kivo: Your AI Desktop Assistant$" >/dev/null 2>&1 &
search_pid=$!
for _ in $(seq 300); do
  kill -0 "$search_pid" 2>/dev/null || break
  kill -0 "$kivo_pid" 2>/dev/null || { echo "kivo ended early:"; cat "$work/kivo.log"; exit 1; }
  sleep 0.1
done
kill "$search_pid" 2>/dev/null && { echo "the main window did not appear"; cat "$work/kivo.log"; exit 1; }

# The page is painted once the window shows more than a couple of colours.
for _ in $(seq 100); do
  import -window root "$out"
  colours=$(convert "$out" -crop 1000x700+0+0 +repage -format %k info:)
  [ "$colours" -gt 8 ] && break
  sleep 0.2
done
# The web UI opens on a short splash: the shot is taken once it has had time to go.
sleep 4
import -window root "$out"
kill -0 "$kivo_pid" 2>/dev/null || { echo "kivo ended early:"; cat "$work/kivo.log"; exit 1; }
echo "main window: $colours colours, saved to $out"
[ "$colours" -gt 8 ]
