#!/usr/bin/env bash
# Drives the meeting commands of build/<preset>/kivo-ipc through standard input and checks its JSON lines;
# transcription and minutes go to kivo-fake-backend with scripted model replies.
set -euo pipefail
ipc="$1"
fake_backend="$2"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=desktop_session.sh
source "$here/desktop_session.sh"
session_folders
recordings="$XDG_DATA_HOME/com.vandrel.kivo/recordings"
not_implemented='meeting recording is not implemented on this platform yet (Windows lands with the WASAPI capture backend)'

failures=0
record_failure() {
  echo "$1"
  failures=$((failures + 1))
}
expect_line() {  # expect_line <output> <line number> <expected text>
  local got
  got=$(sed -n "${2}p" <<<"$1")
  if [ "$got" != "$3" ]; then
    record_failure "line $2:
  expected: $3
  got:      $got"
  fi
}
expect_has() {  # expect_has <output> <expected line somewhere>
  grep -qxF -- "$2" <<<"$1" || record_failure "missing line: $2
in:
$1"
}

# The toggle fails to start on this host: a notification, an empty meeting folder, still idle.
out=$(printf '%s\n' \
  '{"cmd":"record_toggle"}' \
  '{"cmd":"meeting_status"}' \
  '{"cmd":"meeting_list"}' \
  '{"cmd":"meeting_stop"}' \
  '{"cmd":"meeting_start"}' | "$ipc")
expect_line "$out" 1 "{\"notification\":\"kivo — could not start recording\",\"body\":\"$not_implemented\"}"
expect_line "$out" 2 '{"reply":"record_toggle","ok":true,"value":null}'
expect_line "$out" 3 '{"reply":"meeting_status","ok":true,"value":null}'
expect_line "$out" 4 '{"reply":"meeting_list","ok":true,"value":[]}'
expect_line "$out" 5 '{"reply":"meeting_stop","ok":false,"error":"no recording in progress"}'
expect_line "$out" 6 "{\"reply\":\"meeting_start\",\"ok\":false,\"error\":\"$not_implemented\"}"

# One folder per second that saw a start, each empty and named by that second.
mapfile -t ids < <(ls "$recordings")
if [ "${#ids[@]}" -lt 1 ] || [ "${#ids[@]}" -gt 2 ]; then record_failure "expected one or two meeting folders, got: ${ids[*]-}"; fi
for id in "${ids[@]}"; do
  [[ "$id" =~ ^[0-9]{8}-[0-9]{6}$ ]] || record_failure "unexpected meeting folder name: $id"
  [ -z "$(ls -A "$recordings/$id")" ] || record_failure "the meeting folder $id is not empty"
done
id="${ids[0]}"

# The folder the toggle left is a meeting to the commands that take an id, though it is not listed.
printf '{"id":"%s","title":"Standup","started_epoch":1700000000,"duration_secs":5,"has_minutes":true}' "$id" \
  >"$work/meta.json"
out=$(printf '%s\n' \
  "{\"cmd\":\"meeting_read\",\"args\":{\"id\":\"$id\"}}" \
  "{\"cmd\":\"meeting_reveal\",\"args\":{\"id\":\"$id\"}}" \
  '{"cmd":"meeting_read","args":{"id":"../config"}}' \
  '{"cmd":"meeting_reveal","args":{"id":"19990101-000000"}}' \
  '{"cmd":"meeting_read","args":{}}' \
  '{"cmd":"meeting_delete","args":{"id":7}}' | "$ipc")
expect_line "$out" 1 '{"reply":"meeting_read","ok":true,"value":{"transcript":null,"minutes":null}}'
expect_line "$out" 2 '{"reply":"meeting_reveal","ok":true,"value":null}'
expect_line "$out" 3 '{"reply":"meeting_read","ok":false,"error":"invalid meeting id"}'
expect_line "$out" 4 '{"reply":"meeting_reveal","ok":false,"error":"no such meeting: 19990101-000000"}'
expect_line "$out" 5 '{"reply":"meeting_read","ok":false,"error":"invalid args `id` for command `meeting_read`: command meeting_read missing required key id"}'
expect_line "$out" 6 '{"reply":"meeting_delete","ok":false,"error":"invalid args `id` for command `meeting_delete`: invalid type: integer `7`, expected a string"}'

# Transcription and minutes need what the folder does not have yet.
out=$(printf '%s\n' "{\"cmd\":\"meeting_transcribe\",\"args\":{\"id\":\"$id\"}}" | "$ipc")
expect_line "$out" 1 '{"reply":"meeting_transcribe","ok":false,"error":"this meeting has no merged recording.wav"}'
out=$(printf '%s\n' "{\"cmd\":\"meeting_minutes\",\"args\":{\"id\":\"$id\"}}" | "$ipc")
expect_line "$out" 1 '{"reply":"meeting_minutes","ok":false,"error":"transcribe this meeting before generating minutes"}'

