#!/usr/bin/env bash
# Times the test command the way its budget is set: a fresh clone of this checkout's HEAD, the
# packages present, a cold compiler cache, two cores. Usage:
#   scripts/time_test_command.sh [runs] [cores]     (default: 1 run on cores 0,1)
# Each run clones again into a temporary folder (ONNX Runtime and the npm packages are taken
# from this checkout, so nothing is fetched), runs CCACHE_DISABLE=1 taskset -c <cores>
# scripts/test.sh there, and prints its time, CPU seconds and the machine's load before and
# after (each run's output goes to <clone>-run<N>.log); the clone's build trees stay for
# scripts/build_cost.py until the next run. Other work
# on those cores counts against the figures: note the load, and compare runs made in the same
# minutes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-1}"
cores="${2:-0,1}"
clone="${TMPDIR:-/tmp}/velto-timed-clone"
for ((i = 1; i <= runs; i++)); do
  rm -rf "$clone"
  git clone -q "$here" "$clone"
  git -C "$clone" checkout -q "$(git -C "$here" rev-parse HEAD)"
  ln -s "$(readlink -f "$here/.deps")" "$clone/.deps"
  for m in web tests/mcp_client; do
    if [ -d "$here/$m/node_modules" ]; then
      cp -a "$here/$m/node_modules" "$clone/$m/"
      touch "$clone/$m/node_modules/.package-lock.json"  # newer than the cloned lock file
    fi
  done
  load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
  start=$(date +%s)
  status=0
  log="$clone-run$i.log"
  TIMEFORMAT='%U %S'
  { time env CCACHE_DISABLE=1 taskset -c "$cores" "$clone/scripts/test.sh" >"$log" 2>&1 || status=$?; } 2>"$clone-cpu.txt"
  end=$(date +%s)
  cpu="$(awk '{printf "%.0f", $1 + $2}' "$clone-cpu.txt")"
  echo "run $i: $((end - start)) s, exit $status, $cpu CPU-seconds, load before $load_before," \
       "after $(cut -d' ' -f1-3 /proc/loadavg) (log: $log)"
done
