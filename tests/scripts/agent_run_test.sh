#!/usr/bin/env bash
# A request to the agent, end to end on the real kivo under Xvfb (signed in to kivo-fake-backend from a plain
# "tokens.json"):
#  - the request is typed into the main window's message box with the keyboard (xdotool) and sent with Enter;
#    once sent, the page keeps nothing to undo;
#  - the scripted model answers with a "list_dir" call on a test folder, then with its final answer, which
#    the window shows; the answer ends in 20 000 nested quotes, which the page shows as plain text without
#    going blank;
#  - the conversation kivo stored on the backend holds the request, the tool call, its result and the answer;
#  - after a restart, the stored conversation opened from the history shows the same answer.
# A screenshot of the window with the finished run goes to the screenshot folder.
# Usage: agent_run_test.sh <kivo> <kivo-fake-backend> <screenshot folder> <embedded web UI folder | placeholder>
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

folder="$HOME/Reports"
mkdir -p "$folder/archive"
printf 'first quarter\n' >"$folder/q1-summary.txt"
printf 'second quarter\n' >"$folder/q2-summary.txt"
request="What is in my Reports folder?"
sentence="Your Reports folder holds q1-summary.txt, q2-summary.txt and an archive folder."
# More nesting than a Markdown parser's stack takes.
hostile="$(printf '>%.0s' $(seq 20000)) hi"
answer="$sentence

$hostile"
/usr/bin/python3 - "$work/model.json" "$folder" "$answer" <<'PY'
import json, sys
path, folder, answer = sys.argv[1:]
call = {"id": "call_list_1", "type": "function",
        "function": {"name": "list_dir", "arguments": json.dumps({"path": folder})}}
script = [
    {"message": {"role": "assistant", "content": None, "tool_calls": [call]}},
    {"text": answer},
]
json.dump(script, open(path, "w"))
PY
start_fake_backend "$work/model.json"
write_config

start_kivo kivo
wait_for_main_window
wait_for_home
check_embedded_ui

# The request goes in through the keyboard.
click 'document.querySelector("textarea[aria-label=Message]")' \
  'return document.activeElement === document.querySelector("textarea[aria-label=Message]");'
xdotool type --delay 20 "$request"
page_until main "return document.querySelector('textarea[aria-label=Message]').value === $(printf '%s' "$request" |
  /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.stdin.read()))');" >/dev/null ||
  fail "the typed request did not reach the message box: $(page main 'return document.querySelector("textarea[aria-label=Message]").value;')"
[ "$(page main 'return document.queryCommandEnabled("undo");')" = true ] ||
  fail "the typed request cannot be undone in the message box"
xdotool key Return
# Once sent, nothing is left to undo in the page: the engine would otherwise keep the edits of every message
# sent (with the nodes they touched) for the page's life.
page_until main 'return document.querySelector("textarea[aria-label=Message]")?.value === "" &&
  !document.queryCommandEnabled("undo");' >/dev/null || fail "the page kept the sent request's edits for undo"

sentence_js=$(printf '%s' "$sentence" | /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.stdin.read()))')
hostile_js=$(printf '%s' "$hostile" | /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.stdin.read()))')
# The answer in the transcript: the sentence formatted, the nested quotes as plain text with the line that
# says so, and the page still there around it.
answer_shown="const t = document.querySelector('[data-testid=run-transcript]');
  const md = t?.querySelector('.md');
  return !!md && md.textContent.includes($sentence_js) &&
    [...md.querySelectorAll('[data-md-plain]')].map((s) => s.textContent).join('').includes($hostile_js) &&
    !!md.querySelector('[data-md-note]') && !!document.querySelector('textarea[aria-label=Message]');"
page_until main "$answer_shown" >/dev/null ||
  fail "the window does not show the answer: $(page main 'return (document.querySelector("[data-testid=run-transcript]")?.textContent ?? document.body.textContent).slice(0, 400);')"
# The run has ended and its transcript has settled before the picture.
page_until main 'return !document.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity);' \
  >/dev/null || true
screenshot "$main_window" "$shots/agent-run-done.png"

# The conversation kivo stored on the backend.
backend_get /conversations >"$work/conversations.json" || fail "cannot list the stored conversations"
conversation_stored() {
  local id
  id=$(/usr/bin/python3 -c 'import json, sys; l = json.load(open(sys.argv[1])); print(l[0]["id"] if l else "")' \
    "$work/conversations.json") || return 1
  [ -n "$id" ] || { backend_get /conversations >"$work/conversations.json"; return 1; }
  backend_get "/conversations/$id" >"$work/conversation.json" || return 1
  /usr/bin/python3 - "$work/conversation.json" "$request" "$folder" "$answer" <<'PY'
import json, sys
path, request, folder, answer = sys.argv[1:]
stored = json.load(open(path))
messages = stored.get("llm_messages") or []
def text(m):
    c = m.get("content")
    return c if isinstance(c, str) else json.dumps(c)
user = [m for m in messages if m.get("role") == "user" and request in text(m)]
calls = [c for m in messages if m.get("role") == "assistant" for c in (m.get("tool_calls") or [])
         if c["function"]["name"] == "list_dir" and json.loads(c["function"]["arguments"]).get("path") == folder]
results = [m for m in messages if m.get("role") == "tool" and m.get("tool_call_id") == "call_list_1"
           and all(n in text(m) for n in ("q1-summary.txt", "q2-summary.txt", "archive"))]
final = [m for m in messages if m.get("role") == "assistant" and m.get("content") == answer]
missing = [name for name, found in (("the request", user), ("the list_dir call", calls),
                                    ("the listing", results), ("the answer", final)) if not found]
if missing:
    print("the stored conversation lacks " + ", ".join(missing), file=sys.stderr)
    sys.exit(1)
PY
}
eventually conversation_stored 2>"$work/conversation.err" ||
  fail "$(tail -n1 "$work/conversation.err"): $(cat "$work/conversation.json" 2>/dev/null)"

eventually test -s "$work/tray" || fail "kivo registered no tray item"
quit_kivo
[ "$kivo_status" = 0 ] || fail "after Quit kivo ended with $kivo_status"

# After a restart, the stored conversation opened from the history shows the answer again.
start_kivo kivo-again
wait_for_main_window
page_until main 'return !document.querySelector("[data-testid=splash]") &&
  !!document.querySelector("[aria-label=Chats] [role=button]");' >/dev/null ||
  fail "the history does not list the stored conversation after a restart"
click 'document.querySelector("[aria-label=Chats] [role=button]")' \
  'return !!document.querySelector("[data-testid=run-transcript]");'
page_until main "$answer_shown" >/dev/null ||
  fail "the stored conversation does not show the answer: $(page main 'return (document.querySelector("[data-testid=run-transcript]")?.textContent ?? document.body.textContent).slice(0, 400);')"
quit_kivo
[ "$kivo_status" = 0 ] || fail "after the second Quit kivo ended with $kivo_status"
echo "agent run test passed; screenshot in $shots"
