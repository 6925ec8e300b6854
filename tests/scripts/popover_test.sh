#!/usr/bin/env bash
# The selection popover on the real kivo under Xvfb, signed in to kivo-fake-backend, with a real GTK3 text
# window holding a paragraph and its own text on the clipboard:
#  - the paragraph selected with the pointer, the selection hotkey pressed with xdotool: the popover opens
#    beside the pointer, inside the screen, showing the selected text;
#  - "Improve" clicked with the pointer: the streamed answer (cut inside multi-byte characters) replaces the
#    selection in the text window, and the clipboard holds again what it held before;
#  - the same through the tray item "Run on current selection" and through `kivo --trigger`;
#  - nothing selected: the popover opens with the instruction field alone; a draft typed into it can be
#    undone there, and nothing is left to undo when the popover opens again;
#  - a 40 KB selection: the answer is offered for copying only, and the window's text stays as it was;
#  - after ten openings the popover's page loads again while hidden, and the next opening works as the first.
# Screenshots of the screen go to the screenshot folder.
# Usage: popover_test.sh <kivo> <kivo-fake-backend> <screenshot folder> <embedded web UI folder | placeholder>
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

paragraph="Teh quick brown fox jumpd over the lazy dog, then ran back acros the feild."
answer="The quick brown fox jumped over the lazy dog — déjà vu — then ran back across the field (Ødegård)."
clipboard_before="what the user had copied earlier"

# One streamed answer per "Improve", in 7-byte chunks: several cut inside "—", "é", "à" and "Ø".
/usr/bin/python3 - "$answer" >"$work/model.json" <<'PY'
import json, sys
answer = sys.argv[1]
pieces = [answer[i:i + 9] for i in range(0, len(answer), 9)]
print(json.dumps([{"stream": pieces, "split": 7}] * 3 + [{"stream": ["A shorter text."], "split": 5}, {"stream": pieces, "split": 7}]))
PY
start_fake_backend "$work/model.json"
write_config '"hotkey": "ctrl+alt+space"'

# --- the text window -------------------------------------------------------------------------------------------
coproc TEXT { /usr/bin/python3 "$here/text_window.py" --geometry 640x360+60+60 --title "Notes" 2>"$work/text.err"; }
text_pid=$TEXT_PID
pids+=("$text_pid")
# Copies of the coprocess's pipes: bash closes its own in command substitutions.
exec {text_in}>&"${TEXT[1]}" {text_out}<&"${TEXT[0]}"
# text_cmd <json>: sends a command and prints its reply line (skipping the window's unasked events).
text_cmd() {
  local line
  printf '%s\n' "$1" >&"$text_in"
  while read -r -t 20 line <&"$text_out"; do
    case "$line" in *'"reply"'*) printf '%s\n' "$line"; return 0 ;; esac
  done
  fail "the text window did not answer $1"
}
read -r -t 30 ready <&"$text_out" || fail "the text window did not start"
text_origin=$(printf '%s' "$ready" | /usr/bin/python3 -c 'import json, sys; print(*json.load(sys.stdin)["text_origin"])')
read -r text_x text_y <<<"$text_origin"
json_text() { /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }
window_text() { text_cmd '{"cmd": "get"}' | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["text"], end="")'; }
clipboard_text() {
  text_cmd '{"cmd": "get_clipboard"}' | /usr/bin/python3 -c 'import json, sys; t = json.load(sys.stdin)["text"]; print("<none>" if t is None else t, end="")'
}

# --- kivo, in the tray only --------------------------------------------------------------------------------------
start_kivo_in_tray kivo

# Puts the paragraph back, then selects it with a triple click of the pointer.
select_paragraph() {
  text_cmd "{\"cmd\": \"set\", \"text\": $(json_text "$paragraph")}" >/dev/null
  xdotool mousemove "$((text_x + 30))" "$((text_y + 8))" click --repeat 3 --delay 90 1
  sleep 0.3
}

# The popover shows the chip of `text` (first 40 characters) and sits beside the pointer inside the screen.
expect_popover_with() {
  eventually find_popover || fail "the popover did not appear ($1)"
  page_until popover "return document.querySelector('[data-testid=selection-chip]')?.textContent.includes($(json_text "${2:0:40}"));" \
    >/dev/null || fail "the popover does not show the selected text ($1): $(page popover 'return document.body.innerText.slice(0, 300);')"
  local geometry x y px py
  geometry=$(xdotool getwindowgeometry --shell "$popover_window")
  x=$(sed -n 's/^X=//p' <<<"$geometry")
  y=$(sed -n 's/^Y=//p' <<<"$geometry")
  eval "$(xdotool getmouselocation --shell)"
  px=$X
  py=$Y
  [ "$x" = $((px + 12)) ] && [ "$y" = $((py + 16)) ] ||
    fail "the popover is at $x,$y, the pointer at $px,$py ($1)"
}

