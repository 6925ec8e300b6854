#!/usr/bin/env bash
# The selection popover on the real kivo under Xvfb with openbox, on the kinds of programs people select text
# in, all on one desktop: a GTK3 program with two windows (text_window.py --second), a Tk text box (`wish`,
# tk_selection_window.tcl) and one that keeps its selection to itself (-noprimary: only the copy keystroke
# reaches it), xterm, and a textarea in Debian's chromium. A clipboard manager (clipboard_manager.tcl) runs,
# and the user's own text is on the clipboard throughout:
#  - two triggers at once (the hotkey twice, `kivo --trigger` twice): the popover shows the selection, and
#    the clipboard holds the user's text;
#  - "Improve" in GTK, Tk, the private Tk box and chromium: the whole text is exactly what stood before the
#    selection, the answer, and what stood after it; the clipboard holds the user's text;
#  - two windows of one program: the window that held the selection is closed, Insert is refused, the
#    other window is unchanged and the popover comes back where it stood;
#  - xterm: its selection is read, nothing is typed into the shell line (the line, run afterwards, is as
#    typed), and a replace is refused with a message;
#  - xedit, whose Shift+Delete takes the selection out without putting it on the clipboard: the replace is
#    refused with a message and the text is as it was;
#  - a Tk box whose Shift+Insert pastes nothing (-nopaste): the cut selection is typed back, and the popover
#    says the window did not take the result;
#  - Escape, then the next opening: every typed key arrives;
#  - Quit: the clipboard manager takes over the user's text, which is on the clipboard after kivo ended.
# Usage: popover_programs_test.sh <kivo> <kivo-fake-backend> <screenshot folder> <embedded web UI folder | placeholder>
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

users_clipboard="what the user had copied — earlier ✓"
gtk_before="Dear team, "
gtk_selected="teh report is finaly done"
gtk_after=". Regards"
gtk_answer="the report is finally done — déjà vu"
tk_text="Kindly bring the files. Thanks!"
tk_answer="Please bring"
private_text="Our meting is at noon."
private_answer="meeting"
chromium_text=$'Kindly bring the files\nSecond line stays.'
chromium_answer="Please"
summary="A short summary."

# One streamed answer per request, in the order the cases below make them.
/usr/bin/python3 - "$gtk_answer" "$summary" "$tk_answer" "$private_answer" "shell answer" "$chromium_answer" "xedit answer" \
  "deaf answer" >"$work/model.json" <<'PY'
import json, sys
print(json.dumps([{"stream": [answer[i:i + 5] for i in range(0, len(answer), 5)], "split": 4} for answer in sys.argv[1:]]))
PY
start_fake_backend "$work/model.json"
write_config '"hotkey": "ctrl+alt+space"'

json_text() { /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }
b64() { printf '%s' "$1" | base64 -w0; }

# talk_to <name> <command...>: starts the command with its standard input and output on pipes; sets
# <name>_in and <name>_out to the file descriptors that write to and read from it.
talk_to() {
  local name=$1 fd_in fd_out
  shift
  mkfifo "$work/$name.in" "$work/$name.out"
  "$@" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  exec {fd_in}>"$work/$name.in" {fd_out}<"$work/$name.out"
  printf -v "${name}_in" '%s' "$fd_in"
  printf -v "${name}_out" '%s' "$fd_out"
}

# --- the GTK program with two windows ----------------------------------------------------------------------------
talk_to gtk /usr/bin/python3 "$here/text_window.py" --geometry 560x170+10+10 --title "Notes" \
  --second 560x170+10+230 "Drafts"
# gtk_cmd <json>: sends a command and prints its reply line (skipping the program's unasked events).
gtk_cmd() {
  local line
  printf '%s\n' "$1" >&"$gtk_in"
  while read -r -t 20 line <&"$gtk_out"; do
    case "$line" in *'"reply"'*) printf '%s\n' "$line"; return 0 ;; esac
  done
  fail "the GTK program did not answer $1"
}
read -r -t 30 ready <&"$gtk_out" || fail "the GTK program did not start"
read -r notes_window drafts_window < <(printf '%s' "$ready" |
  /usr/bin/python3 -c 'import json, sys; r = json.load(sys.stdin); print(r["window"], r["second"]["window"])')
