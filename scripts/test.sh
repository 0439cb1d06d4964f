#!/usr/bin/env bash
# Sets up, builds and runs every test: all of them with AddressSanitizer and
# UndefinedBehaviorSanitizer, the tests of the threaded code (capture ring and workers, engine
# thread, live feed, engine lifecycle, the local model server's supervisor and the child-process
# service; cmake/tsan_tests.txt lists them) with ThreadSanitizer. VELTO_TEST_RELEASE=1 also runs
# every test optimised (the release tree): a third build, too long for the time budget on 2 cores.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"

tsan_programs=(velto_base_tests velto_asr_tests velto_core_tests velto_runtime_asset_tests
  velto_platform_linux_tests velto_stores_tests velto_llama_server_standin)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/scripts/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$here/scripts/ubsan.supp}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/tsan.supp}"
# Twice as many test processes as cores: many suites wait on child processes, sockets and
# timers for part of their run.
run_ctest() {
  (cd "$1" && shift && "$here/scripts/with_services.sh" ctest --output-on-failure --timeout 300 -j "$(( $(nproc) * 2 ))" "$@")
}

# The interface's type checks and unit tests need nothing built: they fill the cores the first
# builds leave idle.
mkdir -p "$here/build/asan"
web_log="$here/build/asan/web-test.log"
(cd "$here/web" && npx tsc --noEmit -p . && npx vitest run) >"$web_log" 2>&1 &
web_checks=$!
web_status=0

# The ThreadSanitizer tests run while the AddressSanitizer tree compiles: they spend most of
# their time waiting on child processes and timers, which the compiler fills. On few cores the
# ThreadSanitizer tree builds first, with the AddressSanitizer tree's configuration (one core)
# beside it, filling what it leaves idle at its start, at its end and where one large batch
# compiles alone. On many cores the longest chain bounds the command, not its work: the
# ThreadSanitizer tree builds beside the core host.
tsan_built=0
configured=0
core_host_built=""
if [ "$(nproc)" -ge 8 ]; then
  tsan_build_log="$here/build/tsan-build.log"
  "$here/scripts/build.sh" tsan "${tsan_programs[@]}" >"$tsan_build_log" 2>&1 &
  tsan_build=$!
  core_host_built=0
  "$here/scripts/build.sh" asan velto_core_host || core_host_built=$?
  wait "$tsan_build" || tsan_built=$?
  cat "$tsan_build_log"
else
  "$here/scripts/build.sh" asan -n >"$here/build/asan/configure.log" 2>&1 &
  asan_configure=$!
  "$here/scripts/build.sh" tsan "${tsan_programs[@]}" || tsan_built=$?
  wait "$asan_configure" || configured=$?
  [ "$configured" = 0 ] || cat "$here/build/asan/configure.log"
fi
if [ "$tsan_built" != 0 ] || [ "$configured" != 0 ]; then
  wait "$web_checks" || true
  exit "$(( tsan_built != 0 ? tsan_built : configured ))"
fi
echo "test: the ThreadSanitizer tree was built at ${SECONDS} s"
tsan_log="$here/build/tsan/test.log"
run_ctest "$here/build/tsan" >"$tsan_log" 2>&1 &
tsan_tests=$!

# Its panes in Chromium against the core host (with the private keyring as the core's own tests
# have it, on the build the program embeds) run once the core host is built and those checks
# passed, while the rest of the AddressSanitizer tree compiles at the lowest priority: the
# compiler takes only the time Chromium and the host leave, and does not starve the overlay's
# real-time capture. Their output follows the build. Where the kernel schedules each session's
# processes as one group, nice weighs a process only against its own session, and Chromium
# starts one of its own: the compiler runs in a session of its own, whose group is given the
# lowest priority.
web_tests=""
built=0
if [ -n "$core_host_built" ]; then
  built=$core_host_built
else
  "$here/scripts/build.sh" asan velto_core_host || built=$?
fi
wait "$web_checks" || web_status=$?
if [ "$built" = 0 ]; then
  echo "test: the core host was built at ${SECONDS} s; the interface's tests start"
  if [ "$web_status" = 0 ]; then
    (cd "$here/web" && VELTO_WEB_DIST="$here/build/asan/app/web-dist" "$here/scripts/with_services.sh" node --test tests/browser/) \
      >>"$web_log" 2>&1 &
    web_tests=$!
  fi
  setsid bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null; exec nice -n 19 "$0" asan' "$here/scripts/build.sh" &
  low_build=$!
  # It is not in this command's process group: a stopped command stops it too.
  trap 'kill -- "-$low_build" 2>/dev/null || true' EXIT
  wait "$low_build" || built=$?
  trap - EXIT
fi
if [ "$built" = 0 ] && [ "${VELTO_TEST_RELEASE:-0}" != 0 ]; then
  "$here/scripts/build.sh" release || built=$?
fi
echo "test: the AddressSanitizer tree was built at ${SECONDS} s"
# A failed build still waits for the tests started, so that none outlives the command.
echo "test: ThreadSanitizer"
tsan_status=0
wait "$tsan_tests" || tsan_status=$?
cat "$tsan_log"
if [ -n "$web_tests" ]; then
  wait "$web_tests" || web_status=$?
  echo "test: the interface, done at ${SECONDS} s"
fi
cat "$web_log"
if [ "$built" != 0 ]; then exit "$built"; fi
if [ "${VELTO_TEST_RELEASE:-0}" != 0 ]; then
  echo "test: release"
  run_ctest "$here/build/release"
fi
# After the interface's tests, not beside them: on two cores Chromium and the core host starved
# the tests that keep the sound server's pace.
echo "test: AddressSanitizer and UndefinedBehaviorSanitizer"
ctest_status=0
run_ctest "$here/build/asan" || ctest_status=$?
echo "test: done at ${SECONDS} s"
[ "$ctest_status" = 0 ] || exit "$ctest_status"
[ "$web_status" = 0 ] || exit "$web_status"
exit "$tsan_status"