# click_popover <element expression>: clicks the middle of the popover's element with the pointer.
click_popover() {
  local at
  at=$(page_until popover "const e = $1; if (!e) return null; const r = e.getBoundingClientRect();
    if (r.width === 0) return null; return [Math.round((r.left + r.width / 2) * devicePixelRatio),
    Math.round((r.top + r.height / 2) * devicePixelRatio)];") || fail "nothing to click in the popover: $1"
  at=$(printf '%s' "$at" | tr -d '[]' | tr ',' ' ')
  # shellcheck disable=SC2086
  xdotool mousemove --window "$popover_window" $at click 1
}
improve_button='document.querySelector("button[aria-label=Improve]")'

# improve_and_check <how>: clicks "Improve"; the answer replaces the paragraph; the clipboard is as before.
improve_and_check() {
  click_popover "$improve_button"
  eventually eval '[ "$(window_text)" = "$answer" ]' ||
    fail "the selection was not replaced ($1): '$(window_text)'; popover: $(page popover 'return document.body.innerText.slice(0, 300);')"
  eventually popover_hidden || fail "the popover stayed after the replacement ($1)"
  # The earlier text goes back once the window has taken the pasted one.
  eventually eval '[ "$(clipboard_text)" = "$clipboard_before" ]' ||
    fail "the clipboard holds '$(clipboard_text)' after the replacement ($1)"
}

text_cmd "{\"cmd\": \"set_clipboard\", \"text\": $(json_text "$clipboard_before")}" >/dev/null

# --- the selection hotkey --------------------------------------------------------------------------------------
select_paragraph
xdotool key ctrl+alt+space
expect_popover_with "hotkey" "$paragraph"
sleep 0.4  # the panel's fade-in has ended
screenshot root "$shots/popover-hotkey.png"
improve_and_check "hotkey"
screenshot root "$shots/popover-replaced.png"

# --- the tray item ---------------------------------------------------------------------------------------------
read -r service menu_path trigger_id < <(/usr/bin/python3 - "$work/tray" <<'PY'
import json, sys
item = json.loads(open(sys.argv[1]).read().splitlines()[-1])
trigger = [entry["id"] for entry in item["menu"] if entry["label"] == "Run on current selection"][0]
print(item["service"], item["menu_path"], trigger)
PY
)
select_paragraph
gdbus call --session --dest "$service" --object-path "$menu_path" \
  --method com.canonical.dbusmenu.Event "$trigger_id" clicked '<"">' 0 >/dev/null || fail "cannot choose the tray item"
expect_popover_with "tray" "$paragraph"
improve_and_check "tray"

# --- a second launch with --trigger ------------------------------------------------------------------------------
select_paragraph
"$kivo" --trigger >"$work/second.log" 2>&1 || fail "the second launch failed"
expect_popover_with "--trigger" "$paragraph"
improve_and_check "--trigger"

# --- nothing selected --------------------------------------------------------------------------------------------
text_cmd "{\"cmd\": \"set\", \"text\": $(json_text "$paragraph")}" >/dev/null
xdotool mousemove "$((text_x + 30))" "$((text_y + 8))" click 1
sleep 0.3
xdotool key ctrl+alt+space
eventually find_popover || fail "the popover did not appear without a selection"
page_until popover 'return !document.querySelector("[data-testid=selection-chip]") &&
  document.querySelector("textarea")?.placeholder === "Ask AI to write…" &&
  document.activeElement?.getAttribute("aria-label") === "Instruction";' >/dev/null ||
  fail "the empty popover is not shown: $(page popover 'return [document.activeElement?.outerHTML.slice(0, 80),
    document.hasFocus(), document.getElementById("root").innerHTML.slice(0, 400)];')"
sleep 0.4
screenshot root "$shots/popover-nothing-selected.png"
# A draft typed into the instruction box can be undone while the popover is open, not after it starts again.
xdotool type --delay 20 "a draft"
page_until popover 'return document.activeElement?.value === "a draft" && document.queryCommandEnabled("undo");' \
  >/dev/null || fail "the draft typed into the popover cannot be undone"
xdotool key Escape
eventually popover_hidden || fail "Escape did not hide the popover"

# --- a 40 KB selection -------------------------------------------------------------------------------------------
big=$(/usr/bin/python3 -c 'print(("A very long line of notes. " * 1500)[:40000], end="")')
text_cmd "{\"cmd\": \"set\", \"text\": $(json_text "$big"), \"select\": [0, 40000]}" >/dev/null
sleep 0.3
xdotool key ctrl+alt+space
eventually find_popover || fail "the popover did not appear for the long selection"
page_until popover 'return document.querySelector("[data-testid=selection-chip]")?.textContent.replace(/\D/g, "").endsWith("32768");' \
  >/dev/null || fail "the long selection was not cut to 32 KB: $(page popover 'return document.body.innerText.slice(0, 300);')"
[ "$(page popover 'return document.queryCommandEnabled("undo");')" = false ] ||
  fail "the popover kept the edits of its last opening for undo"
click_popover "$improve_button"
page_until popover 'return !!document.querySelector("[data-testid=cut-note]") &&
  !document.querySelector("button[title=\"Replace the selection with this\"]");' >/dev/null ||
  fail "the answer for a cut selection is not offered for copying only: $(page popover 'return document.body.innerText.slice(0, 300);')"
sleep 0.4
screenshot root "$shots/popover-cut-selection.png"
[ "$(window_text)" = "$big" ] || fail "the window's text changed for a cut selection"
[ "$(clipboard_text)" = "$clipboard_before" ] || fail "the clipboard changed for a cut selection"

# --- the page starts afresh ------------------------------------------------------------------------------------
# After ten openings the popover's page loads again once it has stayed hidden a moment; the next opening
# shows its selection and replaces it as the first did.
xdotool key Escape
eventually popover_hidden || fail "Escape did not hide the popover after the long selection"
for opening in 6 7 8 9 10; do
  select_paragraph
  xdotool key ctrl+alt+space
  expect_popover_with "opening $opening" "$paragraph"
  [ "$opening" = 10 ] && started=$(page popover 'return performance.timeOrigin;')
  xdotool key Escape
  eventually popover_hidden || fail "Escape did not hide the popover (opening $opening)"
done
eventually eval '[ "$(page popover "return performance.timeOrigin;" 2>/dev/null)" != "$started" ]' ||
  fail "the popover's page did not load again after ten openings"
select_paragraph
xdotool key ctrl+alt+space
expect_popover_with "after the page loaded again" "$paragraph"
improve_and_check "after the page loaded again"

text_cmd '{"cmd": "quit"}' >/dev/null || true
echo "popover: ok"
