#!/usr/bin/env bash
# The orb, end to end on the real kivo under Xvfb (signed in to kivo-fake-backend from a plain "tokens.json"):
#  - a request typed into the main window starts a run whose scripted model overwrites an existing file: the
#    orb appears at the top-right corner of the monitor with one bubble and the card asking for permission;
#  - "Allow", clicked with the pointer (xdotool) in the orb, resumes the run: the file is written, the card
#    closes and the orb shrinks back to its bubble, and the orb goes once the finished run has left;
#  - a second request whose model wants a dangerous shell command is stopped with the card's stop button:
#    the run ends stopped, the command never runs, and the orb goes again;
#  - a third run's card, pinned and made larger step by step with its grip (the pointer dragged by xdotool):
#    every resize of the window finds the card already at the size it asked for, and after the last step the
#    card is painted exactly as a fresh paint of the same size paints it, nothing of the card of an earlier
#    step left inside it (pixels compared; with the engine's compositing off, as always here, a frame painted
#    over another keeps the old colour wherever the new one is transparent).
# Screenshots of the desktop with the orb go to the screenshot folder.
# Usage: orb_test.sh <kivo> <kivo-fake-backend> <screenshot folder> <embedded web UI folder | placeholder>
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

notes="$HOME/notes.txt"
printf 'old notes\n' >"$notes"
keep="$HOME/Projects"
mkdir -p "$keep"
printf 'keep me\n' >"$keep/plan.txt"
/usr/bin/python3 - "$work/model.json" "$notes" "$keep" "$work/go" <<'PY'
import json, sys
path, notes, keep, go = sys.argv[1:]
def call(id, name, args):
    return {"message": {"role": "assistant", "content": None, "tool_calls": [
        {"id": id, "type": "function", "function": {"name": name, "arguments": json.dumps(args)}}]}}
script = [
    call("call_write", "write_file", {"path": notes, "content": "new notes\n"}),
    {"text": "I rewrote your notes."},
    call("call_shell", "run_shell", {"command": f"rm -rf '{keep}'", "cwd": None}),
    # (the run that asked for the command above is stopped: it takes no further reply)
    call("call_wait", "run_shell", {"command": f"while [ ! -e '{go}' ]; do sleep 0.1; done", "cwd": None}),
    {"text": "Waited."},
]
json.dump(script, open(path, "w"))
PY
start_fake_backend "$work/model.json"
write_config

# Under Xvfb (no GPU, no vertical blank) WebKit's accelerated compositing leaves an idle page's animation
# frames all but stopped, so the card would take minutes to grow or close; software compositing runs them.
WEBKIT_DISABLE_COMPOSITING_MODE=1 start_kivo kivo
wait_for_main_window
wait_for_home
check_embedded_ui

# The orb: kivo's visible window titled "kivo" alone (a name search would match the main window as well).
find_orb_window() {
  local w
  orb_window=""
  for w in $(xdotool search --onlyvisible --pid "$kivo_pid" 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = kivo ] && orb_window=$w
  done
  [ -n "$orb_window" ]
}
orb_hidden() { ! find_orb_window; }
# The orb page once its card has grown to the window it asked for (its margins inside) and nothing but the
# endless loops moves.
orb_settled='(() => { const c = document.querySelector("[data-testid=orb-card]")?.getBoundingClientRect();
  return !!c && c.width === innerWidth - 108 - 12 && c.bottom <= innerHeight - 8 &&
    !document.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity); })()'
bubble_phases='return [...document.querySelectorAll("[data-testid=orb-bubble]")].map((b) => b.dataset.phase).join(" ");'

# request <text> <keys>: types the request into the main window's message box and sends it with <keys>.
request() {
  click 'document.querySelector("textarea[aria-label=Message]")' \
    'return document.activeElement === document.querySelector("textarea[aria-label=Message]");'
  xdotool type --delay 20 "$1"
  page_until main "return document.querySelector('textarea[aria-label=Message]').value === '$1';" >/dev/null ||
    fail "the typed request did not reach the message box"
  xdotool key "$2"
}

# --- a run that asks for permission, answered from the orb

request "Tidy up my notes" Return
eventually find_orb_window || fail "the orb did not appear"
page_until orb "return document.querySelector('[data-testid=orb-card]')?.getAttribute('aria-label') === 'Tidy up my notes' &&
  !!document.querySelector('[data-testid=orb-confirm]') && innerWidth === 456 && $orb_settled;" >/dev/null ||
  fail "the orb shows no card asking for permission: $(page orb 'return document.body.innerHTML.slice(0, 400);')"
