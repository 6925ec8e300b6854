#!/usr/bin/env bash
# Runs the keyring tests of a test binary inside a private session bus with an unlocked gnome-keyring whose
# files live in the private folders of the tests' shared set-up: keyring_session.sh <test binary>
set -euo pipefail
binary=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=desktop_session.sh
source "$here/desktop_session.sh"
session_bus_or_exec "$0" "$@"

session_folders
unset DISPLAY
start_keyring
KIVO_KEYRING_SESSION=1 "$binary" --gtest_filter='SecretService.SealsWithAKeyKeptInTheKeyring'
