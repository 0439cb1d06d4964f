#pragma once
// For the cleanup's tests: a task run on the runtime, its result arriving through a future.
// Compiled once for each result the tests wait for: spawning with a future is costly to compile.
#include <expected>
#include <future>

#include "velto_base/async/runtime.hpp"
#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_core::cleanup::testing {

using velto_base::async::Runtime;

std::future<std::expected<CleanupResponse, LlmError>> start_on(Runtime& rt,
                                                               Task<std::expected<CleanupResponse, LlmError>> task);
std::future<CleanupOutcome> start_on(Runtime& rt, Task<CleanupOutcome> task);
std::future<watchdog::Watched<CleanupOutcome>> start_on(Runtime& rt, Task<watchdog::Watched<CleanupOutcome>> task);

}  // namespace velto_core::cleanup::testing

// The watch of a cleanup task, compiled once in task_future_test_support.cpp: its coroutines are
// costly to compile in every test that watches one.
extern template velto_base::async::Task<velto_core::watchdog::Watched<velto_core::cleanup::CleanupOutcome>>
velto_core::watchdog::watch_async<velto_core::cleanup::CleanupOutcome>(
    velto_core::watchdog::WatchContext, velto_core::watchdog::WatchedStage, std::chrono::nanoseconds, std::string,
    velto_base::async::Task<velto_core::cleanup::CleanupOutcome>);
