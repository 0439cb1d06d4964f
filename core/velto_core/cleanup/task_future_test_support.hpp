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
