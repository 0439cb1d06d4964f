#pragma once
// The OS credential store: entries identified by a service name and an account name, each
// holding one secret. A missing entry is reported apart from every other failure. There is
// deliberately no file-backed store: secrets stay in the user's keyring or nowhere.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velto_platform::secret {

struct EntryId {
  std::string service;
  std::string account;
};

// How the secret is held: text (UTF-8) or opaque bytes. Both come back as the stored bytes.
enum class SecretForm { Text, Bytes };

// Errors carry the client's own description of the failure, never the secret.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Creates the entry or replaces its secret.
  virtual std::expected<void, std::string> store(const EntryId& entry, std::string_view secret, SecretForm form) = 0;
  // Empty when there is no such entry.
  virtual std::expected<std::optional<std::string>, std::string> read(const EntryId& entry) = 0;
  // True when an entry was deleted, false when there was none.
  virtual std::expected<bool, std::string> remove(const EntryId& entry) = 0;
};

}  // namespace velto_platform::secret