gtk_text() {
  gtk_cmd "{\"cmd\": \"get\"${1:+, \"window\": $1}}" |
    /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["text"], end="")'
}
clipboard_text() {
  gtk_cmd '{"cmd": "get_clipboard"}' |
    /usr/bin/python3 -c 'import json, sys; t = json.load(sys.stdin)["text"]; print("<none>" if t is None else t, end="")'
}

# --- two Tk text boxes: one exports its selection, one keeps it to itself -------------------------------------------
talk_to tk wish "$here/tk_selection_window.tcl" -title "Tk notes" -place 560x120+640+10
talk_to private wish "$here/tk_selection_window.tcl" -title "Tk private" -place 560x120+640+170 -noprimary
talk_to deaf wish "$here/tk_selection_window.tcl" -title "Tk deaf" -place 560x60+10+700 -nopaste
# tk_cmd <name> <line>: sends a command line and prints the reply.
tk_cmd() {
  local in out line
  in=${1}_in out=${1}_out
  printf '%s\n' "$2" >&"${!in}"
  read -r -t 20 line <&"${!out}" || fail "the Tk box $1 did not answer $2"
  printf '%s\n' "$line"
}
for box in tk private deaf; do
  out=${box}_out
  read -r -t 30 line <&"${!out}" || fail "the Tk box $box did not start"
  case "$line" in ready*) ;; *) fail "the Tk box $box said '$line'" ;; esac
done
tk_text() { tk_cmd "$1" get | { read -r _ text _; printf '%s' "$text" | base64 -d; }; }

# --- xterm running a shell ---------------------------------------------------------------------------------------
xterm -title "Shell" -geometry 80x5+640+330 -e env PS1='$ ' bash --norc --noprofile -i 2>"$work/xterm.err" &
pids+=($!)

# --- chromium with a textarea whose text is the window's title ----------------------------------------------------
cat >"$work/textarea.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>-</title>
<style>html,body{margin:0;height:100%}textarea{position:fixed;inset:0;width:100%;height:100%;box-sizing:border-box;
font:20px/24px monospace;border:0;padding:8px;outline:none}</style>
<textarea id="t" spellcheck="false"></textarea>
<script>
const t = document.getElementById("t");
const show = () => { document.title = "kivo-textarea " + encodeURIComponent(t.value); };
t.value = decodeURIComponent(location.hash.slice(1));
t.addEventListener("input", show);
show();
t.focus();
</script>
HTML
chromium_fragment=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$chromium_text")
# In a process group of its own, which the clean-up ends whole (the browser and its helpers).
setsid chromium --no-sandbox --test-type --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --password-store=basic --user-data-dir="$work/chromium-profile" \
  --window-position=640,500 --window-size=560,200 "--app=file://$work/textarea.html#$chromium_fragment" \
  >"$work/chromium.out" 2>&1 &
pids+=("-$!")
chromium_window=""
find_chromium() {
  chromium_window=$(xdotool search --name '^kivo-textarea ' 2>/dev/null | head -n1)
  [ -n "$chromium_window" ]
}
chromium_value() {
  xdotool getwindowname "$chromium_window" |
    /usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(sys.stdin.read().rstrip("\n").split(" ", 1)[1]), end="")'
}

# --- xedit (the Athena text widget) ---------------------------------------------------------------------------------------
xedit_text="alpha beta gamma delta"
printf '%s\n' "$xedit_text" >"$work/xedit.txt"
xedit -geometry 560x200+10+450 "$work/xedit.txt" >"$work/xedit.out" 2>&1 &
pids+=($!)

# --- the clipboard manager and the user's clipboard ----------------------------------------------------------------
talk_to manager wish "$here/clipboard_manager.tcl"
read -r -t 30 line <&"$manager_out" || fail "the clipboard manager did not start"
[ "$line" = ready ] || fail "the clipboard manager said '$line'"
gtk_cmd "{\"cmd\": \"set_clipboard\", \"text\": $(json_text "$users_clipboard")}" >/dev/null
expect_users_clipboard() {
  eventually eval '[ "$(clipboard_text)" = "$users_clipboard" ]' || fail "the clipboard holds '$(clipboard_text)' ($1)"
}

