#!/usr/bin/env bash
# Drives build/<preset>/kivo-ipc through standard input and checks its JSON lines.
set -euo pipefail
ipc="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home/home" XDG_CONFIG_HOME="$home/config"
unset kivo_BACKEND_URL kivo_WEBSITE_URL kivo_HOTKEY kivo_RECORD_HOTKEY kivo_TARGET_LANGUAGE WAYLAND_DISPLAY || true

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

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "kivo-ipc: all checks passed"
