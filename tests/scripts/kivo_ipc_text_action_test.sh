#!/usr/bin/env bash
# Starts kivo-fake-backend with scripted model replies and drives one kivo-ipc session: the channel
# messages of a run_text_action arrive in order before its reply; a typed instruction classified as a task
# comes back as a hand-off, which spawn_agent turns into a run carrying the instruction and the selected
# text; a stream that breaks off ends with "error" and a rejection with the same text.
set -euo pipefail
ipc="$1"
fake_backend="$2"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=desktop_session.sh
source "$here/desktop_session.sh"
session_folders

# Chat replies in the order they are asked for: the streamed answer of "improve" in 7-byte chunks, the
# classification of the typed instruction, the agent run's answer, and a stream reset inside its second
# event.
cat >"$work/model.json" <<'JSON'
[
  {"stream": ["Dear ", "Ms Ødegård", ", thank you."], "split": 7},
  {"text": "task"},
  {"text": "The calculator is open."},
  {"stream": ["first", "lost"], "split": 20, "reset_after": 4}
]
JSON
run_fake_backend backend --script "$work/model.json"
export kivo_BACKEND_URL="http://127.0.0.1:$fake_port"

start_ipc --run-linger 0.2
failures=0
record_failure() {
  echo "$1"
  failures=$((failures + 1))
}
send() { printf '%s\n' "$1" >&"$ipc_in"; }
# read_until <file> <pattern>: appends output lines to <file> until one matches <pattern> (a fixed text).
read_until() {
  local line=""
  while read -r -t 30 line <&"$ipc_out"; do
    printf '%s\n' "$line" >>"$1"
    case "$line" in *"$2"*) return 0 ;; esac
  done
  record_failure "no line containing: $2"
  return 1
}
# expect_lines <file> <line>...: <file> holds exactly these lines, in this order.
expect_lines() {
  local file="$1"
  shift
  if ! diff <(printf '%s\n' "$@") "$file" >"$work/diff.txt"; then
    record_failure "unexpected lines in $(basename "$file"):"
    cat "$work/diff.txt"
  fi
}

ipc_sign_in || record_failure "the sign-in failed"

# A preset: every piece on the channel, then "done", then the reply.
send '{"cmd":"run_text_action","window":"popover","args":{"action":"improve","text":"dear ms odegard thanks","instruction":null,"history":[],"onEvent":{"__channel__":11}}}'
read_until "$work/preset.out" '"reply":"run_text_action"' || true
expect_lines "$work/preset.out" \
  '{"channel":11,"message":{"type":"delta","text":"Dear "}}' \
  '{"channel":11,"message":{"type":"delta","text":"Ms Ødegård"}}' \
  '{"channel":11,"message":{"type":"delta","text":", thank you."}}' \
  '{"channel":11,"message":{"type":"done","full":"Dear Ms Ødegård, thank you."}}' \
  '{"reply":"run_text_action","ok":true,"value":null}'

# A typed instruction that is a task: the hand-off alone, then the reply; the web UI starts the agent with it.
send '{"cmd":"run_text_action","window":"popover","args":{"action":"custom","text":"12 * 7","instruction":"open the calculator","history":[],"onEvent":{"__channel__":12}}}'
read_until "$work/task.out" '"reply":"run_text_action"' || true
expect_lines "$work/task.out" \
  '{"channel":12,"message":{"type":"handoff","prompt":"open the calculator","attachment":"12 * 7"}}' \
  '{"reply":"run_text_action","ok":true,"value":null}'
send '{"cmd":"spawn_agent","window":"popover","args":{"prompt":"open the calculator","attachment":"12 * 7","officeApp":null}}'
read_until "$work/agent.out" '"event":{"type":"done"}}' || true
grep -qF '"event":{"type":"started","title":"open the calculator","prompt":"open the calculator","attachment":"12 * 7"}}' \
  "$work/agent.out" || record_failure "the agent run does not carry the instruction and the selected text"
read_until "$work/agent.out" '{"event":"runs:changed","target":null,"payload":[]}' || true
# The reply to spawn_agent is not ordered with the run's events: it may come after them all.
grep -qF '"reply":"spawn_agent"' "$work/agent.out" || read_until "$work/agent.out" '"reply":"spawn_agent"' || true

# A stream that breaks off: "error" on the channel and the same text as the rejection.
send '{"cmd":"run_text_action","window":"popover","args":{"action":"summarize","text":"long text","instruction":null,"history":[],"onEvent":{"__channel__":13}}}'
read_until "$work/reset.out" '"reply":"run_text_action"' || true
expect_lines "$work/reset.out" \
  '{"channel":13,"message":{"type":"delta","text":"first"}}' \
  '{"channel":13,"message":{"type":"error","message":"stream interrupted"}}' \
  '{"reply":"run_text_action","ok":false,"error":"stream interrupted"}'

end_ipc

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  echo "--- output"
  cat "$work"/*.out
  echo "--- kivo-ipc stderr"
  cat "$work/ipc.err"
  exit 1
fi
echo "kivo-ipc text actions: all checks passed"
