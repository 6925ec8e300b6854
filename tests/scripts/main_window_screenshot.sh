#!/usr/bin/env bash
# Starts kivo under a private Xvfb (no window manager, no session bus), waits until its main window shows the
# served page, and saves a screenshot of the screen: main_window_screenshot.sh <kivo executable> <output png>
set -euo pipefail
kivo=$(realpath "$1")
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$out")"

# shellcheck source=desktop_session.sh
source "$here/desktop_session.sh"
# The private folders and display of the whole-program tests; a kivo that printed a GTK or GLib warning fails
# the test.
session_folders
session_display

DBUS_SESSION_BUS_ADDRESS="disabled:" start_kivo kivo
wait_for_main_window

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
kill -0 "$kivo_pid" 2>/dev/null || fail "kivo ended early"
echo "main window: $colours colours, saved to $out"
[ "$colours" -gt 8 ]
