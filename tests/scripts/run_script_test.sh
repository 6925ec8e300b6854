#!/usr/bin/env bash
# scripts/run as a newcomer meets it, three times in one private home, on the real kivo (the build already
# done: `scripts/run --no-build`). Sign-in goes through the browser, which follows the redirects with curl and
# keeps the page it ends on. As root, the browser is a fake `chromium` that refuses to run without
# --no-sandbox, like Debian's, reached through the real xdg-open and the opener setting scripts/run gives kivo;
# as another user, it is a fake xdg-open.
#  - The first run has no display and no session bus: it starts an Xvfb (naming its display) and a session
#    bus with a keyring of kivo's own. kivo starts signed out; the sign-in page (whose address the run's
#    output names) ends on the website's page saying sign-in is done; onboarding is skipped; a request gets
#    the reply that no model is connected. Ctrl+C ends the run and everything it started.
#  - The second run, again without a session bus, has kivo_MODEL_URL, kivo_MODEL_NAME and kivo_MODEL_KEY
#    naming a scripted OpenAI-compatible server on loopback (a second kivo-fake-backend). kivo starts
#    signed in, with the first run's chat in its history. A scripts/run started meanwhile, after the main
#    window was closed, says that kivo was already running and that its window was shown, and the window
#    shows again with the message box holding the focus. A request typed there gets the server's tool calls
#    (a listing and a fact to remember), runs them and shows the server's answer. Ctrl+C.
#  - The third run has the session's bus (its tray, and another keyring: kivo starts signed out). After
#    signing in, both chats are in the history and the fact is in the memory. "Quit" in the tray ends
#    scripts/run with 0, and it leaves nothing running.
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
data="$XDG_DATA_HOME/com.vandrel.kivo"

# The browser.
mkdir -p "$work/bin" "$work/browser"
cat >"$work/visit" <<EOF
#!/bin/sh
visit="$work/browser/\$(date +%s%N)"
printf '%s\n' "\$@" >"\$visit.args"
for page; do :; done
curl -sS -L --max-time 30 -o "\$visit.html" -w '%{url_effective}' "\$page" >"\$visit.url" 2>"\$visit.err"
mv "\$visit.url" "\$visit.done"
EOF
chmod +x "$work/visit"
as_root=no
if [ "$(id -u)" = 0 ]; then
  as_root=yes
  cat >"$work/bin/chromium" <<EOF
#!/bin/sh
case " \$* " in
  *" --no-sandbox "*) exec "$work/visit" "\$@" ;;
  *) echo "Running as root without --no-sandbox is not supported." >&2; exit 1 ;;
esac
EOF
  chmod +x "$work/bin/chromium"
else
  ln -s "$work/visit" "$work/bin/xdg-open"
fi
export PATH="$work/bin:$PATH"

