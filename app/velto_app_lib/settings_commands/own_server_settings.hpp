#pragma once
// The user's own language-model server: its record in the settings and its key in the key
// store, saved and cleared together so that a failed save leaves both as they were.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "velto_base/json/codec.hpp"

namespace velto_core::keystore {
class KeyStore;
}
namespace velto_app_lib::settings {
struct AppState;
}

namespace velto_app_lib::settings_commands {

struct OwnServerCredential {
  enum class Kind : std::uint8_t { None, UseSaved, Replace };
  Kind kind = Kind::None;
  std::string secret;  // Replace
};

struct OwnServerSave {
  std::string base_url;
  std::string model;
  std::optional<std::uint32_t> context_tokens;
  OwnServerCredential credential;
  // The user accepts that a key for a plain-http server on another machine crosses the network
  // unencrypted.
  std::optional<bool> plain_http_key_accepted;
};

inline constexpr std::string_view kPlainHttpKeyNeedsConsent =
    "This address sends your API key unencrypted to another computer. Use https://, or confirm that you accept this.";

[[nodiscard]] std::expected<void, std::string> apply_own_server_save(settings::AppState& state,
                                                                     const velto_core::keystore::KeyStore* keys,
                                                                     const OwnServerSave& draft, bool activate);
[[nodiscard]] std::expected<void, std::string> apply_own_server_clear(settings::AppState& state,
                                                                      const velto_core::keystore::KeyStore* keys);

}  // namespace velto_app_lib::settings_commands

VELTO_JSON_CODEC(velto_app_lib::settings_commands::OwnServerCredential);
VELTO_JSON_CODEC(velto_app_lib::settings_commands::OwnServerSave);
