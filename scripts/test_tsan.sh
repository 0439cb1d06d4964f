#!/usr/bin/env bash
# The threaded local model runtime and the child-process service under ThreadSanitizer.
# Not yet part of scripts/test.sh: it joins it once the whole tree builds clean under it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh" tsan velto_runtime_asset_tests velto_platform_linux_tests velto_llama_server_standin
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}"
"$here/build/tsan/runtime-asset/velto_runtime_asset_tests"
"$here/build/tsan/platform/linux/velto_platform_linux_tests" --gtest_filter='LinuxChildProcess.*'
