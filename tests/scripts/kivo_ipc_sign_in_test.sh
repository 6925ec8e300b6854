#!/usr/bin/env bash
# Starts kivo-fake-backend, points kivo-ipc at it with kivo_BACKEND_URL, and drives one kivo-ipc session
# request by request: google_sign_in completes through the fake browser, fetch_me then answers the account,
# auth_logout signs out again.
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

"$fake_backend" >"$dir/backend.out" 2>"$dir/backend.err" &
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

coproc IPC { "$ipc" 2>"$dir/ipc.err"; }
# Bash forgets the coprocess's variables once it has ended: keep them.
ipc_pid=$IPC_PID
ipc_in=${IPC[1]}
ipc_out=${IPC[0]}
failures=0
# expect <expected line>: checks the next line of output.
expect() {
  local line=""
  if ! read -r -t 30 line <&"$ipc_out"; then
    echo "no line where this was expected: $1"
    failures=$((failures + 1))
  elif [ "$line" != "$1" ]; then
    echo "expected: $1"
    echo "got:      $line"
    failures=$((failures + 1))
  fi
}
# ask <request> <expected reply line>: sends one request and checks the next line of output.
ask() {
  printf '%s\n' "$1" >&"$ipc_in"
  expect "$2"
}

# The usage windows reset near ahead, at times the backend computes: read them from it.
for _ in $(seq 1 200); do
  [ "$(wc -l <"$dir/backend.out")" -ge 2 ] && break
  sleep 0.05
done
token=$(sed -n 2p "$dir/backend.out" | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["access_token"])')
read -r session_reset weekly_reset < <(curl -sf -H "Authorization: Bearer $token" "http://127.0.0.1:$port/usage" |
  /usr/bin/python3 -c 'import json, sys; u = json.load(sys.stdin); print(u["session"]["resets_at"], u["weekly"]["resets_at"])')
account='{"email":"ada@example.com","name":"Ada","plan":{"id":"free","name":"Free"},"usage":{"session":{"pct_used":12.5,"resets_at":"'$session_reset'"},"weekly":{"pct_used":40.0,"resets_at":"'$weekly_reset'"}}}'
ask '{"cmd":"auth_status"}' '{"reply":"auth_status","ok":true,"value":null}'
ask '{"cmd":"google_sign_in"}' "{\"reply\":\"google_sign_in\",\"ok\":true,\"value\":$account}"
ask '{"cmd":"fetch_me"}' "{\"reply\":\"fetch_me\",\"ok\":true,\"value\":$account}"
if [ ! -f "$XDG_CONFIG_HOME/com.vandrel.kivo/tokens.json" ]; then
  echo "tokens.json was not written"
  failures=$((failures + 1))
fi
ask '{"cmd":"auth_logout"}' '{"event":"auth:signed-out","target":null,"payload":null}'
expect '{"reply":"auth_logout","ok":true,"value":null}'
ask '{"cmd":"fetch_me"}' '{"reply":"fetch_me","ok":false,"error":"Not signed in — sign in from Settings."}'
exec {ipc_in}>&-
wait "$ipc_pid" || true
ipc_pid=""

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  cat "$dir/ipc.err"
  exit 1
fi
echo "kivo-ipc sign-in: all checks passed"
