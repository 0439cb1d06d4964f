// The local cleanup call: waits for a ready server, asks it, and retires an instance that
// stopped answering.
#include "velto_core/llm/local_runtime/local_cleanup.hpp"

#include <functional>
#include <limits>
#include <stop_token>

#include <fmt/format.h>

#include "velto_core/llm/local_runtime/sidecar_output.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::local_runtime {
namespace {

// Stops at the largest value instead of wrapping, so a huge timeout cannot turn into a short wait.
// The test subtracts from the maximum because a + b itself could already have wrapped.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// Abandons the blocking request of a chat whose task ends or is dropped. Not in an anonymous
// namespace: the frame of a member coroutine holds one.
class StopOnExit {
 public:
  // The callback holds a copy of source_, and copies of a stop_source share one stop state. If
  // `outer` has already been stopped, the callback runs at once, inside this constructor.
  explicit StopOnExit(std::stop_token outer)
      : forward_(std::move(outer), [source = source_]() mutable { source.request_stop(); }) {}
  // Also runs after a normal end, when the request is over and the stop reaches nobody.
  ~StopOnExit() { source_.request_stop(); }
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  std::stop_token token() const { return source_.get_token(); }

 private:
  // Must stay declared before forward_, whose initialiser copies it.
  std::stop_source source_;
  std::stop_callback<std::function<void()>> forward_;
};

RuntimeTask<LlmResponse> LocalCleanupRuntime::sidecar_chat(velto_base::async::Runtime& async, std::string text,
                                                           LocalCleanupRequest request) {
  // The empty stop token means this form is cancelled only by dropping the task.
  auto task = chat(async, std::move(text), std::move(request), {});
  co_return co_await std::move(task);
}

std::expected<LlmResponse, LocalRuntimeError> LocalCleanupRuntime::sidecar_chat(std::string_view text,
                                                                                const LocalCleanupRequest& request,
                                                                                std::stop_token stop) {
  // Runs on the runtime's own async instance and blocks the calling thread until the chat ends.
  // The text is copied into a string that the coroutine owns.
  auto& async = runtime_->own_async();
  return async.block_on(chat(async, std::string(text), request, std::move(stop)));
}

RuntimeTask<LlmResponse> LocalCleanupRuntime::chat(velto_base::async::Runtime& async, std::string text,
                                                   LocalCleanupRequest request, std::stop_token stop) {
  // Being the first local, it covers every later exit, including a frame destroyed while it is
  // suspended at a co_await.
  const StopOnExit abandon(stop);
  // Twice the request's timeout plus 2000 ms, with two more seconds added below: a timeout of 5000
  // ms gives 12000 ms, then a limit of 14 s.
  const std::uint64_t wait_ms = saturating_add(saturating_add(request.timeout_ms, request.timeout_ms), 2000);
  // The cap keeps the later conversion to nanoseconds in range: 2^40 ms is about 1.1e18 ns, while
  // a signed 64-bit count ends near 9.2e18.
  const auto limit = std::chrono::milliseconds(std::min<std::uint64_t>(wait_ms, 1ull << 40)) + std::chrono::seconds(2);
  auto waiting = guarded_wait_ready(async, *this, limit, request.trace_id, stop);
  auto endpoint = co_await std::move(waiting);
  if (!endpoint) {
    count_local_runtime_failure(endpoint.error(), request.trace_id);
    co_return std::unexpected(endpoint.error());
  }
  CleanupRequest cleanup;
  cleanup.provider.name = "local";
  cleanup.provider.model = endpoint->alias;
  cleanup.provider.base_url = endpoint->base_url;
  cleanup.provider.key_source = key_source::Secret{EphemeralSecret(endpoint->key)};
  cleanup.provider.max_tokens = 900;
  cleanup.provider.timeout_ms = request.timeout_ms;
  cleanup.provider.self_hosted = true;
  cleanup.terms = request.terms;
  cleanup.extra_instructions = request.extra_instructions;
  cleanup.prompt_version = request.prompt_version;
  // The gateway's call blocks on the network: it runs on the blocking pool.
  auto calling = async.spawn_blocking([gateway = gateway_, input = std::move(text), call = std::move(cleanup),
                                       token = abandon.token()] { return gateway->cleanup(input, call, token); });
  auto joining = calling.wait();
  auto joined = co_await std::move(joining);
  // A call that could not be joined is turned into a transport error, so it takes the same path as
  // a failed request, health check included.
  LlmResult response = joined ? std::move(*joined)
                              : LlmResult(std::unexpected(LlmError::transport(fmt::format(
                                    "the local cleanup call failed: {}", joined.error()))));
  // A reply of nothing but white space is a failure too, but the server did answer, so it returns
  // without a health check.
  if (response) {
    if (!velto_base::text::trim(response->text).empty()) co_return std::move(*response);
    LocalRuntimeError empty{"the local model returned an empty response", {}, LocalFailureKind::EmptyOutput};
    count_local_runtime_failure(empty, request.trace_id);
    co_return std::unexpected(empty);
  }
  const auto& llm_error = response.error();
  // Matches the error text word for word; if the wording changes where it is produced, such
  // replies are counted as RequestFailed instead of EmptyOutput.
  const bool no_text = llm_error.kind == LlmError::Kind::Parse && llm_error.text == "provider response had no text content";
  LocalRuntimeError error{llm_error.message(), {}, no_text ? LocalFailureKind::EmptyOutput : LocalFailureKind::RequestFailed};
  // Counted once, before the health check. Whatever the check finds, the caller gets this error.
  count_local_runtime_failure(error, request.trace_id);

  // Is the server still answering? Only the instance that failed is retired.
  const std::shared_ptr<RuntimeShared> shared = runtime_->shared();
  std::optional<std::uint16_t> port;
  std::uint64_t generation = 0;
  {
    // Port and generation are read under one lock so that they describe the same instance. The
    // lock is not held during the check, which may take a while.
    velto_base::sync::LockGuard lock(shared->mutex);
    if (shared->state.running) {
      port = shared->state.running->port();
      generation = shared->state.generation;
    }
  }
  // Nothing is running, so there is nothing to check or retire.
  if (!port) co_return std::unexpected(error);
  auto checking = async.spawn_blocking([at = *port] { return sidecar_health_check(at); });
  auto checked_task = checking.wait();
  auto checked = co_await std::move(checked_task);
  // A check that could not run at all counts as healthy.
  if (!checked || (*checked && **checked == 200)) co_return std::unexpected(error);
  // Carries the outcome out of the locked block, so that the wait for the drain happens without
  // the mutex held.
  bool retired = false;
  {
    velto_base::sync::LockGuard lock(shared->mutex);
    auto& s = shared->state;
    // Another task may have replaced the instance during the check. If generation 7 was checked
    // and 8 is now current, the new one is left alone.
    if (s.generation == generation) {
      velto_base::logging::warn("velto_core::llm::local_runtime::supervisor",
                    "the local-LLM sidecar stopped answering /health; it will be restarted on the next dictation",
                    {{"port", *port}});
      s.phase = SupervisorPhase::Lost;
      // An earlier recorded end is kept; only the first one sets the time.
      if (!s.last_abnormal_end) s.last_abnormal_end = runtime_->clock().monotonic();
      retire_sidecar(s, runtime_->clock());
      retired = true;
    }
  }
  if (retired) {
    // The dead instance is stopped before the call returns.
    auto draining = await_retired_drain(async, shared);
    co_await std::move(draining);
  }
  co_return std::unexpected(error);
}

}  // namespace velto_core::llm::local_runtime
