#!/usr/bin/env bash
# The update gate on the real kivo under Xvfb, in the build whose updater tests can point elsewhere
# (kivo-test-updater; signed in to kivo-fake-backend, whose /version/latest offers 1.0.1, signed with a key
# pair made here by the minisign program that kivo is pointed at through KIVO_TEST_UPDATER_PUBKEY; the
# installer is served over loopback by a small server that holds back its last piece until the test lets
# it go):
#  - start-up removed the leftover installers in the temporary folder and in kivo's installer folder (under
#    the cache folder), and nothing else;
#  - the main window shows "Update required" for v1.0.1;
#  - the pointer clicks "Update to v1.0.1": the progress bar climbs with the download;
#  - once the download ends, kivo verifies it, starts the installer (a script that records its arguments)
#    from its installer folder, owner-only, and ends with status 0.
# Screenshots of the gate and of the progress go to the screenshot folder.
# Usage: update_gate_test.sh <kivo-test-updater> <kivo-fake-backend> <screenshot folder> <embedded web UI folder | placeholder>
set -euo pipefail

kivo=$(realpath "$1")
fake_backend=$(realpath "$2")
shots=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=desktop_session.sh
source "$here/desktop_session.sh"
session_bus_or_exec "$0" "$@"

require_web_ui "$4"
session_start

# --- the release: a signed installer on a download server ---------------------------------------------------
mkdir -p "$work/keys" "$work/downloads" "$work/tmp"
minisign -G -W -f -p "$work/keys/test.pub" -s "$work/keys/test.sec" >/dev/null
installer="$work/downloads/kivo-installer"
{
  printf '#!/bin/sh\n{ printf "%%s\\n" "$0" "$@"; } >"%s/installer.part" && mv "%s/installer.part" "%s/installer-ran"\n' \
    "$work" "$work" "$work"
  printf '# padding that makes the test installer arrive in several pieces\n%.0s' $(seq 4000)
} >"$installer"
minisign -S -s "$work/keys/test.sec" -m "$installer" -x "$work/downloads/kivo-installer.minisig" \
  -t "kivo 1.0.1 for linux-x86_64" >/dev/null

# Serves the installer in eight pieces, the last one only once "$work/release-download" exists.
/usr/bin/python3 - "$installer" "$work" >"$work/downloads.out" 2>"$work/downloads.err" <<'PY' &
import http.server, os, sys, time
path, work = sys.argv[1:]
body = open(path, "rb").read()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/kivo-installer":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        piece = (len(body) + 7) // 8
        for start in range(0, len(body), piece):
            if start + piece >= len(body):
                for _ in range(600):
                    if os.path.exists(os.path.join(work, "release-download")):
                        break
                    time.sleep(0.1)
            self.wfile.write(body[start:start + piece])
            self.wfile.flush()
            time.sleep(0.2)  # apart enough for the page to show each step, even under load
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
pids+=($!)
eventually grep -q . "$work/downloads.out" || fail "the download server did not start"
download_port=$(head -n1 "$work/downloads.out")

/usr/bin/python3 - "$work/release.json" "http://127.0.0.1:$download_port/kivo-installer" \
  "$(base64 -w0 "$work/downloads/kivo-installer.minisig")" <<'PY'
import json, sys
path, url, signature = sys.argv[1:]
json.dump({"version": "v1.0.1", "notes": "Faster and kinder.", "pub_date": "2030-01-02T03:04:05Z",
           "platforms": {"linux-x86_64": {"url": url, "signature": signature}}}, open(path, "w"))
PY
echo '[]' >"$work/model.json"
start_fake_backend "$work/model.json" --release "$work/release.json"
write_config

# Left in the temporary folder by an earlier update, and things that are no installers of kivo.
touch "$work/tmp/kivo-0.9.0-installer-Xy12Ab" "$work/tmp/kivo-notes.txt" "$work/tmp/other-installer"
mkdir "$work/tmp/kivo-1-installer-folder"
installers="$XDG_CACHE_HOME/com.vandrel.kivo/installers"
mkdir -p "$installers"
touch "$installers/kivo-0.9.5-installer-Qw34Er"

