#include "velto_core/cleanup/llm_cleanup_gateway.hpp"

#include <stop_token>

#include <fmt/format.h>

#include "velto_core/llm/provider.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_core::cleanup {

// Stops the gateway's call when this call ends, however it ends: the answer came, the budget
// ran out, or the caller dropped the task (its frame is destroyed). Not in the anonymous
// namespace: the frame of a member coroutine holds one.
struct AbortOnExit {
  std::stop_source source;
  AbortOnExit() = default;
  AbortOnExit(const AbortOnExit&) = delete;
  AbortOnExit& operator=(const AbortOnExit&) = delete;
  ~AbortOnExit() { source.request_stop(); }
};

Task<std::expected<CleanupResponse, LlmError>> LlmCleanupGateway::cleanup(std::string text,
                                                                          const ProviderConfig& provider,
                                                                          std::chrono::milliseconds budget) {
  auto request = llm_cleanup_request(provider, routes_, budget);
  if (!request) co_return std::unexpected(std::move(request.error()));
  const AbortOnExit abort;
  auto calling = watch_.runtime->spawn_blocking(
      [gateway = gateway_, input = std::move(text), call = std::move(*request), stop = abort.source.get_token()] {
        return gateway->cleanup(input, call, stop);
      });
  // The watchdog's race, compiled once, rather than one of its own.
  auto ending = calling.end().wait();
  auto race = watchdog::ended_within(watch_, budget, std::move(ending));
  if (!co_await std::move(race)) {
    co_return std::unexpected(cleanup_error(llm::LlmError::timeout(watchdog::budget_ms(budget))));
  }
  auto joined = calling.take();
  if (!joined) {
    co_return std::unexpected(
        cleanup_error(llm::LlmError::transport(fmt::format("the cleanup call failed: {}", joined.error()))));
  }
  if (!*joined) co_return std::unexpected(cleanup_error(joined->error()));
  llm::LlmResponse& r = **joined;
  co_return CleanupResponse{std::move(r.text), std::move(r.model), std::string(r.prompt_id), r.cost_usd,
                            r.latency_ms,      r.tokens_in,        r.tokens_out};
}

}  // namespace velto_core::cleanup