[ "$(page orb "$bubble_phases")" = '"confirm"' ] || fail "the orb shows the bubbles $(page orb "$bubble_phases")"
# The card's window: 108 px of bubbles plus the default card; its right and top edges 14 px inside the
# monitor (1280 × 800).
eval "$(xdotool getwindowgeometry --shell "$orb_window")"
[ "$WIDTH" = 456 ] && [ "$((X + WIDTH))" = $((1280 - 14)) ] && [ "$Y" = 14 ] ||
  fail "the orb is ${WIDTH}x${HEIGHT} at ($X, $Y), wanted 456 wide with its top-right corner at (1266, 14)"
screenshot root "$shots/orb-confirm.png"

click_in orb "$orb_window" '[...document.querySelectorAll("button")].find((b) => b.textContent === "Allow")' \
  'return !document.querySelector("[data-testid=orb-confirm]");'
# The card closes and the window goes back to one bubble, while the run goes on to its answer.
page_until orb 'return innerWidth === 108 && innerHeight === 108 && !document.querySelector("[data-testid=orb-card]");' \
  >/dev/null || fail "the orb did not shrink back to its bubble: $(page orb 'return [innerWidth, innerHeight];')"
eventually grep -qx 'new notes' "$notes" || fail "the allowed write did not happen: $(cat "$notes")"
page_until main "return document.querySelector('[data-testid=run-transcript]')?.textContent.includes('I rewrote your notes.');" \
  >/dev/null || fail "the main window does not show the resumed run's answer"
eventually orb_hidden || fail "the orb stayed after the last run had left"

# --- a run stopped from the orb

request "Clean out my projects" ctrl+Return
eventually find_orb_window || fail "the orb did not appear for the second run"
page_until orb "return document.querySelector('[data-testid=orb-card]')?.getAttribute('aria-label') === 'Clean out my projects' &&
  !!document.querySelector('[data-testid=orb-confirm]') && innerWidth === 456 && $orb_settled;" >/dev/null ||
  fail "the orb shows no card for the shell command"
screenshot "$orb_window" "$shots/orb-stop-card.png"
click_in orb "$orb_window" 'document.querySelector("button[aria-label=\"Stop run\"]")' \
  'return document.querySelector("[data-testid=orb-bubble]")?.dataset.phase === "error";'
screenshot "$orb_window" "$shots/orb-stopped.png"
page_until main "return document.querySelector('[data-testid=run-transcript]')?.textContent.includes('cancelled');" \
  >/dev/null || fail "the main window does not show the run as cancelled"
eventually orb_hidden || fail "the orb stayed after the stopped run had left"
[ -f "$keep/plan.txt" ] || fail "the stopped run's shell command ran"

# --- a pinned card resized by its grip

request "Wait for my signal" ctrl+Return
eventually find_orb_window || fail "the orb did not appear for the third run"
page_until orb 'return document.querySelector("[data-testid=orb-bubble]")?.dataset.phase === "running";' >/dev/null ||
  fail "the third run does not show as running: $(page orb "$bubble_phases")"
# The pointer on the bubble opens its card; once the window has grown for it, a click pins it.
xdotool mousemove --window "$orb_window" 54 54
page_until orb "return innerWidth === 456 && $orb_settled;" >/dev/null || fail "the hovered bubble's card did not open"
click_in orb "$orb_window" 'document.querySelector("[data-testid=orb-bubble]")' \
  'return !!document.querySelector("[data-testid=orb-grip]");'
