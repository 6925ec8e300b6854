#!/usr/bin/env bash
# How the real kivo's pages (WebKitGTK, under Xvfb) take hostile and long answers:
#
#   bench/markdown.sh <kivo executable>
#
# KIVO_BENCH_ANSWERS=<words>: only the answers whose name holds them, the popover's too ("30 KB": the two
# streamed answers alone).
#
# Runs kivo on the private desktop of the whole-program tests (tests/scripts/desktop_session.sh), signed in
# to kivo-fake-backend (the one beside the executable), with WebKitGTK's remote inspector open so that the
# script can reach the pages (tests/scripts/page_driver.mjs).
#
#   - The main window: the streamed answer's text (below) is handed to the page as a run's "assistant_text"
#     event, the way the native side delivers events (window.__kivo_receive), after as long earlier answers
#     of the same run.
#   - The popover: opened with `kivo --trigger` on an empty desktop, an instruction typed into it; the
#     scripted model streams a Markdown answer of about 30 KB in 40-byte pieces, 15 ms apart, through kivo's
#     own stream reader and text-action channel. The popover is then hidden (Escape).
#   - The main window again: each answer of ui/e2e/hostile_answers.mjs, the same way.
#
# The streamed answer comes first, in a web process that has shown no hostile answer yet: after the 5 MB and
# 1 MB ones it holds about 200 MB of private memory, past the engine's strict threshold (half the limit set
# in src/shell/gtk/web_engine.cpp), and gives memory back at each of its checks, every 5 s, which holds
# every page up for 70 to 110 ms.
#
# For each, the page measures itself (ui/e2e/hostile_answers.mjs): when the first and the last words show,
# the longest time a 10 ms timer was held up (WebKit reports no long tasks) and the longest gap between
# animation frames. The figures are printed as a table; the machine's load is printed too, as every time
# grows with it.
set -euo pipefail

kivo=$(realpath "$1")
fake_backend=$(dirname "$kivo")/kivo-fake-backend
repo=$(cd "$(dirname "$0")/.." && pwd)
here=$repo/tests/scripts
cases=$repo/ui/e2e/hostile_answers.mjs
# shellcheck source=../tests/scripts/desktop_session.sh
source "$here/desktop_session.sh"
session_bus_or_exec "$0" "$@"

web_ui=$repo/ui/dist
session_start