# --- kivo, in the tray only ------------------------------------------------------------------------------------------
start_kivo_in_tray kivo
eventually find_chromium || fail "chromium did not show the textarea"
popover_text() {
  screenshot root "$shots/programs-failure.png" 2>/dev/null || true
  page popover 'return [document.visibilityState, document.hasFocus(), document.body.innerText.slice(0, 400),
    document.getElementById("root")?.innerHTML.slice(0, 600)];'
}
# The popover shows the chip of `text` ($2, its first 40 characters), once the capture has ended.
expect_chip() {
  eventually find_popover || fail "the popover did not appear ($1)"
  page_until popover "return !document.querySelector('[role=status]') &&
    document.querySelector('[data-testid=selection-chip]')?.textContent.includes($(json_text "${2:0:40}"));" \
    >/dev/null || fail "the popover does not show the selection ($1): $(popover_text)"
}
click_popover() {
  local at
  at=$(page_until popover "const e = $1; if (!e || e.disabled) return null; const r = e.getBoundingClientRect();
    if (r.width === 0) return null; return [Math.round((r.left + r.width / 2) * devicePixelRatio),
    Math.round((r.top + r.height / 2) * devicePixelRatio)];") || fail "nothing to click in the popover: $1: $(popover_text)"
  at=$(printf '%s' "$at" | tr -d '[]' | tr ',' ' ')
  # shellcheck disable=SC2086
  xdotool mousemove --window "$popover_window" $at click 1
}
button() { printf 'document.querySelector("button[aria-label=%s]")' "$1"; }
insert_button='document.querySelector("button[data-hint=\"Replace the selection with this\"]")'
# improve_and_expect <case> <text of the window> <expected text>: "Improve", then the window holds exactly it.
improve_and_expect() {
  local name=$1 getter=$2 expected=$3
  click_popover "$(button Improve)"
  eventually eval '[ "$($getter)" = "$expected" ]' ||
    fail "after Improve ($name) the text is '$($getter)', not '$expected'; popover: $(popover_text)"
  eventually popover_hidden || fail "the popover stayed after the replacement ($name)"
  expect_users_clipboard "after the replacement ($name)"
}
# The top-left corner of window $1 on the screen.
corner() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}'; }
activate() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true; }

# --- GTK: the hotkey twice, then `kivo --trigger` twice; Improve replaces exactly the selection ------------------------
gtk_cmd "{\"cmd\": \"set\", \"text\": $(json_text "$gtk_before$gtk_selected$gtk_after"), \"select\": [${#gtk_before}, $((${#gtk_before} + ${#gtk_selected}))]}" >/dev/null
activate "$notes_window"
xdotool key --delay 30 ctrl+alt+space ctrl+alt+space
expect_chip "GTK, the hotkey twice" "$gtk_selected"
expect_users_clipboard "after the hotkey twice"
activate "$notes_window"
eventually popover_hidden || fail "the popover stayed when the window was activated"
"$kivo" --trigger >"$work/second-1.log" 2>&1 &
first=$!
"$kivo" --trigger >"$work/second-2.log" 2>&1 &
wait "$first" $! || fail "a second launch failed"
expect_chip "GTK, --trigger twice" "$gtk_selected"
expect_users_clipboard "after --trigger twice"
sleep 0.4  # the panel's fade-in has ended
screenshot root "$shots/programs-gtk-double-trigger.png"
improve_and_expect "GTK" gtk_text "$gtk_before$gtk_answer$gtk_after"

# --- two windows of one program: the window of the selection is closed before Insert --------------------------------
gtk_cmd '{"cmd": "set", "window": 2, "text": "The other window keeps its text."}' >/dev/null
gtk_cmd "{\"cmd\": \"set\", \"text\": $(json_text "$gtk_before$gtk_selected$gtk_after"), \"select\": [${#gtk_before}, $((${#gtk_before} + ${#gtk_selected}))]}" >/dev/null
activate "$notes_window"
xdotool key ctrl+alt+space
expect_chip "two windows" "$gtk_selected"
click_popover "$(button Summarize)"
page_until popover "return document.querySelector('[data-testid=output]')?.textContent.includes($(json_text "$summary")) &&
  $insert_button?.disabled === false;" >/dev/null ||
  fail "the summary did not arrive: $(popover_text)"
read -r popover_x popover_y < <(corner "$popover_window")
gtk_cmd '{"cmd": "hide"}' >/dev/null
click_popover "$insert_button"
page_until popover "return document.querySelector('[data-testid=result-error]')?.textContent.includes('no longer in front');" \
  >/dev/null || fail "Insert into the other window was not refused: $(popover_text)"
