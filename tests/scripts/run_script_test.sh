#!/usr/bin/env bash
# scripts/run as a newcomer meets it, three times in one private home, on the real kivo (the build already
# done: `scripts/run --no-build`). Sign-in goes through the browser, played by a fake xdg-open that follows
# the redirects with curl and keeps the page it ends on.
#  - The first run has no display: it starts an Xvfb of its own and says so with the display's name. kivo
#    starts signed out, signs in (the browser ends on the website's page saying sign-in is done) and skips
#    onboarding.
#  - The second run finds its local backend at the address that the first run left in the settings file,
#    signs in again, and a request typed into the main window gets the reply that no model is connected.
#  - The third run, with kivo_MODEL_URL, kivo_MODEL_NAME and kivo_MODEL_KEY naming a scripted
#    OpenAI-compatible server on loopback (a second kivo-fake-backend), gets that server's tool call for
#    the same request, runs it, and shows the server's answer.
# Each run ends with "Quit" in the tray, and scripts/run then leaves nothing running.
# Usage: run_script_test.sh <source folder> <build folder> <screenshot folder> <embedded web UI folder | placeholder>
set -euo pipefail

root=$(realpath "$1")
build=$(realpath "$2")
shots=$3
kivo="$build/kivo"
fake_backend="$build/kivo-fake-backend"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=desktop_session.sh
source "$here/desktop_session.sh"
session_bus_or_exec "$0" "$@"

