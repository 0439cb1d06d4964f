#!/usr/bin/env bash
# Configures and builds one tree. Usage: scripts/build.sh [release|asan|tsan] [ninja targets...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-release}"; shift || true
case "$kind" in
  release) dir="$here/build/release"; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) dir="$here/build/asan"; flags=(-DCMAKE_BUILD_TYPE=Debug -DVELTO_SANITIZE=ON -DVELTO_BENCH=OFF) ;;
  # ThreadSanitizer, for the test programs of the threaded local model runtime.
  tsan) dir="$here/build/tsan"; flags=(-DCMAKE_BUILD_TYPE=Debug -DVELTO_TSAN=ON -DVELTO_BENCH=OFF) ;;
  *) echo "build.sh: unknown build kind $kind (release, asan or tsan)" >&2; exit 2 ;;
esac
export CCACHE_DIR="${CCACHE_DIR:-$here/.cache/ccache}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$here" -B "$dir" -G Ninja "${flags[@]}"
fi
cmake --build "$dir" -- "$@"
