#!/usr/bin/env bash
# Kills a recording meeting again and again on a starved machine: the killed-recording test
# with its fake devices at VELTO_KILL_PACE times real time (10 unless set), beside a CPU hog of
# busy loops, twice as many as the CPUs this script may use, at the test's own priority. Prints
# each kill's samples per track that the spools had taken but the files lack, and the totals.
# Usage: scripts/kill_under_load.sh [kills (20)] [build tree (build/asan)]
# Run it on a few cores of a shared machine, e.g. taskset -c 2,3 scripts/kill_under_load.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kills="${1:-20}"
tree="${2:-$here/build/asan}"
tests="$tree/core/velto_core_tests"
[ -x "$tests" ] || { echo "kill_under_load: build $tests first" >&2; exit 2; }
export VELTO_KILL_PACE="${VELTO_KILL_PACE:-10}"

hogs=()
stop_hogs() { [ ${#hogs[@]} -eq 0 ] || kill "${hogs[@]}" 2>/dev/null || true; }
trap stop_hogs EXIT
for ((i = 0; i < 2 * $(nproc); i++)); do
  (while :; do :; done) &
  hogs+=("$!")
done

log="$(mktemp)"
lost=0 failed=0
for ((k = 1; k <= kills; k++)); do
  status=0
  "$tests" --gtest_filter=LiveMeetingKill.AKilledRecordingIsFinishedByTheRecoveryAtIdle >"$log" 2>&1 || status=$?
  line="$(grep '^\[ kill' "$log" | sed 's/^\[ kill *\] //' | paste -sd';' -)"
  this=$(grep '^\[ kill' "$log" | awk '{ s += $(NF - 1) } END { print s + 0 }')
  lost=$((lost + ${this:-0}))
  [ "$status" -eq 0 ] || { failed=$((failed + 1)); cp "$log" "$log.kill$k"; line="$line (failed, see $log.kill$k)"; }
  echo "kill $k: ${line:-no figures} load $(cut -d' ' -f1 /proc/loadavg)"
done
rm -f "$log"
echo "$kills kills at ${VELTO_KILL_PACE}x beside $((2 * $(nproc))) busy loops on $(nproc) CPUs: $lost samples lost, $failed runs failed"
[ "$failed" -eq 0 ] && [ "$lost" -eq 0 ]