require_web_ui "$4"
session_start
start_keyring
unset kivo_MODEL_URL kivo_MODEL_NAME kivo_MODEL_KEY KIVO_UPSTREAM_API_KEY
# The local backend's port stays free between the runs: one below the range the system hands out for port 0.
export kivo_LOCAL_BACKEND_PORT
kivo_LOCAL_BACKEND_PORT=$(/usr/bin/python3 -c '
import random, socket
for _ in range(100):
    port = random.randrange(20000, 32000)
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
    print(port)
    break')
url="http://127.0.0.1:$kivo_LOCAL_BACKEND_PORT"

# The browser.
mkdir -p "$work/bin" "$work/browser"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
visit="$work/browser/\$(date +%s%N)"
curl -sS -L --max-time 30 -o "\$visit.html" -w '%{url_effective}' "\$1" >"\$visit.url" 2>"\$visit.err"
mv "\$visit.url" "\$visit.done"
EOF
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# start_run <name> [VAR=value ...]: starts `scripts/run --no-build` with these variables, in a process group
# of its own that the session's clean-up ends; its output goes to $work/<name>.log. Sets run_pid, kivo_pid
# and inspector_port.
start_run() {
  local name=$1
  shift
  inspector_port=$(free_port)
  env "$@" WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" KIVO_BUILD_DIR="$build" \
    setsid "$root/scripts/run" --no-build >"$work/$name.log" 2>&1 &
  run_pid=$!
  pids+=("-$run_pid")
  eventually kivo_started || fail "scripts/run did not start kivo"
}
kivo_started() {
  kivo_pid=$(pgrep -P "$run_pid" -x kivo) && return 0
  kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended before it started kivo"
  return 1
}

# Ends the run with "Quit" in the tray; scripts/run ends with 0 and leaves no process of its group.
quit_run() {
  kivo_pid=$run_pid
  quit_kivo
  [ "$kivo_status" = 0 ] || fail "after Quit scripts/run ended with $kivo_status"
  eventually eval '! kill -0 -- "-$run_pid" 2>/dev/null' || fail "processes of scripts/run outlived it: $(pgrep -g "$run_pid" -a)"
}

visits() {
  find "$work/browser" -name '*.done' | wc -l
}

# Signs in with the sign-in screen's button; the browser visit ends on the website's result page.
sign_in() {
  local before
  before=$(visits)
  page_until main 'return document.querySelector("[data-screen]")?.dataset.screen === "signin";' >/dev/null ||
    fail "kivo did not start signed out"
  page main '[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Continue with Google")).click(); return true;' \
    >/dev/null || fail "no sign-in button"
  eventually eval '[ "$(visits)" -gt "$before" ]' || fail "the browser was not opened"
  local visit
  visit=$(ls -t "$work"/browser/*.done | head -n1)
  visit=${visit%.done}
  [ "$(cat "$visit.done")" = "$url/auth/success" ] ||
    fail "the browser ended on $(cat "$visit.done"), not on the website's result page: $(cat "$visit.err")"
  grep -q "You are signed in" "$visit.html" || fail "the result page does not say sign-in is done: $(cat "$visit.html")"
  page_until main 'const s = document.querySelector("[data-screen]")?.dataset.screen; return s === "home" || s === "onboarding";' \
    >/dev/null || fail "kivo did not sign in: $(page main 'return document.body.textContent;')"
}

home_ready='return document.querySelector("[data-screen]")?.dataset.screen === "home" &&
  !document.querySelector("[data-testid=splash]") && !!document.querySelector("textarea[aria-label=Message]");'

json_text() {
  printf '%s' "$1" | /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.stdin.read()))'
}

# ask <text>: types the request into the main window's message box and sends it with Enter.
ask() {
  wait_for_main_window
  page_until main "$home_ready" >/dev/null || fail "the main window did not reach the home screen"
  click 'document.querySelector("textarea[aria-label=Message]")' \
    'return document.activeElement === document.querySelector("textarea[aria-label=Message]");'
  xdotool type --delay 20 "$1"
  page_until main "return document.querySelector('textarea[aria-label=Message]').value === $(json_text "$1");" >/dev/null ||
    fail "the typed request did not reach the message box"
  xdotool key Return
}

# shows <text>: the run's transcript comes to show the text.
shows() {
  page_until main "const t = document.querySelector('[data-testid=run-transcript]');
    return !!t && t.textContent.includes($(json_text "$1"));" >/dev/null ||
    fail "the window does not show \"$1\": $(page main 'return document.querySelector("[data-testid=run-transcript]")?.textContent ?? document.body.textContent;')"
}

# The run has ended and its transcript has settled (before a picture).
settled() {
  page_until main 'return !document.querySelector("[aria-label=\"Steer this run\"]") &&
    !document.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity);' \
    >/dev/null || true
}

request="What is in my Reports folder?"

# --- the first run: no display, a first sign-in -------------------------------------------------------------
start_run first -u DISPLAY
eventually grep -q '^\[run\] no display' "$work/first.log" || fail "the first run did not say it started an Xvfb"
own_display=$(sed -n 's/^\[run\] no display.*DISPLAY=\(:[0-9]*\).*/\1/p' "$work/first.log")
[ -n "$own_display" ] && [ "$own_display" != "$DISPLAY" ] || fail "no display name in: $(cat "$work/first.log")"
DISPLAY=$own_display eventually find_main_window || fail "kivo's main window is not on the display $own_display"
grep -q "^\[run\] local backend at $url; no model" "$work/first.log" || fail "no local backend at $url: $(cat "$work/first.log")"
sign_in
page_until main 'return document.querySelector("[data-screen]")?.dataset.screen === "onboarding";' >/dev/null ||
  fail "a first sign-in did not lead to onboarding"
page main '[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Skip for now")).click(); return true;' \
  >/dev/null
page_until main 'return document.querySelector("[data-screen]")?.dataset.screen === "home";' >/dev/null ||
  fail "onboarding did not end"
grep -q "\"backend_url\": \"$url\"" "$config_dir/config.json" || fail "the settings hold another backend: $(cat "$config_dir/config.json")"
quit_run  # which also finds that the first run's Xvfb has ended with it

# --- the second run: the same backend address, no model ----------------------------------------------------
folder="$HOME/Reports"
mkdir -p "$folder/archive"
printf 'first quarter\n' >"$folder/q1-summary.txt"
printf 'second quarter\n' >"$folder/q2-summary.txt"

start_run second
eventually grep -q "^\[run\] local backend at $url" "$work/second.log" || fail "the second run has no backend at $url"
grep -q 'no display\|note:' "$work/second.log" && fail "unexpected: $(cat "$work/second.log")"
sign_in
ask "$request"
shows "No model is connected"
settled
screenshot "$main_window" "$shots/run-no-model.png"
quit_run

# --- the third run: a model server on loopback --------------------------------------------------------------
answer="Your Reports folder holds q1-summary.txt, q2-summary.txt and an archive folder."
/usr/bin/python3 - "$work/model.json" "$folder" "$answer" <<'PY'
import json, sys
path, folder, answer = sys.argv[1:]
call = {"id": "call_list_1", "type": "function",
        "function": {"name": "list_dir", "arguments": json.dumps({"path": folder})}}
json.dump([{"message": {"role": "assistant", "content": None, "tool_calls": [call]}}, {"text": answer}],
          open(path, "w"))
PY
# The model server, with the token it issued as the key it takes.
"$fake_backend" --script "$work/model.json" >"$work/model.out" 2>"$work/model.err" &
pids+=($!)
eventually lines_at_least "$work/model.out" 2 || fail "the model server did not start"
model_port=$(sed -n 1p "$work/model.out")
model_key=$(sed -n 2p "$work/model.out" | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["access_token"])')

start_run third kivo_MODEL_URL="http://127.0.0.1:$model_port/v1" kivo_MODEL_NAME=test-model \
  kivo_MODEL_KEY="$model_key"
eventually grep -q "^\[run\] local backend at $url; model calls go to http://127.0.0.1:$model_port/v1 (test-model)" \
  "$work/third.log" || fail "the third run does not forward to the model server: $(cat "$work/third.log")"
grep -q -- "$model_key" "$work/third.log" && fail "scripts/run printed the key"
[ -z "$(pgrep -f -- "$model_key")" ] || fail "the key is on a command line"
sign_in
ask "$request"
shows "$answer"
settled
screenshot "$main_window" "$shots/run-model-server.png"

# The tool call ran: the transcript that kivo stored holds its result, the listing.
page_until main 'for (const c of await window.__KIVO__.invoke("list_conversations")) {
    const full = await window.__KIVO__.invoke("load_conversation", {id: c.id});
    if ((full.transcript ?? []).some((e) => e.type === "tool_result" && e.id === "call_list_1" && e.ok &&
        e.summary.includes("q1-summary.txt") && e.summary.includes("archive"))) return true;
  }
  return false;' >/dev/null ||
  fail "no stored transcript holds the listing: $(page main 'const list = await window.__KIVO__.invoke("list_conversations");
    return list.length ? await window.__KIVO__.invoke("load_conversation", {id: list[0].id}) : list;')"
quit_run
echo "scripts/run test passed; screenshots in $shots"
