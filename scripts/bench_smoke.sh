#!/usr/bin/env bash
# Runs every benchmark of a built tree once, on its smallest input: of each benchmark the first
# of its arguments (the smallest of a range), with no minimum time, so that a benchmark that no
# longer runs is found (one that ends in a failure or reports an error). A smoke run: it
# reports figures but judges none.
# Usage: scripts/bench_smoke.sh [build tree (build/release)]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="${1:-$here/build/release}"
shopt -s nullglob
programs=("$tree"/bench/*_bench)
[ ${#programs[@]} -gt 0 ] || { echo "bench_smoke: no benchmarks in $tree/bench (build the tree first)" >&2; exit 2; }
failed=()
# Seconds one program may run; the slowest take about three minutes on two cores.
bound="${VELTO_BENCH_SMOKE_BOUND:-900}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
for program in "${programs[@]}"; do
  name="$(basename "$program")"
  # "BM_Name/arg/iterations:3" -> one line per benchmark, its first instance.
  if ! filter="$("$program" --benchmark_list_tests | awk -F/ '!seen[$1]++' |
    sed 's/[][\\.^$*+?(){}|]/\\&/g' | paste -sd'|' -)"; then
    echo "bench_smoke: $name could not list its benchmarks" >&2
    failed+=("$name")
    continue
  fi
  start=$SECONDS
  status=0
  # A benchmark that stops making progress is ended with its threads' stacks shown, well before
  # the caller's own time runs out.
  "$program" --benchmark_filter="^($filter)\$" --benchmark_min_time=0.000001 --benchmark_repetitions=1 >"$log" 2>&1 &
  pid=$!
  sleep "$bound" &
  sleeper=$!
  wait -n "$pid" "$sleeper" || true
  if kill -0 "$pid" 2>/dev/null; then
    echo "bench_smoke: $name still ran after $bound s; its threads:"
    gdb -p "$pid" -batch -ex 'thread apply all bt' 2>/dev/null | grep -E '^(Thread|#)' || true
    kill -9 "$pid" 2>/dev/null || true
  fi
  kill "$sleeper" 2>/dev/null || true
  wait "$pid" || status=$?
  cat "$log"
  # A benchmark that gives up reports its error and still ends with 0.
  if grep -q 'ERROR OCCURRED' "$log"; then status=1; fi
  echo "bench_smoke: $name ended with $status after $((SECONDS - start)) s"
  [ "$status" = 0 ] || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench_smoke: failed: ${failed[*]}" >&2
  exit 1
fi
echo "bench_smoke: ${#programs[@]} benchmark programs ran in ${SECONDS} s"