# With a meta.json and a transcript it is listed, with its flags taken from the folder, and read.
cp "$work/meta.json" "$recordings/$id/meta.json"
printf 'hello' >"$recordings/$id/transcript.txt"
out=$(printf '%s\n' \
  '{"cmd":"meeting_list"}' \
  "{\"cmd\":\"meeting_read\",\"args\":{\"id\":\"$id\"}}" \
  "{\"cmd\":\"meeting_delete\",\"args\":{\"id\":\"$id\"}}" \
  "{\"cmd\":\"meeting_delete\",\"args\":{\"id\":\"$id\"}}" \
  '{"cmd":"meeting_list"}' | "$ipc")
expect_line "$out" 1 "{\"reply\":\"meeting_list\",\"ok\":true,\"value\":[{\"id\":\"$id\",\"title\":\"Standup\",\"started_epoch\":1700000000,\"duration_secs\":5,\"platform\":null,\"auto\":false,\"has_recording\":false,\"has_transcript\":true,\"has_minutes\":false}]}"
expect_line "$out" 2 '{"reply":"meeting_read","ok":true,"value":{"transcript":"hello","minutes":null}}'
expect_line "$out" 3 '{"reply":"meeting_delete","ok":true,"value":null}'
expect_line "$out" 4 "{\"reply\":\"meeting_delete\",\"ok\":false,\"error\":\"no such meeting: $id\"}"
[ ! -e "$recordings/$id" ] || record_failure "meeting_delete left $recordings/$id"
expect_line "$out" 5 '{"reply":"meeting_list","ok":true,"value":[]}'

# A meeting with a recording, transcribed and summarised through kivo-fake-backend: the WAV goes up as a
# multipart form, the transcript and the streamed minutes (one byte per chunk, so every character of
# several bytes arrives split) are stored; a transcription that fails afterwards leaves both files.
id=20240301-100000
mkdir -p "$recordings/$id"
printf 'RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00data\x08\x00\x00\x00\x00\x00\xff\x7f\x01\x80\x00\x00' \
  >"$recordings/$id/recording.wav"
printf '{"id":"%s","title":"Planning","started_epoch":1709287200,"duration_secs":60}' "$id" \
  >"$recordings/$id/meta.json"
cat >"$work/model.json" <<'JSON'
[
  {"endpoint": "transcription", "text": "Åsa: we ship on Friday."},
  {"stream": ["## Summary\n", "Åsa ships — Friday ✓"], "split": 1}
]
JSON
run_fake_backend backend --script "$work/model.json"

# A settings folder of its own, so that no earlier session's config.json can name another backend.
XDG_CONFIG_HOME="$work/config-backend" kivo_BACKEND_URL="http://127.0.0.1:$fake_port" start_ipc
# ask <request> <reply name>: sends one request and prints the line of its reply.
ask() {
  local line=""
  printf '%s\n' "$1" >&"$ipc_in"
  while read -r -t 30 line <&"$ipc_out"; do
    case "$line" in *"\"reply\":\"$2\""*)
      printf '%s\n' "$line"
      return 0
      ;;
    esac
  done
  printf 'no reply to %s\n' "$2"
}

ipc_sign_in || record_failure "the sign-in failed: $(cat "$work/sign_in.out")"
out=$(ask "{\"cmd\":\"meeting_transcribe\",\"args\":{\"id\":\"$id\"}}" meeting_transcribe)
expect_line "$out" 1 '{"reply":"meeting_transcribe","ok":true,"value":"Åsa: we ship on Friday."}'
[ "$(cat "$recordings/$id/transcript.txt")" = 'Åsa: we ship on Friday.' ] || record_failure "transcript.txt holds: $(cat "$recordings/$id/transcript.txt")"
out=$(ask "{\"cmd\":\"meeting_minutes\",\"args\":{\"id\":\"$id\"}}" meeting_minutes)
expect_line "$out" 1 '{"reply":"meeting_minutes","ok":true,"value":"## Summary\nÅsa ships — Friday ✓"}'
[ "$(cat "$recordings/$id/minutes.md")" = $'## Summary\nÅsa ships — Friday ✓' ] || record_failure "minutes.md holds: $(cat "$recordings/$id/minutes.md")"
# The script is used up: the backend answers 500.
out=$(ask "{\"cmd\":\"meeting_transcribe\",\"args\":{\"id\":\"$id\"}}" meeting_transcribe)
expect_line "$out" 1 '{"reply":"meeting_transcribe","ok":false,"error":"Backend error (500 Internal Server Error): fake backend: no scripted reply for /v1/audio/transcriptions"}'
out=$(ask '{"cmd":"meeting_list"}' meeting_list)
expect_line "$out" 1 "{\"reply\":\"meeting_list\",\"ok\":true,\"value\":[{\"id\":\"$id\",\"title\":\"Planning\",\"started_epoch\":1709287200,\"duration_secs\":60,\"platform\":null,\"auto\":false,\"has_recording\":true,\"has_transcript\":true,\"has_minutes\":true}]}"
out=$(ask "{\"cmd\":\"meeting_read\",\"args\":{\"id\":\"$id\"}}" meeting_read)
expect_line "$out" 1 '{"reply":"meeting_read","ok":true,"value":{"transcript":"Åsa: we ship on Friday.","minutes":"## Summary\nÅsa ships — Friday ✓"}}'
end_ipc

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  echo "--- kivo-ipc stderr"
  cat "$work/ipc.err" 2>/dev/null || true
  exit 1
fi
echo "kivo-ipc meetings: all checks passed"
