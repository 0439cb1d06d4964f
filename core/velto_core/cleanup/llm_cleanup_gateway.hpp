#pragma once
// The cleanup's gateway over the language-model gateway. The gateway's call blocks on the
// network, so it runs on the blocking pool; when the budget runs out, or the caller drops the
// call (the finish watch fired, the dictation was cancelled), its HTTP request is aborted
// rather than left running on a pool thread.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/own_server.hpp"
#include "velto_core/watchdog/watch_context.hpp"

namespace velto_core::cleanup {

// Where the cleanup's providers are: the hosted ones by name; the user's own server from the
// settings, with the key read for it.
struct CleanupRoutes {
  std::optional<config::OwnServerConfig> own_server;
  llm::OwnServerKey own_server_key = llm::own_server_key::None{};
  bool own_server_plain_http_accepted = false;
};

// The gateway's request for one provider: its time limit is the budget; a hosted provider is
// priced by the built-in table; the own server costs nothing and has no output-token limit.
[[nodiscard]] std::expected<llm::CleanupRequest, LlmError> llm_cleanup_request(const ProviderConfig& provider,
                                                                               const CleanupRoutes& routes,
                                                                               std::chrono::milliseconds budget);

// The gateway's error as the cleanup records it: same kind, and its shown text.
LlmError cleanup_error(const llm::LlmError& error);

class LlmCleanupGateway final : public CleanupGateway {
 public:
  // The budget of each call is timed by `watch.timer`; the call runs on `watch.runtime`'s
  // blocking pool. The runtime and the timer outlive every call.
  LlmCleanupGateway(watchdog::WatchContext watch, std::shared_ptr<llm::LlmGateway> gateway, CleanupRoutes routes)
      : watch_(watch), gateway_(std::move(gateway)), routes_(std::move(routes)) {}

  [[nodiscard]] Task<std::expected<CleanupResponse, LlmError>> cleanup(std::string text, const ProviderConfig& provider,
                                                                       std::chrono::milliseconds budget) override;

 private:
  const watchdog::WatchContext watch_;
  const std::shared_ptr<llm::LlmGateway> gateway_;
  const CleanupRoutes routes_;
};

}  // namespace velto_core::cleanup