# --- kivo ----------------------------------------------------------------------------------------------------
export TMPDIR="$work/tmp" KIVO_TEST_UPDATER_PUBKEY="$(base64 -w0 "$work/keys/test.pub")" KIVO_TEST_UPDATER_ALLOW_HTTP=1
start_kivo kivo
wait_for_main_window
gate='return document.querySelector("[data-screen]")?.dataset.screen === "update" &&
  document.body.innerText.includes("Update required") && document.body.innerText.includes("v1.0.1") &&
  !document.querySelector("[data-testid=splash]");'
# Under a heavy load the page can take long to come: up to two minutes.
page_until main "$gate" >/dev/null || page_until main "$gate" >/dev/null ||
  fail "the main window did not show the update gate: $(page main 'return document.body.innerText;')"
check_embedded_ui

[ ! -e "$work/tmp/kivo-0.9.0-installer-Xy12Ab" ] || fail "the leftover installer was not removed at start"
[ ! -e "$installers/kivo-0.9.5-installer-Qw34Er" ] ||
  fail "the leftover installer in the installer folder was not removed at start"
for kept in kivo-notes.txt other-installer kivo-1-installer-folder; do
  [ -e "$work/tmp/$kept" ] || fail "start-up removed $kept, which is no leftover installer"
done

page main 'window.progressSeen = [];
  new MutationObserver(() => {
    const bar = document.querySelector("[role=progressbar]");
    if (bar) window.progressSeen.push(Number(bar.getAttribute("aria-valuenow")));
  }).observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ["aria-valuenow"]});
  return true;' >/dev/null || fail "cannot watch the progress bar"
page_until main 'return !document.getAnimations().some((a) => a.playState === "running");' >/dev/null || true
screenshot "$main_window" "$shots/update-gate.png"

click '[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Update to v1.0.1")' \
  'return !!document.querySelector("[role=progressbar]");'
# Seven of eight pieces are in: the bar stands at 88 %.
page_until main 'return Number(document.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow")) >= 85 &&
  document.body.innerText.includes("Downloading…");' >/dev/null ||
  fail "the progress bar did not climb: $(page main 'return window.progressSeen;')"
sleep 0.3  # the bar's width follows in 0.2 s
screenshot "$main_window" "$shots/update-progress.png"
seen=$(page main 'return window.progressSeen;')
/usr/bin/python3 - "$seen" <<'PY' || fail "the progress went backwards or did not climb step by step: $seen"
import json, sys
seen = json.loads(sys.argv[1])
steps = sorted(set(seen))
assert seen == sorted(seen), seen
assert len([v for v in steps if 0 < v < 85]) >= 3, steps
PY
[ ! -e "$work/installer-ran" ] || fail "the installer ran before its download was complete"

# --- the end of the download: verified, installer started, kivo ends ---------------------------------------
touch "$work/release-download"
eventually test -e "$work/installer-ran" || fail "kivo did not start the installer"
eventually eval '! kill -0 "$kivo_pid" 2>/dev/null' || fail "kivo did not end after starting the installer"
kivo_status=0
wait "$kivo_pid" || kivo_status=$?
[ "$kivo_status" = 0 ] || fail "kivo ended with $kivo_status after starting the installer"
mapfile -t ran <"$work/installer-ran"
case "${ran[0]}" in
  "$installers/kivo-1.0.1-installer-"*) ;;
  *) fail "the installer ran from ${ran[0]}, not from the installer folder $installers" ;;
esac
[ "$(stat -c %a "$installers")" = 700 ] || fail "the installer folder is $(stat -c %a "$installers"), not 700"
cmp -s "${ran[0]}" "$installer" || fail "the installer that ran is not the one that was signed"
[ "${ran[*]:1}" = "/PASSIVE /RELAUNCH /UPDATE /ARGS" ] || fail "the installer got the arguments: ${ran[*]:1}"
echo "update gate test passed (progress ${seen}); screenshots in $shots"
