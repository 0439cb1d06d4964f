#!/usr/bin/env bash
# Sets up, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" asan

# --- Fuzz smoke: builds every fuzz target (build/fuzz, clang 16) and runs each for a few
# seconds over its seeds, so that none silently stops compiling. Long runs: scripts/fuzz.sh.
"$here/scripts/fuzz.sh" --smoke "${VELTO_FUZZ_SMOKE_SECONDS:-3}"
# --- end of fuzz smoke
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/scripts/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$here/build/asan"
"$here/scripts/with_services.sh" ctest --output-on-failure --timeout 300 -j "$(nproc)"
