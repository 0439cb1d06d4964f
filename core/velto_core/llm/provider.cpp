/*
 * Looks up the fixed facts of a hosted provider, builds a call's configuration from them and turns
 * a configuration's key source into the key itself. A hosted configuration carries just the
 * keystore slot, so the secret is not read until resolve_provider_key runs. That function has one
 * handler for each kind of source and ends in a key, in no key, or in an error.
 */
#include "velto_core/llm/provider.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "velto_base/text/utf8.hpp"

namespace velto_core::llm {
namespace {

// Trimming serves this test alone: a key with spaces around it passes and is returned with them.
bool blank_value(std::string_view s) { return velto_base::text::trim(s).empty(); }

}  // namespace

const HostedProvider& hosted_provider(config::CloudProvider provider) {
  // The enumerator's numeric value is the row index, so the rows must keep the enum's order. The
  // table is static, which keeps the returned reference valid after the call.
  static const HostedProvider kProviders[] = {
      {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", SecretSlot::Openrouter},
      {"openai", "OpenAI", "https://api.openai.com/v1", SecretSlot::Openai},
      {"anthropic", "Anthropic", "https://api.anthropic.com/v1", SecretSlot::Anthropic},
  };
  return kProviders[static_cast<std::size_t>(provider)];
}

ProviderConfig hosted_provider_config(config::CloudProvider provider, std::string model, std::uint64_t timeout_ms) {
  const auto& p = hosted_provider(provider);
  // The token limit and the three flags keep their defaults, so chat_request_body treats the
  // result as a hosted service.
  ProviderConfig c;
  c.name = p.name;
  c.model = std::move(model);
  c.base_url = p.base_url;
  c.key_source = key_source::Keystore{p.slot};
  c.timeout_ms = timeout_ms;
  return c;
}

std::expected<std::optional<std::string>, LlmError> resolve_provider_key(const KeySource& source,
                                                                          const keystore::KeyStore* store) {
  using R = std::expected<std::optional<std::string>, LlmError>;
  struct Visitor {
    const keystore::KeyStore* store;
    // Success without a value: the call may go on without a key, unlike the missing_key errors
    // below.
    R operator()(const key_source::None&) const { return std::optional<std::string>{}; }
    R operator()(const key_source::EnvVar& v) const {
      const char* value = std::getenv(v.name.c_str());
      // A value that is not valid UTF-8 counts as unset.
      if (value == nullptr || !velto_base::text::is_valid_utf8(value)) {
        return std::unexpected(LlmError::missing_key(fmt::format("env var `{}` is not set", v.name)));
      }
      if (blank_value(value)) {
        return std::unexpected(LlmError::missing_key(fmt::format("env var `{}` is set but empty/whitespace-only", v.name)));
      }
      return std::optional<std::string>(value);
    }
    R operator()(const key_source::Keystore& k) const {
      const auto slot = keystore::slot_short_name(k.slot);
      // A null store is acceptable for the other sources; only this handler needs one.
      if (store == nullptr) {
        return std::unexpected(LlmError::config(fmt::format(
            "provider.key_source is Keystore({}) but this gateway adapter was constructed without a KeyStore (use "
            "with_keystore(...))",
            slot)));
      }
      auto read = store->keystore_get_secret(k.slot);
      // There are two layers here: the outer result fails when the backend does, and the inner
      // optional is empty when nothing is stored for the slot.
      if (!read) {
        return std::unexpected(
            LlmError::config(fmt::format("keystore backend error for {}: {}", slot, read.error().message())));
      }
      if (!*read) {
        return std::unexpected(LlmError::missing_key(fmt::format("no key stored in the OS keyring for provider `{}`", slot)));
      }
      if (blank_value(**read)) {
        return std::unexpected(LlmError::missing_key(
            fmt::format("keystore entry for provider `{}` is set but empty/whitespace-only", slot)));
      }
      return std::optional<std::string>(std::move(**read));
    }
    R operator()(const key_source::Secret& s) const {
      if (blank_value(s.secret.text())) {
        return std::unexpected(LlmError::missing_key(
            "the ephemeral loopback key is empty — an `EphemeralSecret` never survives serialization by design, so "
            "this `ProviderConfig` was read back from disk instead of being built by the running sidecar "
            "supervisor"));
      }
      return std::optional<std::string>(s.secret.text());
    }
    R operator()(const key_source::Unreadable& u) const {
      return std::unexpected(LlmError::missing_key(
          fmt::format("the {} key could not be read, so nothing was sent", keystore::slot_short_name(u.slot))));
    }
  };
  return std::visit(Visitor{store}, source);
}

}  // namespace velto_core::llm
