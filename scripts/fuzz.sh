#!/usr/bin/env bash
# Builds one libFuzzer program with clang (AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs it. Usage: scripts/fuzz.sh <target> [seconds] [extra libFuzzer flags...]
#   <target>   the name of a fuzz/<target>.cpp file under a library folder (e.g. trace_readers_fuzz)
#   seconds    how long to fuzz (default 60)
# The corpus lives in build/fuzz/corpus/<target> and is seeded, on every run, from the folders
# and files listed in fuzz/<target>.seeds (one repository-relative path per line). A
# fuzz/<target>.dict beside the source is used as the dictionary. Crashes, leaks and time-outs
# are written to build/fuzz/artifacts/<target>/ and make the script fail.
#
# Debian 12's clang 16 is used because libstdc++ 12 only offers std::expected to compilers
# that announce C++20 concepts in full; clang 16 implements them but does not say so yet.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:?usage: scripts/fuzz.sh <target> [seconds] [libFuzzer flags...]}"
seconds="${2:-60}"
shift; shift || true

src="$(cd "$here" && git ls-files --cached --others --exclude-standard -- "*/fuzz/$target.cpp" | head -n1)"
if [ -z "$src" ]; then
  echo "fuzz.sh: no fuzz/$target.cpp in the tree" >&2
  exit 2
fi
fuzz_dir="$here/$(dirname "$src")"

cc="${VELTO_FUZZ_CC:-clang-16}"
cxx="${VELTO_FUZZ_CXX:-clang++-16}"
dir="$here/build/fuzz"
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velto-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR=1
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$here" -B "$dir" -G Ninja \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS=-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L" \
    -DVELTO_FUZZ=ON -DVELTO_SANITIZE=OFF -DVELTO_BENCH=OFF -DVELTO_WERROR=OFF
fi
cmake --build "$dir" -- "$target"

corpus="$dir/corpus/$target"
artifacts="$dir/artifacts/$target"
mkdir -p "$corpus" "$artifacts"
if [ -f "$fuzz_dir/$target.seeds" ]; then
  while IFS= read -r seed || [ -n "$seed" ]; do
    case "$seed" in ''|'#'*) continue ;; esac
    if [ -d "$here/$seed" ]; then
      find "$here/$seed" -type f -exec cp -n {} "$corpus/" \;
    elif [ -f "$here/$seed" ]; then
      cp -n "$here/$seed" "$corpus/"
    fi
  done < "$fuzz_dir/$target.seeds"
fi

flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
       -artifact_prefix="$artifacts/")
if [ -f "$fuzz_dir/$target.dict" ]; then flags+=(-dict="$fuzz_dir/$target.dict"); fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$dir/$target" "${flags[@]}" "$@" "$corpus"
