#!/bin/sh
# Runs the keyring tests of a test binary inside a private session bus with an unlocked gnome-keyring
# whose files live in a throw-away home folder.
set -eu
binary="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home"
unset DISPLAY WAYLAND_DISPLAY
printf 'kivo-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
KIVO_KEYRING_SESSION=1 "$binary" --gtest_filter='SecretService.SealsWithAKeyKeptInTheKeyring'
