#!/usr/bin/env bash
# The theme chosen in Settings, on the real kivo under Xvfb (signed in to kivo-fake-backend from a plain
# "tokens.json", starting in the light theme):
#  - the pointer opens Settings > Appearance in the main window and clicks "Dark";
#  - "theme-changed" with "dark" reaches the main, popover and orb pages (each records the events it gets,
#    read through WebKitGTK's remote inspector) and each page's root turns dark; the window gets darker;
#  - "config.json" holds the dark theme; after "Quit" in the tray and a new start it still does, and all
#    three pages start dark.
# Screenshots of the main window in both themes go to the screenshot folder.
# Usage: theme_test.sh <kivo> <kivo-fake-backend> <screenshot folder> <embedded web UI folder | placeholder>
set -euo pipefail

kivo=$(realpath "$1")
fake_backend=$(realpath "$2")
shots=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=desktop_session.sh
source "$here/desktop_session.sh"
session_bus_or_exec "$0" "$@"

require_web_ui "$4"
session_start
echo '[]' >"$work/model.json"
start_fake_backend "$work/model.json"
write_config '"theme": "light"'

theme_of() {
  /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["theme"])' "$config_dir/config.json"
}
theme_is() {
  [ "$(theme_of)" = "$1" ]
}
# The mean brightness (0..1) of a picture.
brightness() {
  convert "$1" -colorspace Gray -format '%[fx:mean]' info:
}
home_shown='return document.querySelector("[data-screen]")?.dataset.screen === "home" &&
  !document.querySelector("[data-testid=splash]");'

# --- the first start: light, then Dark in Settings ---------------------------------------------------------
start_kivo first
wait_for_main_window
page_until main "$home_shown" >/dev/null || fail "the main window did not reach the home screen"
check_embedded_ui
for label in main popover orb; do
  page_until "$label" 'return document.documentElement.dataset.theme === "light";' >/dev/null ||
    fail "the $label page did not start light"
  page "$label" 'window.themeEvents = [];
    await window.__KIVO__.listen("theme-changed", (e) => window.themeEvents.push(e.payload)); return true;' \
    >/dev/null || fail "cannot listen in the $label page"
done

click '[...document.querySelectorAll("[role=tab]")].find((b) => b.textContent.trim() === "Settings")' \
  'return [...document.querySelectorAll("[data-testid=settings-view] nav button")].some((b) => b.textContent.trim() === "Appearance");'
click '[...document.querySelectorAll("[data-testid=settings-view] nav button")].find((b) => b.textContent.trim() === "Appearance")' \
  'return !!document.querySelector("[data-section=appearance] [role=radio][aria-checked=true]");'
# The section's entrance has settled before the picture.
page_until main 'return getComputedStyle(document.querySelector("[data-section=appearance]")).opacity === "1";' \
  >/dev/null || fail "the Appearance section did not settle"
screenshot "$main_window" "$shots/settings-light.png"

click '[...document.querySelectorAll("[role=radio]")].find((b) => b.textContent.trim() === "Dark")' \
  'return document.querySelector("[role=radio][aria-checked=true]")?.textContent.trim() === "Dark";'
for label in main popover orb; do
  page_until "$label" 'return JSON.stringify(window.themeEvents) === "[\"dark\"]" &&
    document.documentElement.dataset.theme === "dark";' >/dev/null ||
    fail "the $label page did not get \"theme-changed\" with dark: $(page "$label" 'return window.themeEvents;')"
done
eventually theme_is dark || fail "config.json does not hold the dark theme: $(cat "$config_dir/config.json")"
page_until main 'return getComputedStyle(document.body).backgroundColor !== "" &&
  !document.getAnimations().some((a) => a.playState === "running");' >/dev/null || true
screenshot "$main_window" "$shots/settings-dark.png"
light=$(brightness "$shots/settings-light.png")
dark=$(brightness "$shots/settings-dark.png")
/usr/bin/python3 -c "import sys; sys.exit(0 if $dark + 0.15 < $light else 1)" ||
  fail "the window did not get darker (brightness $light light, $dark dark)"

eventually test -s "$work/tray" || fail "kivo registered no tray item"
quit_kivo
[ "$kivo_status" = 0 ] || fail "after Quit kivo ended with $kivo_status"
[ "$(theme_of)" = dark ] || fail "config.json lost the dark theme at exit: $(cat "$config_dir/config.json")"

# --- the second start: dark from the saved settings --------------------------------------------------------
start_kivo second
wait_for_main_window
for label in main popover orb; do
  page_until "$label" 'return document.documentElement.dataset.theme === "dark";' >/dev/null ||
    fail "the $label page did not start dark after the restart"
done
page_until main "$home_shown" >/dev/null || fail "the main window did not reach the home screen again"
screenshot "$main_window" "$shots/home-dark-after-restart.png"
[ "$(theme_of)" = dark ] || fail "config.json lost the dark theme after the restart: $(cat "$config_dir/config.json")"

eventually lines_at_least "$work/tray" 2 || fail "the second kivo registered no tray item"
quit_kivo
[ "$kivo_status" = 0 ] || fail "after Quit the second kivo ended with $kivo_status"
echo "theme test passed (brightness $light light, $dark dark); screenshots in $shots"
