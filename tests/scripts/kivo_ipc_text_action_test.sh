#!/usr/bin/env bash
# Starts kivo-fake-backend with scripted model replies and drives one kivo-ipc session: the channel
# messages of a run_text_action arrive in order before its reply; a typed instruction classified as a task
# comes back as a hand-off, which spawn_agent turns into a run carrying the instruction and the selected
# text; a stream that breaks off ends with "error" and a rejection with the same text.
set -euo pipefail
ipc="$1"
fake_backend="$2"
dir=$(mktemp -d)
backend_pid=""
ipc_pid=""
cleanup() {
  if [ -n "$ipc_pid" ]; then
    kill "$ipc_pid" 2>/dev/null || true
    wait "$ipc_pid" 2>/dev/null || true
  fi
  if [ -n "$backend_pid" ]; then
    kill "$backend_pid" 2>/dev/null || true
    wait "$backend_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# Chat replies in the order they are asked for: the streamed answer of "improve" in 7-byte chunks, the
# classification of the typed instruction, the agent run's answer, and a stream reset inside its second
# event.
cat >"$dir/model.json" <<'JSON'
[
  {"stream": ["Dear ", "Ms Ødegård", ", thank you."], "split": 7},
  {"text": "task"},
  {"text": "The calculator is open."},
  {"stream": ["first", "lost"], "split": 20, "reset_after": 4}
]
JSON
"$fake_backend" --script "$dir/model.json" >"$dir/backend.out" 2>"$dir/backend.err" &
backend_pid=$!
port=""
for _ in $(seq 1 200); do
  port=$(head -n 1 "$dir/backend.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "kivo-fake-backend did not start"
  cat "$dir/backend.err"
  exit 1
fi

export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" kivo_BACKEND_URL="http://127.0.0.1:$port"
unset kivo_WEBSITE_URL kivo_HOTKEY kivo_RECORD_HOTKEY kivo_TARGET_LANGUAGE || true

coproc IPC { "$ipc" --run-linger 0.2 2>"$dir/ipc.err"; }
# Bash forgets the coprocess's variables once it has ended: keep them.
ipc_pid=$IPC_PID
ipc_in=${IPC[1]}
ipc_out=${IPC[0]}
failures=0
fail() {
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
  fail "no line containing: $2"
  return 1
}
# expect_lines <file> <line>...: <file> holds exactly these lines, in this order.
expect_lines() {
  local file="$1"
  shift
  if ! diff <(printf '%s\n' "$@") "$file" >"$dir/diff.txt"; then
    fail "unexpected lines in $(basename "$file"):"
    cat "$dir/diff.txt"
  fi
}

send '{"cmd":"google_sign_in"}'
read_until "$dir/sign_in.out" '"reply":"google_sign_in"' || true
grep -qF '{"reply":"google_sign_in","ok":true' "$dir/sign_in.out" || fail "the sign-in failed"

# A preset: every piece on the channel, then "done", then the reply.
send '{"cmd":"run_text_action","window":"popover","args":{"action":"improve","text":"dear ms odegard thanks","instruction":null,"history":[],"onEvent":{"__channel__":11}}}'
read_until "$dir/preset.out" '"reply":"run_text_action"' || true
expect_lines "$dir/preset.out" \
  '{"channel":11,"message":{"type":"delta","text":"Dear "}}' \
  '{"channel":11,"message":{"type":"delta","text":"Ms Ødegård"}}' \
  '{"channel":11,"message":{"type":"delta","text":", thank you."}}' \
  '{"channel":11,"message":{"type":"done","full":"Dear Ms Ødegård, thank you."}}' \
  '{"reply":"run_text_action","ok":true,"value":null}'

# A typed instruction that is a task: the hand-off alone, then the reply; the web UI starts the agent with it.
send '{"cmd":"run_text_action","window":"popover","args":{"action":"custom","text":"12 * 7","instruction":"open the calculator","history":[],"onEvent":{"__channel__":12}}}'
read_until "$dir/task.out" '"reply":"run_text_action"' || true
expect_lines "$dir/task.out" \
  '{"channel":12,"message":{"type":"handoff","prompt":"open the calculator","attachment":"12 * 7"}}' \
  '{"reply":"run_text_action","ok":true,"value":null}'
send '{"cmd":"spawn_agent","window":"popover","args":{"prompt":"open the calculator","attachment":"12 * 7","officeApp":null}}'
read_until "$dir/agent.out" '"event":{"type":"done"}}' || true
grep -qF '"event":{"type":"started","title":"open the calculator","prompt":"open the calculator","attachment":"12 * 7"}}' \
  "$dir/agent.out" || fail "the agent run does not carry the instruction and the selected text"
read_until "$dir/agent.out" '{"event":"runs:changed","target":null,"payload":[]}' || true

# A stream that breaks off: "error" on the channel and the same text as the rejection.
send '{"cmd":"run_text_action","window":"popover","args":{"action":"summarize","text":"long text","instruction":null,"history":[],"onEvent":{"__channel__":13}}}'
read_until "$dir/reset.out" '"reply":"run_text_action"' || true
expect_lines "$dir/reset.out" \
  '{"channel":13,"message":{"type":"delta","text":"first"}}' \
  '{"channel":13,"message":{"type":"error","message":"stream interrupted"}}' \
  '{"reply":"run_text_action","ok":false,"error":"stream interrupted"}'

exec {ipc_in}>&-
wait "$ipc_pid" || true
ipc_pid=""

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  echo "--- output"
  cat "$dir"/*.out
  echo "--- kivo-ipc stderr"
  cat "$dir/ipc.err"
  exit 1
fi
echo "kivo-ipc text actions: all checks passed"
