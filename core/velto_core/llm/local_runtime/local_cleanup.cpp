#include "velto_core/llm/local_runtime/local_cleanup.hpp"

#include <functional>
#include <limits>
#include <stop_token>

#include <fmt/format.h>

#include "velto_core/llm/local_runtime/sidecar_output.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_core::llm::local_runtime {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string logs_text(const std::vector<std::string>& logs) {
  std::string out = "[";
  for (std::size_t i = 0; i < logs.size(); ++i) out += (i ? ", \"" : "\"") + logs[i] + "\"";
  return out + "]";
}

}  // namespace

LocalCleanupRuntime::LocalCleanupRuntime(BackendProbe probe, LaunchPlan plan, std::shared_ptr<LlmGateway> gateway,
                                         std::shared_ptr<LocalRuntime> runtime)
    : probe_(std::move(probe)), plan_(std::move(plan)), gateway_(std::move(gateway)), runtime_(std::move(runtime)) {}

// Abandons the blocking request of a chat whose task ends or is dropped. Not in an anonymous
// namespace: the frame of a member coroutine holds one.
class StopOnExit {
 public:
  explicit StopOnExit(std::stop_token outer)
      : forward_(std::move(outer), [source = source_]() mutable { source.request_stop(); }) {}
  ~StopOnExit() { source_.request_stop(); }
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::stop_callback<std::function<void()>> forward_;
};

RuntimeTask<void> LocalCleanupRuntime::ensure_sidecar_ready(velto_base::async::Runtime& async) {
  auto task = ensure_ready(async, {});
  co_return co_await std::move(task);
}

RuntimeTask<LlmResponse> LocalCleanupRuntime::sidecar_chat(velto_base::async::Runtime& async, std::string text,
                                                           LocalCleanupRequest request) {
  auto task = chat(async, std::move(text), std::move(request), {});
  co_return co_await std::move(task);
}

std::expected<void, LocalRuntimeError> LocalCleanupRuntime::ensure_sidecar_ready(std::stop_token stop) {
  auto& async = runtime_->own_async();
  return async.block_on(ensure_ready(async, std::move(stop)));
}

std::expected<LlmResponse, LocalRuntimeError> LocalCleanupRuntime::sidecar_chat(std::string_view text,
                                                                                const LocalCleanupRequest& request,
                                                                                std::stop_token stop) {
  auto& async = runtime_->own_async();
  return async.block_on(chat(async, std::string(text), request, std::move(stop)));
}

RuntimeTask<void> LocalCleanupRuntime::ensure_ready(velto_base::async::Runtime& async, std::stop_token stop) {
  auto waiting = guarded_wait_ready(async, *this, std::chrono::seconds(180), std::nullopt, std::move(stop));
  auto endpoint = co_await std::move(waiting);
  if (endpoint) co_return std::expected<void, LocalRuntimeError>{};
  count_local_runtime_failure(endpoint.error(), std::nullopt);
  co_return std::unexpected(endpoint.error());
}

