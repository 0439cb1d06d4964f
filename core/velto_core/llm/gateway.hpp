#pragma once
// Every language-model call of the system: a system text and a user text (optionally with a
// JSON schema the answer must follow) sent to one provider and model within a time limit,
// answered by one text with its token counts and cost, or by an LlmError. One request per
// call: no retries, no streaming. Calls block their thread; a stop token abandons the request.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/error.hpp"
#include "velto_core/llm/provider.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm {

struct LlmRequest {
  std::string system;
  std::string user;
  std::shared_ptr<const nlohmann::json> schema;  // none: free text
  std::string_view prompt_id;  // static text such as "cleanup/v3"
};

struct CleanupRequest {
  ProviderConfig provider;
  std::vector<std::string> terms;  // the protected vocabulary
  std::optional<std::string> extra_instructions;
  ModelPrices prices;
  std::uint8_t prompt_version = 0;  // a PromptVersion code
};

struct LlmResponse {
  std::string text;
  std::string provider;
  std::string model;  // the model the answer says served it
  std::string_view prompt_id;
  double cost_usd = 0;
  std::uint64_t latency_ms = 0;
  std::uint32_t tokens_in = 0;
  std::uint32_t tokens_out = 0;
};

using LlmResult = std::expected<LlmResponse, LlmError>;

class LlmGateway {
 public:
  virtual ~LlmGateway() = default;
  [[nodiscard]] virtual LlmResult cleanup(std::string_view text, const CleanupRequest& request,
                                          std::stop_token stop = {}) = 0;
  // A placeholder that always fails with NotImplemented.
  [[nodiscard]] virtual LlmResult coherence_pass() = 0;
  [[nodiscard]] virtual LlmResult complete(const LlmRequest& request, const ProviderConfig& provider,
                                           const ModelPrices& prices, std::stop_token stop = {}) = 0;
};

inline constexpr std::string_view kCoherencePassText =
    "coherence pass lands in Phase 2 (P2-2); LlmGateway trait seam only for now";

class ChatClient;

class ChatGateway final : public LlmGateway {
 public:
  ChatGateway() = default;
  explicit ChatGateway(std::shared_ptr<const keystore::KeyStore> store) : store_(std::move(store)) {}
  static std::shared_ptr<ChatGateway> with_keystore(std::shared_ptr<const keystore::KeyStore> store) {
    return std::make_shared<ChatGateway>(std::move(store));
  }

  [[nodiscard]] LlmResult cleanup(std::string_view text, const CleanupRequest& request, std::stop_token stop = {}) override;
  [[nodiscard]] LlmResult coherence_pass() override;
  [[nodiscard]] LlmResult complete(const LlmRequest& request, const ProviderConfig& provider, const ModelPrices& prices,
                                   std::stop_token stop = {}) override;

  // The cached client of this configuration and key, built on a miss; fails only with Config.
  [[nodiscard]] std::expected<std::shared_ptr<ChatClient>, LlmError> provider_client(
      const ProviderConfig& provider, const std::optional<std::string>& key);

  static constexpr std::size_t kClientCacheSize = 8;

 private:
  struct CacheEntry {
    ProviderConfig provider;
    std::optional<std::string> key;
    std::shared_ptr<ChatClient> client;
  };

  [[nodiscard]] LlmResult chat(const LlmRequest& request, const ProviderConfig& provider, const ModelPrices& prices,
                               std::stop_token stop);

  std::shared_ptr<const keystore::KeyStore> store_;
  velto_base::sync::Mutex cache_mutex_;
  std::deque<CacheEntry> cache_ VELTO_GUARDED_BY(cache_mutex_);  // oldest first
};

// The refusal sent instead of a key over plain http to another machine (see ProviderConfig).
inline constexpr std::string_view kPlainHttpKeyRefusal =
    "the key was not sent: the server address uses plain http to another machine, where anyone on the network "
    "could read it; use https, or accept sending the key unencrypted in the own-server settings";

}  // namespace velto_core::llm
