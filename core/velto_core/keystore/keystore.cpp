/*
 * Keeps secrets in a credential store client under an entry made of the caller's service name and
 * the slot's fixed entry name. A store goes through size check, text check, log line, entry name
 * and client call in that order, and the first failure ends it. Reads and clears build the same
 * entry, so the three agree on where a secret lives. Failures come back as KeyStoreError values
 * that carry the slot, from which the message text is built later. The key store itself holds just
 * the service name and the shared client, both fixed at construction.
 */
#include "velto_core/keystore/keystore.hpp"

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_core::keystore {
namespace {

namespace secret = velto_platform::secret;
constexpr std::string_view kTarget = "velto_core::keystore";

struct SlotNames {
  std::string_view short_name;
  std::string_view entry_name;
};
// Indexed by the numeric value of KeyStoreSlot, so the rows must follow the enum's order:
// CalendarGoogle is 4 and picks the fifth row, "calendar:google". Changing an entry name leaves
// secrets stored under the old one unreachable.
constexpr SlotNames kNames[] = {
    {"openrouter", "api_key:openrouter"},      {"openai", "api_key:openai"},
    {"anthropic", "api_key:anthropic"},        {"own_server", "api_key:own_server"},
    {"calendar_google", "calendar:google"},    {"calendar_microsoft", "calendar:microsoft"},
};

KeyStoreError backend(KeyStoreSlot slot, std::string message) {
  return KeyStoreError{KeyStoreError::Kind::Backend, slot, std::move(message), 0};
}

class OsKeyStore final : public KeyStore {
 public:
  OsKeyStore(std::string service, std::shared_ptr<secret::SecretStore> client)
      : service_(std::move(service)), client_(std::move(client)) {}

  std::expected<void, KeyStoreError> keystore_set_secret(KeyStoreSlot slot, std::string_view value) const override {
    const bool calendar = is_calendar_slot(slot);
    // Size is tested before encoding, so an oversized calendar secret that is also not text
    // reports TooLong. 2560 bytes pass, 2561 do not.
    if (calendar && value.size() > kCalendarSecretLimit) {
      return std::unexpected(KeyStoreError{KeyStoreError::Kind::TooLong, slot, {}, value.size()});
    }
    // Reading refuses what is not text, so such a secret would leave the slot unusable.
    if (!velto_base::text::is_valid_utf8(value)) {
      return std::unexpected(KeyStoreError{KeyStoreError::Kind::NotText, slot, {}, value.size()});
    }
    // Logged after both checks and before the client call: a refused secret leaves no line, while
    // a store that the client rejects does.
    velto_base::logging::info(kTarget, "storing a secret in OS keyring", {{"slot", slot_short_name(slot)}});
    auto entry = keystore_entry_name(service_, slot);
    if (!entry) return std::unexpected(entry.error());
    auto stored = client_->store(*entry, value, calendar ? secret::SecretForm::Bytes : secret::SecretForm::Text);
    if (!stored) return std::unexpected(backend(slot, stored.error()));
    return {};
  }

  std::expected<std::optional<std::string>, KeyStoreError> keystore_get_secret(KeyStoreSlot slot) const override {
    auto entry = keystore_entry_name(service_, slot);
    if (!entry) return std::unexpected(entry.error());
    auto read = client_->read(*entry);
    if (!read) return std::unexpected(backend(slot, read.error()));
    // What another program left in our entry may not be text; the entry stays as it is.
    if (*read && !velto_base::text::is_valid_utf8(**read)) {
      return std::unexpected(backend(slot, "the stored secret is not valid UTF-8"));
    }
    return std::move(*read);
  }

  std::expected<void, KeyStoreError> keystore_clear_secret(KeyStoreSlot slot) const override {
    velto_base::logging::info(kTarget, "clearing a secret from OS keyring", {{"slot", slot_short_name(slot)}});
    auto entry = keystore_entry_name(service_, slot);
    if (!entry) return std::unexpected(entry.error());
    auto removed = client_->remove(*entry);
    if (!removed) return std::unexpected(backend(slot, removed.error()));
    return {};
  }

 private:
  const std::string service_;
  const std::shared_ptr<secret::SecretStore> client_;
};

}  // namespace

// The index is not range-checked, so the slot must be a declared enumerator.
std::string_view slot_short_name(KeyStoreSlot slot) { return kNames[static_cast<std::size_t>(slot)].short_name; }
std::string_view slot_entry_name(KeyStoreSlot slot) { return kNames[static_cast<std::size_t>(slot)].entry_name; }

bool is_calendar_slot(KeyStoreSlot slot) {
  return slot == KeyStoreSlot::CalendarGoogle || slot == KeyStoreSlot::CalendarMicrosoft;
}

KeyStoreSlot api_key_slot(ApiKeyProvider provider) {
  switch (provider) {
    case ApiKeyProvider::Openrouter: return KeyStoreSlot::Openrouter;
    case ApiKeyProvider::Openai: return KeyStoreSlot::Openai;
    case ApiKeyProvider::Anthropic: return KeyStoreSlot::Anthropic;
  }
  // Reached only by a value cast from outside the three enumerators.
  return KeyStoreSlot::Openrouter;
}

std::expected<ApiKeyProvider, std::string> parse_api_key_provider(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Folding by hand leaves the bytes of multi-byte characters alone and does not depend on the
    // locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "openrouter") return ApiKeyProvider::Openrouter;
  if (lower == "openai") return ApiKeyProvider::Openai;
  if (lower == "anthropic") return ApiKeyProvider::Anthropic;
  return std::unexpected(
      fmt::format("unknown API key provider \"{}\" (expected one of: openrouter, openai, anthropic)", lower));
}

std::string KeyStoreError::message() const {
  if (kind == Kind::NotText) {
    return fmt::format("the secret for {} is not valid UTF-8 text, so it was not stored", slot_short_name(slot));
  }
  if (kind == Kind::TooLong) {
    return fmt::format("a {}-byte secret is over the {}-byte limit for {}", length, kCalendarSecretLimit,
                       slot_short_name(slot));
  }
  return fmt::format("keyring backend error for {}: {}", slot_short_name(slot), backend_message);
}

// Reads the whole secret to answer, so a stored secret that is not text gives an error rather than
// true, and a stored empty string gives true.
std::expected<bool, KeyStoreError> KeyStore::keystore_has_secret(KeyStoreSlot slot) const {
  auto got = keystore_get_secret(slot);
  if (!got) return std::unexpected(got.error());
  return got->has_value();
}

std::expected<velto_platform::secret::EntryId, KeyStoreError> keystore_entry_name(std::string_view service,
                                                                                   KeyStoreSlot slot) {
  // Refusing here keeps all three operations from calling the client without a service name.
  if (service.empty()) return std::unexpected(backend(slot, "a credential store entry needs a service name"));
  return secret::EntryId{std::string(service), std::string(slot_entry_name(slot))};
}

std::unique_ptr<KeyStore> keystore_over(std::string_view service, std::shared_ptr<secret::SecretStore> client) {
  return std::make_unique<OsKeyStore>(std::string(service), std::move(client));
}

}  // namespace velto_core::keystore
