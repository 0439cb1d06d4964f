#!/usr/bin/env bash
# Builds libFuzzer programs with clang (AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# them.
#   scripts/fuzz.sh <target> [seconds] [extra libFuzzer flags...]
#       <target>   the name of a fuzz/<target>.cpp file under a library folder (e.g. trace_readers_fuzz)
#       seconds    how long to fuzz (default 60)
#   scripts/fuzz.sh --smoke [seconds]
#       builds every fuzz target and runs each for a few seconds (default 3) over its seeds
#       alone, two at a time (VELTO_FUZZ_PARALLEL), so that none silently stops compiling or
#       fails on the files it starts from (the test command's sanitizer tree does the same
#       with its own driver: FuzzReplay.<target>).
#   scripts/fuzz.sh --all [seconds] [target...]
#       builds every fuzz target (or the ones named) and runs each for `seconds` (default 600)
#       over its corpus in build/fuzz/corpus, VELTO_FUZZ_PARALLEL at a time (default 2), then
#       prints each target's runs and coverage (libFuzzer's edges and features); the logs are
#       in build/fuzz/logs
#   scripts/fuzz.sh --list
# The corpus lives in build/fuzz/corpus/<target> and is seeded, on every run, from the folders
# and files listed in fuzz/<target>.seeds (one repository-relative path per line; the fuzz
# tree's generated test models are under build/fuzz/test-models). A fuzz/<target>.dict
# beside the source is used as the dictionary. Crashes, leaks and time-outs are written to
# build/fuzz/artifacts/<target>/ and make the script fail. CMAKE_BUILD_PARALLEL_LEVEL bounds
# the build's jobs.
#
# Debian 12's clang 16 is used (the build gives it the flags libstdc++ 12 and Asio need).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="usage: scripts/fuzz.sh <target> [seconds] [libFuzzer flags...] | --smoke [seconds] | --all [seconds] [target...] | --list"
mode="${1:?$usage}"

cc="${VELTO_FUZZ_CC:-clang-16}"
cxx="${VELTO_FUZZ_CXX:-clang++-16}"
dir="$here/build/fuzz"
# Light optimisation and line tables only: the test command builds this tree from scratch.
# Each file compiles alone here (no unity batches), so this tree finds a missing include.
opt_flags="-O1 -gline-tables-only -DNDEBUG"
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velto-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR=1

# A seconds argument is a whole number: anything else (a target's name after --all, a libFuzzer
# flag) would reach libFuzzer as its time limit.
check_seconds() {
  if ! [[ "$1" =~ ^[0-9]+$ ]]; then
    echo "fuzz.sh: \"$1\" is not a number of seconds; the seconds, a whole number, come before any target or libFuzzer flag." >&2
    echo "$usage" >&2
    exit 2
  fi
}

all_targets() {
  (cd "$here" && git ls-files --cached --others --exclude-standard -- '*/fuzz/*_fuzz.cpp') |
    sed -n 's|.*/fuzz/\([^/]*\)\.cpp$|\1|p' | sort -u
}

source_dir() {
  local src
  src="$(cd "$here" && git ls-files --cached --others --exclude-standard -- "*/fuzz/$1.cpp" | head -n1)"
  if [ -z "$src" ]; then
    echo "fuzz.sh: no fuzz/$1.cpp in the tree" >&2
    exit 2
  fi
  echo "$here/$(dirname "$src")"
}

configure() {
  if [ ! -f "$dir/build.ninja" ] ||
     ! grep -qxF "CMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=$opt_flags" "$dir/CMakeCache.txt" ||
     ! grep -qxF "VELTO_UNITY:BOOL=OFF" "$dir/CMakeCache.txt"; then
    cmake -S "$here" -B "$dir" -G Ninja \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt_flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt_flags" \
      -DVELTO_FUZZ=ON -DVELTO_SANITIZE=OFF -DVELTO_BENCH=OFF -DVELTO_WERROR=OFF -DVELTO_UNITY=OFF >/dev/null
  fi
}

