#!/usr/bin/env bash
# Starts kivo-fake-backend, points kivo-ipc at it with kivo_BACKEND_URL, and drives one kivo-ipc session
# request by request: google_sign_in completes through the fake browser, fetch_me then answers the account,
# auth_logout signs out again.
set -euo pipefail
ipc="$1"
fake_backend="$2"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=desktop_session.sh
source "$here/desktop_session.sh"
session_folders
run_fake_backend backend
export kivo_BACKEND_URL="http://127.0.0.1:$fake_port"
start_ipc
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
read -r session_reset weekly_reset < <(curl -sf -H "Authorization: Bearer $fake_token" "http://127.0.0.1:$fake_port/usage" |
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
end_ipc

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  cat "$work/ipc.err"
  exit 1
fi
echo "kivo-ipc sign-in: all checks passed"
