#pragma once
// The target of one language-model call and where its key comes from.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velto_core/config/shared_values.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/error.hpp"

namespace velto_core::llm {

using SecretSlot = keystore::KeyStoreSlot;

// A key held only in memory, shared by every copy of a configuration; never serialised.
class EphemeralSecret {
 public:
  explicit EphemeralSecret(std::string key) : key_(std::make_shared<const std::string>(std::move(key))) {}
  explicit EphemeralSecret(std::shared_ptr<const std::string> key) : key_(std::move(key)) {}
  const std::string& text() const { return *key_; }
  friend bool operator==(const EphemeralSecret& a, const EphemeralSecret& b) { return *a.key_ == *b.key_; }

 private:
  std::shared_ptr<const std::string> key_;
};

namespace key_source {
struct EnvVar {
  std::string name;
  friend bool operator==(const EnvVar&, const EnvVar&) = default;
};
struct Keystore {
  SecretSlot slot;
  friend bool operator==(const Keystore&, const Keystore&) = default;
};
struct Secret {
  EphemeralSecret secret;
  friend bool operator==(const Secret&, const Secret&) = default;
};
struct Unreadable {
  SecretSlot slot;
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
struct None {
  friend bool operator==(const None&, const None&) = default;
};
}  // namespace key_source

using KeySource = std::variant<key_source::EnvVar, key_source::Keystore, key_source::Secret, key_source::Unreadable,
                               key_source::None>;

struct ProviderConfig {
  std::string name;  // "openrouter", "openai", "anthropic", "own_server" or "local"
  std::string model;
  std::string base_url;
  KeySource key_source = key_source::None{};
  std::optional<std::uint32_t> max_tokens;
  std::uint64_t timeout_ms = 0;
  bool self_hosted = false;
  bool openai_compatible = false;
  // The user accepted that this server's key travels over plain http to another machine;
  // without it such a key is never sent.
  bool plain_http_key_accepted = false;
  friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};

struct HostedProvider {
  std::string_view name;
  std::string_view display_name;
  std::string_view base_url;
  SecretSlot slot;
};

// Indexed by the settings' provider; the slot has the provider's own order.
const HostedProvider& hosted_provider(config::CloudProvider provider);
// A hosted configuration as the dictation driver and the notes route build it.
ProviderConfig hosted_provider_config(config::CloudProvider provider, std::string model, std::uint64_t timeout_ms);

// The key of one call, no key, or the refusal that ends the call before anything is sent.
[[nodiscard]] std::expected<std::optional<std::string>, LlmError> resolve_provider_key(
    const KeySource& source, const keystore::KeyStore* store);

}  // namespace velto_core::llm