# Copies the target's seeds into a corpus folder.
seed() {
  local target="$1" corpus="$2" fuzz_dir seed
  fuzz_dir="$(source_dir "$target")"
  mkdir -p "$corpus"
  [ -f "$fuzz_dir/$target.seeds" ] || return 0
  while IFS= read -r seed || [ -n "$seed" ]; do
    case "$seed" in ''|'#'*) continue ;; esac
    if [ -d "$here/$seed" ]; then
      find "$here/$seed" -type f -exec cp -n {} "$corpus/" \;
    elif [ -f "$here/$seed" ]; then
      cp -n "$here/$seed" "$corpus/"
    else
      echo "fuzz.sh: $target: seed $seed is missing" >&2
      return 1
    fi
  done < "$fuzz_dir/$target.seeds"
}

# Runs one target for `seconds` over `corpus`; the rest are libFuzzer flags.
run() {
  local target="$1" seconds="$2" corpus="$3" artifacts="$4" fuzz_dir
  shift 4
  fuzz_dir="$(source_dir "$target")"
  mkdir -p "$artifacts"
  local flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
               -artifact_prefix="$artifacts/")
  if [ -f "$fuzz_dir/$target.dict" ]; then flags+=(-dict="$fuzz_dir/$target.dict"); fi
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$dir/$target" "${flags[@]}" "$@" "$corpus"
}

# One target's long run for --all; its log is kept.
long_one() {
  local t="$1" log="$dir/logs/$1.log"
  if run "$t" "$seconds" "$dir/corpus/$t" "$dir/artifacts/$t" >"$log" 2>&1; then
    echo "fuzz: $t ok"
  else
    echo "fuzz: $t FAILED (log: $log)" >&2
    return 1
  fi
}

# One target's smoke run; its output is shown only when it fails.
smoke_one() {
  local t="$1" log="$smoke/$1.log"
  if run "$t" "$seconds" "$smoke/corpus/$t" "$smoke/artifacts/$t" >"$log" 2>&1; then
    echo "fuzz smoke: $t ok ($(sed -n 's/^stat::number_of_executed_units: *//p' "$log") runs)"
  else
    cat "$log" >&2
    echo "fuzz smoke: $t FAILED (log: $log)" >&2
    return 1
  fi
}

case "$mode" in
  --list)
    all_targets
    ;;
  --smoke)
    seconds="${2:-3}"
    check_seconds "$seconds"
    mapfile -t targets < <(all_targets)
    configure
    cmake --build "$dir" -- velto_test_models "${targets[@]}"
    smoke="$dir/smoke"
    rm -rf "$smoke"
    for t in "${targets[@]}"; do seed "$t" "$smoke/corpus/$t"; done
    export -f run source_dir smoke_one
    export here dir smoke seconds
    printf '%s\n' "${targets[@]}" | xargs -P "${VELTO_FUZZ_PARALLEL:-2}" -I{} bash -c 'smoke_one "$1"' _ {}
    ;;
  --all)
    seconds="${2:-600}"
    check_seconds "$seconds"
    shift; shift || true
    targets=("$@")
    if [ ${#targets[@]} -eq 0 ]; then mapfile -t targets < <(all_targets); fi
    configure
    cmake --build "$dir" -- velto_test_models "${targets[@]}"
    mkdir -p "$dir/logs"
    for t in "${targets[@]}"; do seed "$t" "$dir/corpus/$t"; done
    export -f run source_dir long_one
    export here dir seconds
    status=0
    printf '%s\n' "${targets[@]}" | xargs -P "${VELTO_FUZZ_PARALLEL:-2}" -I{} bash -c 'long_one "$1"' _ {} || status=$?
    printf '%-28s %12s %8s %8s\n' target runs edges features
    for t in "${targets[@]}"; do
      log="$dir/logs/$t.log"
      done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n1 || true)"
      printf '%-28s %12s %8s %8s\n' "$t" "$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")" \
        "$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")" "$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")"
    done
    exit "$status"
    ;;
  -*)
    echo "fuzz.sh: unknown option $mode" >&2
    exit 2
    ;;
  *)
    target="$mode"
    seconds="${2:-60}"
    check_seconds "$seconds"
    shift; shift || true
    source_dir "$target" >/dev/null
    configure
    cmake --build "$dir" -- velto_test_models "$target"
    seed "$target" "$dir/corpus/$target"
    run "$target" "$seconds" "$dir/corpus/$target" "$dir/artifacts/$target" "$@"
    ;;
esac