eventually find_popover || fail "the popover did not come back after the refused paste"
[ "$(gtk_text 2)" = "The other window keeps its text." ] || fail "the other window's text changed: '$(gtk_text 2)'"
[ "$(gtk_text)" = "$gtk_before$gtk_selected$gtk_after" ] || fail "the hidden window's text changed: '$(gtk_text)'"
eventually eval '[ "$(corner "$popover_window")" = "$popover_x $popover_y" ]' ||
  fail "the popover came back at $(corner "$popover_window"), it stood at $popover_x $popover_y"
expect_users_clipboard "after the refused paste"
screenshot root "$shots/programs-refused-paste.png"
page_until popover 'return document.hasFocus();' >/dev/null || fail "the popover came back without the focus"
xdotool key Escape
eventually popover_hidden || fail "Escape did not hide the popover after the refused paste: $(popover_text)"
gtk_cmd '{"cmd": "focus"}' >/dev/null

# --- Tk: its paste keeps the selection; the replacement does not -------------------------------------------------------
tk_cmd tk "set $(b64 "$tk_text") 0 12" >/dev/null
activate "$(xdotool search --name '^Tk notes$' | head -n1)"
xdotool key ctrl+alt+space
expect_chip "Tk" "Kindly bring"
improve_and_expect "Tk" "tk_text tk" "Please bring the files. Thanks!"

# --- a Tk box that keeps its selection to itself: the copy keystroke, two triggers at once ------------------------------
tk_cmd private "set $(b64 "$private_text") 4 10" >/dev/null
activate "$(xdotool search --name '^Tk private$' | head -n1)"
"$kivo" --trigger >"$work/second-3.log" 2>&1 &
first=$!
"$kivo" --trigger >"$work/second-4.log" 2>&1 &
wait "$first" $! || fail "a second launch failed"
expect_chip "the private Tk box, --trigger twice" "meting"
expect_users_clipboard "after copying the private Tk box's selection twice"
improve_and_expect "the private Tk box" "tk_text private" "Our meeting is at noon."

# --- xterm: nothing is typed into the shell line, and its text is not replaced ------------------------------------------
shell_window=$(xdotool search --sync --name '^Shell$' | head -n1)
activate "$shell_window"
xdotool type --delay 20 "echo 'teh shell line' > $work/shell.out"
read -r shell_x shell_y < <(corner "$shell_window")
xdotool mousemove $((shell_x + 30)) $((shell_y + 8)) click --repeat 3 --delay 80 1
xdotool key ctrl+alt+space
expect_chip "xterm" "\$ echo 'teh shell line'"
expect_users_clipboard "after the capture in xterm"
click_popover "$(button Improve)"
page_until popover "return document.querySelector('[data-testid=result-error]')?.textContent.includes('terminal');" \
  >/dev/null || fail "the replacement in xterm was not refused: $(popover_text)"
find_popover || fail "the popover went away for the refusal in xterm"
expect_users_clipboard "after the refusal in xterm"
xdotool key Escape
eventually popover_hidden || fail "Escape did not hide the popover after the refusal in xterm: $(popover_text)"
activate "$shell_window"
xdotool key Return
eventually test -s "$work/shell.out" || fail "the shell line did not run"
[ "$(cat "$work/shell.out")" = "teh shell line" ] || fail "the shell line changed: it wrote '$(cat "$work/shell.out")'"

# --- chromium: a word of the textarea ---------------------------------------------------------------------------------
activate "$chromium_window"
read -r chromium_x chromium_y < <(corner "$chromium_window")
xdotool mousemove $((chromium_x + 40)) $((chromium_y + 20)) click --repeat 2 --delay 80 1
xdotool key ctrl+alt+space
expect_chip "chromium" "Kindly"
improve_and_expect "chromium" chromium_value $'Please bring the files\nSecond line stays.'

# --- xedit: Shift+Delete takes the selection out and cuts nothing; it is put back -------------------------------------------
xedit_window=$(xdotool search --sync --name '^xedit$' | head -n1)
activate "$xedit_window"
read -r xedit_x xedit_y < <(corner "$xedit_window")
# The file's first line, below the buttons, the message box and the mode line.
xedit_line=$((xedit_y + 138))
xdotool mousemove $((xedit_x + 100)) "$xedit_line" click --repeat 2 --delay 80 1
xdotool key ctrl+alt+space
expect_chip "xedit" "beta"
click_popover "$(button Improve)"
page_until popover "return document.querySelector('[data-testid=result-error]')?.textContent.includes('could not be taken out');" \
  >/dev/null || fail "the replacement in xedit was not refused: $(popover_text)"