RuntimeTask<LlmResponse> LocalCleanupRuntime::chat(velto_base::async::Runtime& async, std::string text,
                                                   LocalCleanupRequest request, std::stop_token stop) {
  const StopOnExit abandon(stop);
  const std::uint64_t wait_ms = saturating_add(saturating_add(request.timeout_ms, request.timeout_ms), 2000);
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
  LlmResult response = joined ? std::move(*joined)
                              : LlmResult(std::unexpected(LlmError::transport(fmt::format(
                                    "the local cleanup call failed: {}", joined.error()))));
  if (response) {
    if (!velto_base::text::trim(response->text).empty()) co_return std::move(*response);
    LocalRuntimeError empty{"the local model returned an empty response", {}, LocalFailureKind::EmptyOutput};
    count_local_runtime_failure(empty, request.trace_id);
    co_return std::unexpected(empty);
  }
  const auto& llm_error = response.error();
  const bool no_text = llm_error.kind == LlmError::Kind::Parse && llm_error.text == "provider response had no text content";
  LocalRuntimeError error{llm_error.message(), {}, no_text ? LocalFailureKind::EmptyOutput : LocalFailureKind::RequestFailed};
  count_local_runtime_failure(error, request.trace_id);

  // Is the server still answering? Only the instance that failed is retired.
  const std::shared_ptr<RuntimeShared> shared = runtime_->shared();
  std::optional<std::uint16_t> port;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->state.running) {
      port = shared->state.running->port();
      generation = shared->state.generation;
    }
  }
  if (!port) co_return std::unexpected(error);
  auto checking = async.spawn_blocking([at = *port] { return sidecar_health_check(at); });
  auto checked_task = checking.wait();
  auto checked = co_await std::move(checked_task);
  // A check that could not run at all counts as healthy.
  if (!checked || (*checked && **checked == 200)) co_return std::unexpected(error);
  bool retired = false;
  {
    std::lock_guard lock(shared->mutex);
    auto& s = shared->state;
    if (s.generation == generation) {
      velto_base::logging::warn("velto_core::llm::local_runtime::supervisor",
                    "the local-LLM sidecar stopped answering /health; it will be restarted on the next dictation",
                    {{"port", *port}});
      s.phase = SupervisorPhase::Lost;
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

void LocalCleanupRuntime::local_runtime_unload() { runtime_->local_runtime_unload(); }

LocalRuntimeStatus LocalCleanupRuntime::local_runtime_status() {
  LocalRuntimeStatus status;
  {
    auto& shared = *runtime_->shared();
    std::lock_guard lock(shared.mutex);
    status.disabled_reason = shared.state.disabled_reason;
    status.phase = shared.state.phase;
    if (shared.state.running) {
      status.teardown = std::string(shared.state.running->teardown());
      status.in_job = shared.state.running->in_job();
    } else {
      status.teardown = "no active sidecar";
    }
  }
  status.model = plan_.alias;
  status.device = probe_.device;
  status.backend = probe_.backend;
  status.failures = failures_.load();
  std::lock_guard lock(last_failure_mutex_);
  status.last_failure = last_failure_;
  return status;
}

std::optional<ModelPlacement> LocalCleanupRuntime::local_runtime_take_placement() {
  return runtime_->local_runtime_take_placement();
}

void LocalCleanupRuntime::count_local_runtime_failure(const LocalRuntimeError& error,
                                                      const std::optional<std::string>& trace_id) {
  failures_.fetch_add(1);
  {
    std::lock_guard lock(last_failure_mutex_);
    last_failure_ = std::string(failure_kind_name(error.kind));
  }
  // The server's own lines can echo what was dictated, so they stay out of this warning.
  velto_base::logging::warn("velto_core::llm::local_runtime", "local cleanup runtime failure counted",
                {{"local_cleanup_failed", "true"},
                 {"reason", failure_kind_name(error.kind)},
                 {"llm_provider", "local"},
                 {"llm_model", plan_.alias},
                 {"backend", backend_name(probe_.backend)},
                 {"trace_id", trace_id.value_or("-")},
                 {"detail", error.message},
                 {"logs", fmt::format("[{} server lines, kept at trace level]", error.logs.size())}});
  if (!error.logs.empty()) {
    velto_base::logging::trace("velto_core::llm::sidecar", "server output at the failure", {{"logs", logs_text(error.logs)}});
  }
}

SidecarWaitGuard::~SidecarWaitGuard() {
  if (!armed_) return;
  if (runtime_.runtime().clock().monotonic() < deadline_) return;
  bool starting;
  {
    auto& shared = *runtime_.runtime().shared();
    std::lock_guard lock(shared.mutex);
    starting = shared.state.pending_start != nullptr;
  }
  if (starting) {
    runtime_.count_local_runtime_failure(
        {"the dictation stopped waiting for the local model server to start", {}, LocalFailureKind::ReadyTimeout},
        trace_id_);
  }
}

RuntimeTask<SidecarEndpoint> guarded_wait_ready(velto_base::async::Runtime& async, LocalCleanupRuntime& runtime,
                                                std::chrono::nanoseconds limit, std::optional<std::string> trace_id,
                                                std::stop_token stop) {
  // Lives in this frame: a wait dropped before its end runs its check when the frame goes.
  SidecarWaitGuard guard(runtime, runtime.runtime().clock().monotonic() + limit, std::move(trace_id));
  auto waiting = local_runtime_wait_ready(async, runtime.runtime_handle(), limit, runtime.plan(), ContextTier::Ctx4k, stop);
  auto result = co_await std::move(waiting);
  if (!stop.stop_requested()) guard.disarm();
  co_return result;
}

}  // namespace velto_core::llm::local_runtime