page_until orb "return innerWidth === 456 && $orb_settled;" >/dev/null || fail "the pinned card did not settle"
# The grip's middle on the screen, and the card's height as the drag starts.
grip=$(page orb 'const r = document.querySelector("[data-testid=orb-grip]").getBoundingClientRect();
  return [r.left + r.width / 2, r.top + r.height / 2].map((v) => Math.round(v * devicePixelRatio)).join(" ");')
read -r grip_x grip_y <<<"$(printf '%s' "$grip" | tr -d '"')"
start_height=$(page orb 'return Math.round(document.querySelector("[data-testid=orb-card]").getBoundingClientRect().height);')
eval "$(xdotool getwindowgeometry --shell "$orb_window")"
grip_x=$((X + grip_x)) grip_y=$((Y + grip_y))
# Every resize of the window must find the card already at the size it asked for: a frame painted at the new
# size with the card of the step before, then grown, would keep parts of that card inside the new one.
page orb 'const card = document.querySelector("[data-testid=orb-card]");
  window.__cardBehind = [];
  window.__onOrbResize = () => {
    const c = card.getBoundingClientRect();
    if (c.width !== innerWidth - 120 || c.height !== innerHeight - 16)
      __cardBehind.push(`window ${innerWidth} x ${innerHeight}, card ${c.width} x ${c.height}`);
  };
  addEventListener("resize", __onOrbResize);
  return true;' >/dev/null || fail "cannot watch the orb's resizes"
# Six steps of 15 px left and 20 px down, each once the card has taken its size and the window holds it.
xdotool mousemove "$grip_x" "$grip_y" mousedown 1
for step in 1 2 3 4 5 6; do
  xdotool mousemove $((grip_x - 15 * step)) $((grip_y + 20 * step))
  page_until orb "const c = document.querySelector('[data-testid=orb-card]').getBoundingClientRect();
    return c.width === $((336 + 15 * step)) && c.height === $((start_height + 20 * step)) &&
      innerWidth === c.width + 120 && innerHeight === c.height + 16;" >/dev/null ||
    fail "the card did not follow the grip at step $step: $(page orb 'return [innerWidth, innerHeight, document.querySelector("[data-testid=orb-card]").getBoundingClientRect().width];')"
done
xdotool mouseup 1
page_until orb "return $orb_settled;" >/dev/null || fail "the resized card did not settle"
behind=$(page orb 'removeEventListener("resize", __onOrbResize); return __cardBehind.join("; ");')
[ "$behind" = '""' ] || fail "the window was resized before the card had taken its size: $behind"
# The pointer stays on the grip, so nothing on the card changes from here on but its spinning icons.
screenshot "$orb_window" "$work/resized.png"
# A fresh paint of the same size for comparison: the window one pixel larger and back, each resize painting
# the whole page anew.
read -r orb_w orb_h <<<"$(page orb 'return [innerWidth, innerHeight].join(" ");' | tr -d '"')"
for grow in 1 0; do
  page orb "return window.__KIVO__.invoke('orb_set_expanded', {width: $((orb_w + grow)), height: $((orb_h + grow))});" \
    >/dev/null || fail "orb_set_expanded failed"
  page_until orb "return innerWidth === $((orb_w + grow)) && innerHeight === $((orb_h + grow));" >/dev/null ||
    fail "the orb did not take the size asked for: $(page orb 'return [innerWidth, innerHeight];'), wanted $((orb_w + grow)) x $((orb_h + grow))"
done
page_until orb "return $orb_settled;" >/dev/null || fail "the card did not settle after the fresh paint"
screenshot "$orb_window" "$work/fresh.png"
cp "$work/resized.png" "$shots/orb-resized.png"
# The card below its header and activity line (which spin and pulse), without its rounded corners.
read -r card_l _ card_r card_b content_b <<<"$(page orb 'const c = document.querySelector("[data-testid=orb-card]").getBoundingClientRect();
  const b = document.querySelector("[data-testid=orb-card] .orb-card-content").getBoundingClientRect().bottom;
  return [c.left, c.top, c.right, c.bottom, b].map((v) => Math.round(v * devicePixelRatio)).join(" ");' | tr -d '"')"
stale=0
for region in "$((card_r - card_l - 4))x$((card_b - 17 - content_b - 4))+$((card_l + 2))+$((content_b + 4))" \
  "$((card_r - card_l - 34))x15+$((card_l + 17))+$((card_b - 17))"; do
  pixels=$(convert "$work/resized.png" "$work/fresh.png" -compose difference -composite -crop "$region" +repage \
    -colorspace gray -threshold 1% -format '%[fx:round(mean * w * h)]' info:)
  stale=$((stale + pixels))
done
if [ "$stale" != 0 ]; then
  convert "$work/resized.png" "$work/fresh.png" -compose difference -composite -colorspace gray -threshold 1% \
    "$shots/orb-resized-stale.png"
  fail "$stale pixels of the resized card differ from a fresh paint (see orb-resized-stale.png)"
fi
# The run's command ends: the run is done, and the orb goes with it.
touch "$work/go"
page_until orb 'return document.querySelector("[data-testid=orb-bubble]")?.dataset.phase === "done";' >/dev/null ||
  fail "the third run did not end: $(page orb "$bubble_phases")"
eventually orb_hidden || fail "the orb stayed after the resized card's run had left"

eventually test -s "$work/tray" || fail "kivo registered no tray item"
quit_kivo
[ "$kivo_status" = 0 ] || fail "after Quit kivo ended with $kivo_status"
echo "orb test passed; screenshots in $shots"