expect_users_clipboard "after the refusal in xedit"
xdotool key Escape
eventually popover_hidden || fail "Escape did not hide the popover after the refusal in xedit: $(popover_text)"
activate "$xedit_window"
xedit_line_text() {
  xdotool mousemove $((xedit_x + 16)) "$xedit_line" mousedown 1 mousemove $((xedit_x + 540)) "$xedit_line" mouseup 1
  sleep 0.2
  xclip -o -selection primary 2>/dev/null | tr -d '\n'
}
line=$(xedit_line_text)
[ "$line" = "$xedit_text" ] || fail "xedit's line is '$line', not '$xedit_text'"

# --- a Tk box that cuts with Shift+Delete but takes no paste from Shift+Insert: the selection is typed back ---------
tk_cmd deaf "set $(b64 "Kindly bring the files") 0 6" >/dev/null
activate "$(xdotool search --name '^Tk deaf$' | head -n1)"
xdotool key ctrl+alt+space
expect_chip "the Tk box without paste" "Kindly"
click_popover "$(button Improve)"
page_until popover "return document.querySelector('[data-testid=result-error]')?.textContent.includes('did not take the result');" \
  >/dev/null || fail "the paste that was not taken was not reported: $(popover_text)"
eventually eval '[ "$(tk_text deaf)" = "Kindly bring the files" ]' ||
  fail "the Tk box without paste holds '$(tk_text deaf)', not its text as it was"
expect_users_clipboard "after the paste that was not taken"
xdotool key Escape
eventually popover_hidden || fail "Escape did not hide the popover after the paste that was not taken: $(popover_text)"

# --- Escape, then the next opening takes every key ---------------------------------------------------------------------
compose_value() { page popover 'return document.querySelector("textarea[aria-label=Instruction]")?.value ?? null;'; }
for attempt in 1 2; do
  gtk_cmd '{"cmd": "focus"}' >/dev/null
  activate "$notes_window"
  xdotool key ctrl+alt+space
  eventually find_popover || fail "the popover did not open (Escape $attempt)"
  page_until popover 'return document.hasFocus() &&
    document.activeElement?.getAttribute("aria-label") === "Instruction" && !document.querySelector("[role=status]");' \
    >/dev/null || fail "the instruction field has no focus (Escape $attempt)"
  xdotool key Escape
  eventually popover_hidden || fail "Escape did not hide the popover ($attempt)"
  xdotool key ctrl+alt+space
  eventually find_popover || fail "the popover did not open again ($attempt)"
  page_until popover 'return document.hasFocus() &&
    document.activeElement?.getAttribute("aria-label") === "Instruction" && !document.querySelector("[role=status]");' \
    >/dev/null || fail "the instruction field has no focus after Escape ($attempt)"
  xdotool type --delay 60 "make"
  page_until popover 'return document.querySelector("textarea[aria-label=Instruction]")?.value.length >= 4;' \
    >/dev/null || true
  [ "$(compose_value)" = '"make"' ] || fail "typed 'make' after Escape, the popover has $(compose_value) ($attempt)"
  xdotool key Escape
  eventually popover_hidden || fail "Escape did not hide the popover ($attempt)"
done

# --- Quit: the clipboard manager keeps the user's text -------------------------------------------------------------------
quit_kivo
[ "$kivo_status" = 0 ] || fail "kivo ended with status $kivo_status"
read -r -t 10 line <&"$manager_out" || fail "the clipboard manager took nothing over as kivo ended"
[ "$line" = "saved $(b64 "$users_clipboard")" ] || fail "the clipboard manager took '$line'"
expect_users_clipboard "after kivo ended"
# The paste not taken above is the one thing kivo reports.
said=$(grep '^\[selection\]' "$work/kivo.log" | grep -v 'the cut selection was typed back: the program did not take' || true)
[ -z "$said" ] || fail "kivo said: $said"

gtk_cmd '{"cmd": "quit"}' >/dev/null || true
echo "popover on programs: ok"