# start_run <name> [env arguments ...]: starts `scripts/run --no-build` under `env` with these arguments, in
# a process group of its own that the session's clean-up ends; its output goes to $work/<name>.log. Sets
# run_pid, kivo_pid and inspector_port. Ctrl+C works on it as in a terminal (a command started in the
# background of a script would ignore it).
start_run() {
  local name=$1
  shift
  inspector_port=$(free_port)
  env --default-signal=INT "$@" WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" KIVO_BUILD_DIR="$build" \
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

# The run's process group has no process left.
run_ended() {
  ! kill -0 -- "-$run_pid" 2>/dev/null
}

# Ends the run with "Quit" in the tray; scripts/run ends with 0 and leaves no process of its group.
quit_run() {
  kivo_pid=$run_pid
  quit_kivo
  [ "$kivo_status" = 0 ] || fail "after Quit scripts/run ended with $kivo_status"
  eventually run_ended || fail "processes of scripts/run outlived it: $(pgrep -g "$run_pid" -a)"
}

# Ends the run as Ctrl+C in its terminal does: SIGINT to its whole process group. Nothing of it is left.
interrupt_run() {
  kill -INT -- "-$run_pid"
  local status=0
  wait "$run_pid" || status=$?
  [ "$status" = 130 ] || fail "after Ctrl+C scripts/run ended with $status"
  eventually run_ended || fail "processes of scripts/run outlived it: $(pgrep -g "$run_pid" -a)"
}

visits() {
  find "$work/browser" -name '*.done' | wc -l
}

screen_is() {
  page_until main "return document.querySelector('[data-screen]')?.dataset.screen === '$1';" >/dev/null
}

# sign_in <run name>: signs in with the sign-in screen's button; the browser visit ends on the website's
# result page. The run's output names the page the browser was given.
sign_in() {
  local before
  before=$(visits)
  screen_is signin || fail "kivo did not start signed out"
  page main '[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Continue with Google")).click(); return true;' \
    >/dev/null || fail "no sign-in button"
  eventually eval '[ "$(visits)" -gt "$before" ]' || fail "the browser was not opened"
  local visit opened
  visit=$(ls -t "$work"/browser/*.done | head -n1)
  visit=${visit%.done}
  [ "$(cat "$visit.done")" = "$url/auth/success" ] ||
    fail "the browser ended on $(cat "$visit.done"), not on the website's result page: $(cat "$visit.err")"
  grep -q "You are signed in" "$visit.html" || fail "the result page does not say sign-in is done: $(cat "$visit.html")"
  opened=$(tail -n1 "$visit.args")
  grep -qF "[backend] opening the sign-in page in the browser: $opened" "$work/$1.log" ||
    fail "the run's output does not name the sign-in page $opened: $(cat "$work/$1.log")"
  if [ "$as_root" = yes ]; then
    grep -qxF -- "--user-data-dir=$data/browser/profile" "$visit.args" ||
      fail "as root the browser did not run with kivo's profile: $(cat "$visit.args")"
  fi
  page_until main 'const s = document.querySelector("[data-screen]")?.dataset.screen; return s === "home" || s === "onboarding";' \
    >/dev/null || fail "kivo did not sign in: $(page main 'return document.body.textContent;')"
}

json_text() {
  printf '%s' "$1" | /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.stdin.read()))'
}

# ask_at_once <text>: right after the main window was opened again, the request typed without a click goes
# into the message box; Enter sends it.
ask_at_once() {
  page_until main 'return document.querySelector("[data-screen]")?.dataset.screen === "home" &&
    !document.querySelector("[data-testid=splash]") && document.hasFocus() &&
    document.activeElement === document.querySelector("textarea[aria-label=Message]");' >/dev/null ||
    fail "the message box does not have the focus: $(page main 'return [document.hasFocus(), document.activeElement?.outerHTML.slice(0, 120)];')"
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

# in_history <title>: the sidebar's history lists a chat with this title.
in_history() {
  page_until main "const h = document.querySelector('[aria-label=Chats]');
    return !!h && h.textContent.includes($(json_text "$1"));" >/dev/null ||
    fail "the history does not list \"$1\": $(page main 'return document.querySelector("[aria-label=Chats]")?.textContent ?? null;')"
}

# The run has ended and its transcript has settled (before a picture).
settled() {
  page_until main 'return !document.querySelector("[aria-label=\"Steer this run\"]") &&
    !document.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity);' \
    >/dev/null || true
}

first_request="What can you do?"
request="What is in my Reports folder?"

# --- the first run: no display, no session bus, a first sign-in ------------------------------------------
start_run first -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS
eventually grep -q '^\[run\] no display' "$work/first.log" || fail "the first run did not say it started an Xvfb"
own_display=$(sed -n 's/^\[run\] no display.*DISPLAY=\(:[0-9]*\).*/\1/p' "$work/first.log")
[ -n "$own_display" ] && [ "$own_display" != "$DISPLAY" ] || fail "no display name in: $(cat "$work/first.log")"
DISPLAY=$own_display eventually find_main_window || fail "kivo's main window is not on the display $own_display"
grep -q "^\[run\] local backend at $url; no model" "$work/first.log" || fail "no local backend at $url: $(cat "$work/first.log")"
grep -q "^\[run\] no session bus: kivo has one of its own" "$work/first.log" ||
  fail "the first run did not give kivo a session bus: $(cat "$work/first.log")"
if [ "$as_root" = yes ]; then
  grep -q "^\[run\] as root, the sign-in page opens in Chromium without its sandbox" "$work/first.log" ||
    fail "the first run did not set up the browser for root: $(cat "$work/first.log")"
fi
sign_in first
screen_is onboarding || fail "a first sign-in did not lead to onboarding"
page main '[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Skip for now")).click(); return true;' \
  >/dev/null
page_until main "$home_ready" >/dev/null || fail "onboarding did not end"
grep -q "\"backend_url\": \"$url\"" "$config_dir/config.json" || fail "the settings hold another backend: $(cat "$config_dir/config.json")"
page main "await window.__KIVO__.invoke('spawn_agent', {prompt: $(json_text "$first_request"), attachment: null, officeApp: null});
  return true;" >/dev/null || fail "the first request was not taken"
shows "No model is connected"
in_history "$first_request"
interrupt_run  # which also finds that the first run's Xvfb, bus and keyring have ended with it

# --- the second run: still signed in; a model server on loopback ------------------------------------------
folder="$HOME/Reports"
mkdir -p "$folder/archive"
printf 'first quarter\n' >"$folder/q1-summary.txt"
printf 'second quarter\n' >"$folder/q2-summary.txt"
answer="Your Reports folder holds q1-summary.txt, q2-summary.txt and an archive folder."
fact="Keeps quarterly summaries in ~/Reports."
/usr/bin/python3 - "$work/model.json" "$folder" "$answer" "$fact" <<'PY'
import json, sys
path, folder, answer, fact = sys.argv[1:]
calls = [{"id": "call_list_1", "type": "function",
          "function": {"name": "list_dir", "arguments": json.dumps({"path": folder})}},
         {"id": "call_memory_1", "type": "function",
          "function": {"name": "save_memory", "arguments": json.dumps({"content": fact})}}]
json.dump([{"message": {"role": "assistant", "content": None, "tool_calls": calls}}, {"text": answer}],
          open(path, "w"))
PY
# The model server, with the token it issued as the key it takes.
run_fake_backend model --script "$work/model.json"
model_port=$fake_port
model_key=$fake_token

start_run second -u DBUS_SESSION_BUS_ADDRESS kivo_MODEL_URL="http://127.0.0.1:$model_port/v1" \
  kivo_MODEL_NAME=test-model kivo_MODEL_KEY="$model_key"
eventually grep -q "^\[run\] local backend at $url; model calls go to http://127.0.0.1:$model_port/v1 (test-model)" \
  "$work/second.log" || fail "the second run does not forward to the model server: $(cat "$work/second.log")"
grep -q 'no display\|note:' "$work/second.log" && fail "unexpected: $(cat "$work/second.log")"
grep -q -- "$model_key" "$work/second.log" && fail "scripts/run printed the key"
[ -z "$(pgrep -f -- "$model_key")" ] || fail "the key is on a command line"
page_until main "$home_ready" >/dev/null || fail "the second run did not start signed in: $(page main 'return document.body.textContent;')"
in_history "$first_request"

# Another scripts/run while this one runs, its main window closed: the window shows again.
wait_for_main_window
xdotool windowactivate --sync "$main_window" key alt+F4
eventually eval '! find_main_window' || fail "the main window did not close"
env -u DBUS_SESSION_BUS_ADDRESS KIVO_BUILD_DIR="$build" "$root/scripts/run" --no-build >"$work/again.out" 2>&1 ||
  fail "a second scripts/run failed: $(cat "$work/again.out")"
[ "$(cat "$work/again.out")" = "[run] kivo was already running: its window was shown" ] ||
  fail "a second scripts/run said: $(cat "$work/again.out")"
wait_for_main_window

ask_at_once "$request"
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
interrupt_run

# --- the third run: the session's bus and keyring; Quit in the tray -----------------------------------------
start_run third
grep -q 'no session bus' "$work/third.log" && fail "unexpected: $(cat "$work/third.log")"
sign_in third
page_until main "$home_ready" >/dev/null || fail "the third run did not reach the home screen"
in_history "$first_request"
in_history "$request"
page_until main "return (await window.__KIVO__.invoke('memory_list')).some((m) => m.content === $(json_text "$fact"));" \
  >/dev/null || fail "the memory lost the fact: $(page main 'return await window.__KIVO__.invoke("memory_list");')"
wait_for_main_window
settled
screenshot "$main_window" "$shots/run-history.png"
quit_run
echo "scripts/run test passed; screenshots in $shots"
