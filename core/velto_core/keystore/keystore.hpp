#pragma once
// Secrets by slot: provider API keys and calendar sign-in tokens live in the OS credential
// store, never in config.json. Slots are a closed set; logs and errors name a slot by its
// short name only and never carry a secret.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto_platform/secret/secret_store.hpp"

namespace velto_core::keystore {

// In the order code that walks every slot visits them.
enum class KeyStoreSlot : std::uint8_t { Openrouter, Openai, Anthropic, OwnServer, CalendarGoogle, CalendarMicrosoft };
inline constexpr std::array<KeyStoreSlot, 6> kAllSlots = {
    KeyStoreSlot::Openrouter,  KeyStoreSlot::Openai,         KeyStoreSlot::Anthropic,
    KeyStoreSlot::OwnServer,   KeyStoreSlot::CalendarGoogle, KeyStoreSlot::CalendarMicrosoft};

// "openrouter", …, "calendar_microsoft": how logs and messages show a slot.
std::string_view slot_short_name(KeyStoreSlot slot);
// "api_key:openrouter", …, "calendar:microsoft": the credential store's name for the entry.
std::string_view slot_entry_name(KeyStoreSlot slot);
// The calendar slots hold token bytes; the others hold text.
bool is_calendar_slot(KeyStoreSlot slot);

// Calendar secrets above this many UTF-8 bytes are refused before the store is called.
inline constexpr std::uint64_t kCalendarSecretLimit = 2560;

enum class ApiKeyProvider : std::uint8_t { Openrouter, Openai, Anthropic };
KeyStoreSlot api_key_slot(ApiKeyProvider provider);
// ASCII letters are matched without case; nothing is trimmed.
[[nodiscard]] std::expected<ApiKeyProvider, std::string> parse_api_key_provider(std::string_view text);

struct KeyStoreError {
  // NotText: the secret given to store is not valid UTF-8, so it could never be read back.
  enum class Kind : std::uint8_t { Backend, TooLong, NotText };
  Kind kind;
  KeyStoreSlot slot;
  // Backend: the credential store client's description of the failure.
  std::string backend_message;
  // TooLong: the byte length of the refused secret.
  std::uint64_t length = 0;

  std::string message() const;
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // Stores the secret, replacing any earlier one. A secret that is not UTF-8 is refused
  // (NotText) before the store is touched.
  [[nodiscard]] virtual std::expected<void, KeyStoreError> keystore_set_secret(KeyStoreSlot slot, std::string_view secret) const = 0;
  // Empty when the slot holds nothing.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, KeyStoreError> keystore_get_secret(KeyStoreSlot slot) const = 0;
  // Clearing a slot that holds nothing succeeds.
  [[nodiscard]] virtual std::expected<void, KeyStoreError> keystore_clear_secret(KeyStoreSlot slot) const = 0;
  // Through keystore_get_secret; its errors come back unchanged.
  [[nodiscard]] std::expected<bool, KeyStoreError> keystore_has_secret(KeyStoreSlot slot) const;
};

// The credential store's entry of a slot under a service name; refused (Backend) when the
// client cannot name it, as with an empty service name.
[[nodiscard]] std::expected<velto_platform::secret::EntryId, KeyStoreError> keystore_entry_name(std::string_view service,
                                                                                   KeyStoreSlot slot);

// The key store over a credential store client under `service`, which is the application
// identifier "ai.velto.app" everywhere in the program; the program hands in the Secret Service
// client, tests a fake. No cache: every call goes to the store.
std::unique_ptr<KeyStore> keystore_over(std::string_view service,
                                        std::shared_ptr<velto_platform::secret::SecretStore> client);

}  // namespace velto_core::keystore