# The streamed answer, as the model's pieces.
answer=$(node --input-type=module -e "
  import { PARAGRAPH, STREAMED } from '$cases';
  console.log(JSON.stringify(new Function('P', 'return ' + STREAMED + ';')(PARAGRAPH)));")
/usr/bin/python3 - "$work/model.json" "$answer" <<'PY'
import json, sys
path, answer = sys.argv[1], json.loads(sys.argv[2])
pieces = [answer[i:i + 40] for i in range(0, len(answer), 40)]
# The typed instruction is classified first ("edit": not a task), then the answer streams.
# Split so that each chunk of the event stream holds about one piece (15 ms apart).
json.dump([{"text": "edit"}, {"stream": pieces, "split": 96}], open(path, "w"))
PY
start_fake_backend "$work/model.json"
write_config '"theme": "light"'

start_kivo kivo
wait_for_main_window
page_until main 'return document.querySelector("[data-screen]")?.dataset.screen === "home" &&
  !document.querySelector("[data-testid=splash]");' >/dev/null || fail "the main window did not reach the home screen"

# The functions of hostile_answers.mjs, as a script the page can run.
functions=$(node --input-type=module -e "
  import * as m from '$cases';
  console.log([m.startMeasuring, m.stopMeasuring, m.untilQuiet].map(String).join('\n'));
  console.log('const PARAGRAPH = ' + JSON.stringify(m.PARAGRAPH) + ';');
  console.log('const earlierAnswer = ' + String(m.earlierAnswer) + ';');
  console.log('const EARLIER_ANSWERS = ' + m.EARLIER_ANSWERS + ', IN_TRANSCRIPT = ' + JSON.stringify(m.IN_TRANSCRIPT) + ';');")
rows="$work/rows.jsonl"
streamed_rows="$work/streamed_rows.jsonl"
: >"$rows"
: >"$streamed_rows"

# The streamed answer's text, arriving in a run's transcript after as many earlier ones and questions.
in_transcript=$(node --input-type=module -e "import { IN_TRANSCRIPT } from '$cases'; console.log(IN_TRANSCRIPT);")
if [[ "$in_transcript" == *"${KIVO_BENCH_ANSWERS:-}"* ]]; then
  page main "$functions
    window.__text = $answer;
    const event = (e) => window.__kivo_receive([{ k: 'e', n: 'agent:event', p: { run_id: 'bench-talk', event: e } }]);
    event({ type: 'started', title: 'bench talk', prompt: 'Write a long guide', attachment: null });
    for (let i = 0; i < EARLIER_ANSWERS; i++) {
      event({ type: 'assistant_text', text: earlierAnswer(window.__text), followups: [] });
      event({ type: 'user_message', text: 'And part ' + (i + 2) + '?' });
    }
    await untilQuiet(1000);
    startMeasuring();
    event({ type: 'assistant_text', text: window.__text, followups: [] });
    event({ type: 'done' });
    return true;" >/dev/null || fail "cannot hand the page the long conversation"
  page_until main 'return window.__md.endAt !== null;' >/dev/null || fail "the last words of the long conversation never showed"
  page main "$functions
    await untilQuiet(500);
    return { name: IN_TRANSCRIPT, ...stopMeasuring() };" >>"$streamed_rows" || fail "cannot read the measure of the long conversation"
fi

# The popover, opened on an empty desktop; the instruction typed and sent.
popover_case="about 30 KB streamed into the popover"
[[ "$popover_case" != *"${KIVO_BENCH_ANSWERS:-}"* ]] || {
"$kivo" --trigger >"$work/trigger.log" 2>&1 || fail "kivo --trigger failed"
page_until popover 'return document.activeElement?.getAttribute("aria-label") === "Instruction";' >/dev/null ||
  fail "the popover did not open for an instruction"
xdotool type --delay 10 "Write a long guide"
page popover "$functions
  startMeasuring();
  return true;" >/dev/null
xdotool key Return
page_until popover 'return window.__md.endAt !== null;' >/dev/null || fail "the streamed answer's last words never showed"
page popover "$functions
  return { name: '$popover_case', ...stopMeasuring() };" >>"$streamed_rows" ||
  fail "cannot read the measure of the stream"
page_until popover 'return document.hasFocus();' >/dev/null || fail "the popover has not got the keyboard focus"
xdotool key Escape
page_until popover 'return document.visibilityState === "hidden";' >/dev/null || fail "Escape did not hide the popover"
}

run=0
while IFS= read -r name; do
  [ -n "$name" ] || continue
  run=$((run + 1))
  expression=$(node --input-type=module -e "import { CASES } from '$cases'; console.log(CASES[process.argv[1]]);" "$name")
  page main "$functions
    window.__text = new Function('P', 'return ' + $(printf '%s' "$expression" | /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.stdin.read()))') + ';')(PARAGRAPH);
    const event = (e) => window.__kivo_receive([{ k: 'e', n: 'agent:event', p: { run_id: 'bench-$run', event: e } }]);
    event({ type: 'started', title: 'bench $run', prompt: 'Show me bench $run', attachment: null });
    await new Promise((r) => setTimeout(r, 500));
    startMeasuring();
    event({ type: 'assistant_text', text: window.__text, followups: [] });
    event({ type: 'done' });
    return true;" >/dev/null || fail "cannot hand the page the answer \"$name\""
  page_until main 'return window.__md.endAt !== null;' >/dev/null || fail "the last words of \"$name\" never showed"
  page main "$functions
    await untilQuiet(1000);
    return { name: $(printf '%s' "$name" | /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.stdin.read()))'), ...stopMeasuring() };" >>"$rows" ||
    fail "cannot read the measure of \"$name\""
done < <(node --input-type=module -e "import { CASES } from '$cases';
  console.log(Object.keys(CASES).filter((n) => n.includes(process.env.KIVO_BENCH_ANSWERS ?? '')).join('\n'));")
quit_kivo

node --input-type=module -e "
  import { printTable } from '$cases';
  import { readFileSync } from 'node:fs';
  const rows = (readFileSync('$rows', 'utf8') + readFileSync('$streamed_rows', 'utf8')).split('\n').filter((l) => l).map((l) => JSON.parse(l));
  printTable('WebKitGTK (the real kivo under Xvfb), load average $(cut -d' ' -f1-3 /proc/loadavg):', rows);"
