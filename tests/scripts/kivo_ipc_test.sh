#!/usr/bin/env bash
# Drives build/<preset>/kivo-ipc through standard input and checks its JSON lines.
set -euo pipefail
ipc="$1"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=desktop_session.sh
source "$here/desktop_session.sh"
session_folders

failures=0
expect_line() {  # expect_line <output> <line number> <expected text>
  local got
  got=$(sed -n "${2}p" <<<"$1")
  if [ "$got" != "$3" ]; then
    echo "line $2:"
    echo "  expected: $3"
    echo "  got:      $got"
    failures=$((failures + 1))
  fi
}

# The default settings and the exact missing-argument rejection.
out=$(printf '{"cmd":"get_config","args":{}}\n{"cmd":"agent_cancel","args":{}}\n' | "$ipc")
defaults='{"backend_url":"https://api.vandrel.com","website_url":"https://kivo.vandrel.com","agent":{"allowed_roots":[],"unrestricted_filesystem":true,"default_output_dir":null,"max_steps":25,"max_read_bytes":262144},"desktop":{"max_steps":30,"max_image_edge":1920},"browser":{"enabled":true,"port":8765,"token":"","max_steps":30},"meetings":{"auto_record":false,"poll_secs":3,"start_debounce_secs":6,"stop_debounce_secs":30},"hotkey":"ctrl+alt+space","record_hotkey":"ctrl+alt+r","target_language":"English","theme":"system","profile":{"name":"","role":"","field":"","organization":"","expertise":"","use_cases":[],"tone":"","language":""},"onboarded":false,"launch_at_startup":true}'
expect_line "$out" 1 "{\"reply\":\"get_config\",\"ok\":true,\"value\":$defaults}"
expect_line "$out" 2 '{"reply":"agent_cancel","ok":false,"error":"invalid args `runId` for command `agent_cancel`: command agent_cancel missing required key runId"}'

# Events, settings saved and read back, unknown names and bad lines, in order.
out=$(printf '%s\n' \
  '{"cmd":"set_config","args":{"config":{"theme":"dark","target_language":"German"}}}' \
  '{"cmd":"get_config"}' \
  '{"cmd":"get_configs","args":{}}' \
  'not json' \
  '{"cmd":"platform_info","args":{"x":1}}' | "$ipc" --linger 0.1)
expect_line "$out" 1 '{"event":"theme-changed","target":null,"payload":"dark"}'
expect_line "$out" 2 '{"reply":"set_config","ok":true,"value":null}'
if ! sed -n 3p <<<"$out" | grep -q '"target_language":"German"'; then
  echo "the saved settings were not read back"
  failures=$((failures + 1))
fi
expect_line "$out" 4 '{"reply":"get_configs","ok":false,"error":"Command get_configs not found"}'
expect_line "$out" 5 '{"reply":null,"ok":false,"error":"invalid request line: expected {\"cmd\": NAME, \"args\": {...}}"}'
expect_line "$out" 6 '{"reply":"platform_info","ok":true,"value":{"os":"linux","hotkey_in_app":true,"wayland":false}}'
if [ ! -f "$XDG_CONFIG_HOME/com.vandrel.kivo/config.json" ]; then
  echo "config.json was not written"
  failures=$((failures + 1))
fi

# An asynchronous command's reply is awaited after the end of input.
out=$(printf '{"cmd":"memory_delete","args":{}}\n' | "$ipc")
expect_line "$out" 1 '{"reply":"memory_delete","ok":false,"error":"invalid args `id` for command `memory_delete`: command memory_delete missing required key id"}'

# Settings saves cut short by kill -9: config.json stays whole and owner-only; what a kill leaves behind is an
# owner-only temporary file, and the next start removes it.
# An endless stream of saves.
saves() {
  /usr/bin/python3 -c '
import json, sys, itertools
for j in itertools.count():
    config = {"browser": {"token": "secret-%d" % j}, "target_language": "L%d" % j,
              "profile": {"expertise": "x" * 2000}}
    sys.stdout.write(json.dumps({"cmd": "set_config", "args": {"config": config}}) + "\n")
    sys.stdout.flush()' 2>/dev/null
}
# kill -STOP returns before a thread running on another core has stopped: each thread is waited for.
all_stopped() {  # all_stopped <pid>
  local stat line state
  for stat in /proc/"$1"/task/*/stat; do
    read -r line <"$stat" 2>/dev/null || return 1
    state=${line##*) }
    state=${state%% *}
    [ "$state" = T ] || return 1
  done
}
caught=0
for _ in $(seq 4); do
  "$ipc" < <(saves) >/dev/null 2>&1 &
  pid=$!
  # Once it has saved, stopped again and again until it is caught in the middle of a save, then killed there.
  for _ in $(seq 500); do grep -q '"secret-' "$config_dir/config.json" 2>/dev/null && break; sleep 0.01; done
  for _ in $(seq 5000); do
    kill -STOP "$pid"
    for _ in $(seq 1000); do all_stopped "$pid" && break; done
    if compgen -G "$config_dir/.config.json.tmp-*" >/dev/null; then caught=$((caught + 1)) && break; fi
    kill -CONT "$pid"
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if ! /usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$config_dir/config.json"; then
    echo "config.json is not whole after a kill"
    failures=$((failures + 1))
  fi
  sed -i 's/"secret-[0-9]*"/"before-the-kill"/' "$config_dir/config.json"
done
# Each start removed what the kill before it left: only the last kill's temporary file is there.
left=$(find "$config_dir" -maxdepth 1 -name '.config.json.tmp-*' | wc -l)
if [ "$caught" -eq 0 ] || [ "$left" -ne 1 ]; then
  echo "$caught of 4 kills landed inside a save; $left temporary files are left (expected 1)"
  failures=$((failures + 1))
fi
for file in "$config_dir"/.config.json.tmp-* "$config_dir/config.json"; do
  if [ "$(stat -c %a "$file")" != 600 ]; then
    echo "$file has mode $(stat -c %a "$file"), not 600"
    failures=$((failures + 1))
  fi
done
if [ "$(stat -c %a "$config_dir")" != 700 ]; then
  echo "the settings folder has mode $(stat -c %a "$config_dir"), not 700"
  failures=$((failures + 1))
fi
out=$(printf '{"cmd":"get_config"}\n' | "$ipc")
if [ -n "$(find "$config_dir" -maxdepth 1 -name '.config.json.tmp-*')" ]; then
  echo "temporary files remain after the next start: $(ls -A "$config_dir")"
  failures=$((failures + 1))
fi
if ! grep -q '"target_language":"L[0-9]*"' <<<"$out"; then
  echo "the settings saved before the last kill were not read back: $out"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "kivo-ipc: all checks passed"
