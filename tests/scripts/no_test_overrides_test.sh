#!/usr/bin/env bash
# The kivo executable (the one scripts/run starts and a release ships) reads no updater test override:
# the names of the variables that replace the release key and allow plain http are nowhere in it, while the
# update gate's own build holds them (so the check can see them where they are).
# Usage: no_test_overrides_test.sh <kivo> <kivo-test-updater>
set -euo pipefail
kivo=$1
test_build=$2
status=0
for name in KIVO_TEST_UPDATER_PUBKEY KIVO_TEST_UPDATER_ALLOW_HTTP; do
  if grep -q -a -F "$name" "$kivo"; then
    echo "FAIL: $kivo holds $name"
    status=1
  fi
  if ! grep -q -a -F "$name" "$test_build"; then
    echo "FAIL: the check does not find $name in $test_build"
    status=1
  fi
done
[ "$status" = 0 ] && echo "kivo holds no updater test override"
exit "$status"
