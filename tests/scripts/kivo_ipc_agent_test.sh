#!/usr/bin/env bash
# Starts kivo-fake-backend with two scripted model replies and drives one kivo-ipc session: after the
# sign-in, spawn_agent answers the new run's id, and the run's "agent:event" stream goes from "started" to
# "done" while "runs:changed" lists it from registration to removal; agent_send then continues the same
# chat as a new run under the same id, and a message to a chat nobody has is refused.
set -euo pipefail
ipc="$1"
fake_backend="$2"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=desktop_session.sh
source "$here/desktop_session.sh"
session_folders

cat >"$work/model.json" <<'JSON'
[
  {"text": "Renamed 3 photos.\n<followups>\n- Sort them by date\n</followups>"},
  {"text": "Sorted by date."}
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
# read_reply <file> <command>: the command's reply, read with the run's events or after them (it is not
# ordered with them: it may come after the run's last event).
read_reply() {
  grep -qF "\"reply\":\"$2\"" "$1" 2>/dev/null || read_until "$1" "\"reply\":\"$2\""
}
# check_order <file> <text>...: each text appears on a later line of <file> than the one before.
check_order() {
  local file="$1" after=0 text at
  shift
  for text in "$@"; do
    at=$(grep -nF -- "$text" "$file" | cut -d: -f1 | awk -v a="$after" '$1 > a { print; exit }')
    if [ -z "$at" ]; then
      record_failure "not found after line $after: $text"
      return
    fi
    after=$at
  done
}

ipc_sign_in || record_failure "the sign-in failed"

# A new run.
send '{"cmd":"spawn_agent","args":{"prompt":"Rename the photos","attachment":null,"officeApp":null}}'
read_until "$work/run.out" '"event":{"type":"done"}}' || true
read_until "$work/run.out" '{"event":"runs:changed","target":null,"payload":[]}' || true
read_reply "$work/run.out" spawn_agent || true
run_id=$(sed -n 's/^{"reply":"spawn_agent","ok":true,"value":"\([0-9a-f-]*\)"}$/\1/p' "$work/run.out")
if ! [[ "$run_id" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]]; then
  record_failure "spawn_agent did not answer a run id"
  cat "$work/run.out"
fi
check_order "$work/run.out" \
  "{\"event\":\"agent:event\",\"target\":\"main\",\"payload\":{\"run_id\":\"$run_id\",\"event\":{\"type\":\"started\",\"title\":\"Rename the photos\",\"prompt\":\"Rename the photos\",\"attachment\":null}}}" \
  "{\"event\":\"runs:changed\",\"target\":null,\"payload\":[{\"id\":\"$run_id\",\"title\":\"Rename the photos\",\"phase\":\"running\",\"step\":null,\"activity\":\"Thinking\",\"steps\":[],\"confirm\":null}]}" \
  "{\"event\":\"agent:event\",\"target\":\"main\",\"payload\":{\"run_id\":\"$run_id\",\"event\":{\"type\":\"assistant_text\",\"text\":\"Renamed 3 photos.\",\"followups\":[\"Sort them by date\"]}}}" \
  "{\"event\":\"agent:event\",\"target\":\"main\",\"payload\":{\"run_id\":\"$run_id\",\"event\":{\"type\":\"done\"}}}" \
  "{\"event\":\"runs:changed\",\"target\":null,\"payload\":[{\"id\":\"$run_id\",\"title\":\"Rename the photos\",\"phase\":\"done\"" \
  '{"event":"runs:changed","target":null,"payload":[]}'
grep -qF "{\"reply\":\"spawn_agent\",\"ok\":true,\"value\":\"$run_id\"}" "$work/run.out" || record_failure "no run id reply"
[ -d "$HOME/.kivo/scratchpad" ] && [ -d "$HOME/.kivo/backups" ] || record_failure "the work folders were not made"

# The same chat goes on from the conversation the run left.
send "{\"cmd\":\"agent_send\",\"args\":{\"runId\":\"$run_id\",\"message\":\"Now sort them\"}}"
read_until "$work/resume.out" "{\"run_id\":\"$run_id\",\"event\":{\"type\":\"done\"}}" || true
read_until "$work/resume.out" '{"event":"runs:changed","target":null,"payload":[]}' || true
read_reply "$work/resume.out" agent_send || true
check_order "$work/resume.out" \
  "{\"event\":\"agent:event\",\"target\":\"main\",\"payload\":{\"run_id\":\"$run_id\",\"event\":{\"type\":\"user_message\",\"text\":\"Now sort them\"}}}" \
  "{\"event\":\"runs:changed\",\"target\":null,\"payload\":[{\"id\":\"$run_id\",\"title\":\"Rename the photos\",\"phase\":\"running\"" \
  "{\"event\":\"agent:event\",\"target\":\"main\",\"payload\":{\"run_id\":\"$run_id\",\"event\":{\"type\":\"assistant_text\",\"text\":\"Sorted by date.\",\"followups\":[]}}}" \
  '{"event":"runs:changed","target":null,"payload":[]}'
grep -qF '{"reply":"agent_send","ok":true,"value":null}' "$work/resume.out" || record_failure "agent_send did not answer null"
if grep -qF '"type":"started"' "$work/resume.out"; then record_failure "a resumed run is not announced as new"; fi

send '{"cmd":"agent_send","args":{"runId":"nobody-has-this","message":"hello?"}}'
read_until "$work/gone.out" '"reply":"agent_send"' || true
grep -qxF '{"reply":"agent_send","ok":false,"error":"this chat is no longer available"}' "$work/gone.out" ||
  record_failure "a chat nobody has was not refused"

end_ipc

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  echo "--- output"
  cat "$work"/*.out
  echo "--- kivo-ipc stderr"
  cat "$work/ipc.err"
  exit 1
fi
echo "kivo-ipc agent run: all checks passed"
