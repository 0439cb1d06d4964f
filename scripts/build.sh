#!/usr/bin/env bash
# Configures and builds one tree. Usage: scripts/build.sh [release|asan|tsan] [ninja targets...]
#   release  optimised with line tables (the program scripts/run.sh starts)
#   asan     AddressSanitizer and UndefinedBehaviorSanitizer, unoptimised (every test)
#   tsan     ThreadSanitizer, unoptimised (the tests of the threaded code)
# The sanitizer trees are compiled by clang 16 (VELTO_SANITIZER_CC/_CXX choose another): it
# compiles our unoptimised, instrumented code in half of g++'s time under AddressSanitizer and in
# two thirds of it under ThreadSanitizer. The release tree is g++'s, the compiler the program is
# built with. On few cores the sanitizer trees compile each library and program as one unity
# batch (the release tree 16 files a batch): the headers and templates every file uses are
# compiled once a program, not once a batch. Every batch of 16 lies within a batch of theirs, so
# a name two files of a release batch share fails there too.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-release}"; shift || true
# On few cores one batch a target costs least. On eight or more the core's and the app's batches
# are the longest chain and most cores wait for them: batches of 48 files (three of the release
# tree's, in the same order) share it out. VELTO_SANITIZER_BATCH chooses (0: one a target).
batch="${VELTO_SANITIZER_BATCH:-$(if [ "$(nproc)" -ge 8 ]; then echo 48; else echo 0; fi)}"
case "$kind" in
  release) dir="$here/build/release"; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) dir="$here/build/asan"; flags=(-DCMAKE_BUILD_TYPE=Debug -DVELTO_SANITIZE=ON -DVELTO_BENCH=OFF "-DVELTO_UNITY_BATCH_SIZE=$batch") ;;
  tsan) dir="$here/build/tsan"; flags=(-DCMAKE_BUILD_TYPE=Debug -DVELTO_TSAN=ON -DVELTO_BENCH=OFF "-DVELTO_UNITY_BATCH_SIZE=$batch") ;;
  *) echo "build.sh: unknown build kind $kind (release, asan or tsan)" >&2; exit 2 ;;
esac
# One compiler cache per user, outside the checkout, so that a fresh clone reuses what an
# earlier one compiled: paths are taken relative to the checkout and its folder is not hashed.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velto-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR=1
if [ "$kind" != release ]; then
  # clang allocates its memory through malloc: on huge pages it compiles a tenth faster or more
  # (fewer page faults and TLB misses). A kernel without them ignores the request.
  export GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1"
  cxx="$(command -v "${VELTO_SANITIZER_CXX:-clang++-16}")"
  flags+=("-DCMAKE_C_COMPILER=${VELTO_SANITIZER_CC:-clang-16}" "-DCMAKE_CXX_COMPILER=$cxx")
  # A tree configured for another compiler (an older checkout's) starts again.
  if [ -f "$dir/CMakeCache.txt" ] &&
     [ "$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")" != "$cxx" ]; then
    rm -rf "$dir"
  fi
fi
# A tree configured with another batch size (an older checkout's) is configured again.
if [ ! -f "$dir/build.ninja" ] ||
   { [ "$kind" != release ] && ! grep -qx "VELTO_UNITY_BATCH_SIZE:STRING=$batch" "$dir/CMakeCache.txt"; }; then
  cmake -S "$here" -B "$dir" -G Ninja "${flags[@]}"
fi
cmake --build "$dir" -- "$@"
