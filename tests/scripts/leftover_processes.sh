#!/usr/bin/env bash
# Lists the processes that a test run left behind, ends them, and fails when there was one:
#
#   leftover_processes.sh <marker> [seconds]
#
# A test run exports KIVO_TEST_RUN=<marker>, a value of its own, before it starts anything; every process it
# starts inherits it, whatever process group or session the process moves to later, and processes of other
# runs or sessions on the machine carry another value or none. Processes still carrying the marker get
# <seconds> (5 by default) to end; those still there then are listed, ended, and the exit status is 1.
# Run this without the marker in its own environment (unset KIVO_TEST_RUN first), or it would find itself.
set -euo pipefail
marker=${1:?usage: leftover_processes.sh <marker> [seconds]}
grace=${2:-5}
needle="KIVO_TEST_RUN=$marker"

# The processes carrying the marker (read with shell built-ins: no process of its own per look).
marked() {
  local dir entry
  for dir in /proc/[0-9]*; do
    case "${dir#/proc/}" in "$$" | "$BASHPID") continue ;; esac
    while IFS= read -r -d '' entry; do
      if [ "$entry" = "$needle" ]; then
        echo "${dir#/proc/}"
        break
      fi
    done 2>/dev/null <"$dir/environ"
  done
  return 0
}

left=$(marked)
deadline=$((SECONDS + grace))
while [ -n "$left" ] && [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.5
  left=$(marked)
done
[ -z "$left" ] && exit 0

echo "processes started by this test run are still running:"
# shellcheck disable=SC2086
ps -o pid,ppid,pgid,sid,etime,args -p "$(echo $left | tr ' ' ',')" || true
# shellcheck disable=SC2086
kill -TERM $left 2>/dev/null || true
sleep 1
left=$(marked)
# shellcheck disable=SC2086
[ -z "$left" ] || kill -KILL $left 2>/dev/null || true
exit 1
