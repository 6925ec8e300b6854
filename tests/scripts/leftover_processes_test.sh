#!/usr/bin/env bash
# The check for processes a test run left behind: it finds one of its own run even in a session of its own,
# lists and ends it, and leaves a process of another run alone.
set -euo pipefail
checker="$(cd "$(dirname "$0")" && pwd)/leftover_processes.sh"
work=$(mktemp -d)
ours="ours-$$-$RANDOM"
theirs="theirs-$$-$RANDOM"
pids=()
cleanup() {
  kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  cat "$work/out" >&2 2>/dev/null || true
  exit 1
}
check() {
  env -u KIVO_TEST_RUN "$checker" "$@" >"$work/out" 2>&1
}

KIVO_TEST_RUN=$ours setsid sleep 60 &
pids+=($!)
KIVO_TEST_RUN=$theirs sleep 61 &
pids+=($!)
theirs_pid=$!

check "nobody-$$" 0 || fail "a run that started nothing was said to leave something"
! check "$ours" 0 || fail "the process left behind was not found"
grep -q 'sleep 60' "$work/out" || fail "the process left behind was not listed"
grep -q 'sleep 61' "$work/out" && fail "a process of another run was listed"
check "$ours" 0 || fail "the process left behind was not ended"
kill -0 "$theirs_pid" 2>/dev/null || fail "a process of another run was ended"
echo "leftover check test passed"
