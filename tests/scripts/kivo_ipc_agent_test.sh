#!/usr/bin/env bash
# Starts kivo-fake-backend with two scripted model replies and drives one kivo-ipc session: after the
# sign-in, spawn_agent answers the new run's id, and the run's "agent:event" stream goes from "started" to
# "done" while "runs:changed" lists it from registration to removal; agent_send then continues the same
# chat as a new run under the same id, and a message to a chat nobody has is refused.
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

cat >"$dir/model.json" <<'JSON'
[
  {"text": "Renamed 3 photos.\n<followups>\n- Sort them by date\n</followups>"},
  {"text": "Sorted by date."}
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
# check_order <file> <text>...: each text appears on a later line of <file> than the one before.
check_order() {
  local file="$1" after=0 text at
  shift
  for text in "$@"; do
    at=$(grep -nF -- "$text" "$file" | cut -d: -f1 | awk -v a="$after" '$1 > a { print; exit }')
    if [ -z "$at" ]; then
      fail "not found after line $after: $text"
      return
    fi
    after=$at
  done
}

send '{"cmd":"google_sign_in"}'
read_until "$dir/sign_in.out" '"reply":"google_sign_in"' || true
grep -qF '{"reply":"google_sign_in","ok":true' "$dir/sign_in.out" || fail "the sign-in failed"

# A new run.
send '{"cmd":"spawn_agent","args":{"prompt":"Rename the photos","attachment":null,"officeApp":null}}'
read_until "$dir/run.out" '"reply":"spawn_agent"' || true
run_id=$(sed -n 's/^{"reply":"spawn_agent","ok":true,"value":"\([0-9a-f-]*\)"}$/\1/p' "$dir/run.out")
if ! [[ "$run_id" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]]; then
  fail "spawn_agent did not answer a run id"
  cat "$dir/run.out"
fi
read_until "$dir/run.out" "{\"run_id\":\"$run_id\",\"event\":{\"type\":\"done\"}}" || true
read_until "$dir/run.out" '{"event":"runs:changed","target":null,"payload":[]}' || true
check_order "$dir/run.out" \
  "{\"event\":\"agent:event\",\"target\":\"main\",\"payload\":{\"run_id\":\"$run_id\",\"event\":{\"type\":\"started\",\"title\":\"Rename the photos\",\"prompt\":\"Rename the photos\",\"attachment\":null}}}" \
  "{\"event\":\"runs:changed\",\"target\":null,\"payload\":[{\"id\":\"$run_id\",\"title\":\"Rename the photos\",\"phase\":\"running\",\"step\":null,\"activity\":\"Thinking\",\"steps\":[],\"confirm\":null}]}" \
  "{\"event\":\"agent:event\",\"target\":\"main\",\"payload\":{\"run_id\":\"$run_id\",\"event\":{\"type\":\"assistant_text\",\"text\":\"Renamed 3 photos.\",\"followups\":[\"Sort them by date\"]}}}" \
  "{\"event\":\"agent:event\",\"target\":\"main\",\"payload\":{\"run_id\":\"$run_id\",\"event\":{\"type\":\"done\"}}}" \
  "{\"event\":\"runs:changed\",\"target\":null,\"payload\":[{\"id\":\"$run_id\",\"title\":\"Rename the photos\",\"phase\":\"done\"" \
  '{"event":"runs:changed","target":null,"payload":[]}'
grep -qF "{\"reply\":\"spawn_agent\",\"ok\":true,\"value\":\"$run_id\"}" "$dir/run.out" || fail "no run id reply"
[ -d "$HOME/.kivo/scratchpad" ] && [ -d "$HOME/.kivo/backups" ] || fail "the work folders were not made"

# The same chat goes on from the conversation the run left.
send "{\"cmd\":\"agent_send\",\"args\":{\"runId\":\"$run_id\",\"message\":\"Now sort them\"}}"
read_until "$dir/resume.out" "{\"run_id\":\"$run_id\",\"event\":{\"type\":\"done\"}}" || true
read_until "$dir/resume.out" '{"event":"runs:changed","target":null,"payload":[]}' || true
check_order "$dir/resume.out" \
  "{\"event\":\"agent:event\",\"target\":\"main\",\"payload\":{\"run_id\":\"$run_id\",\"event\":{\"type\":\"user_message\",\"text\":\"Now sort them\"}}}" \
  "{\"event\":\"runs:changed\",\"target\":null,\"payload\":[{\"id\":\"$run_id\",\"title\":\"Rename the photos\",\"phase\":\"running\"" \
  "{\"event\":\"agent:event\",\"target\":\"main\",\"payload\":{\"run_id\":\"$run_id\",\"event\":{\"type\":\"assistant_text\",\"text\":\"Sorted by date.\",\"followups\":[]}}}" \
  '{"event":"runs:changed","target":null,"payload":[]}'
grep -qF '{"reply":"agent_send","ok":true,"value":null}' "$dir/resume.out" || fail "agent_send did not answer null"
if grep -qF '"type":"started"' "$dir/resume.out"; then fail "a resumed run is not announced as new"; fi

send '{"cmd":"agent_send","args":{"runId":"nobody-has-this","message":"hello?"}}'
read_until "$dir/gone.out" '"reply":"agent_send"' || true
grep -qxF '{"reply":"agent_send","ok":false,"error":"this chat is no longer available"}' "$dir/gone.out" ||
  fail "a chat nobody has was not refused"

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
echo "kivo-ipc agent run: all checks passed"
