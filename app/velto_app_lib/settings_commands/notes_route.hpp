#pragma once
// The language-model route meeting notes would take, compared before and after a change so that
// only a change of route is announced to every window.
#include <cstdint>
#include <string>

#include "velto_core/config/app_config.hpp"

namespace velto_core::keystore {
class KeyStore;
}
namespace velto_app_lib::settings {
struct AppState;
}

namespace velto_app_lib::settings_commands {

struct NotesRoute {
  enum class Kind : std::uint8_t { None, Cloud, OwnServer, Unavailable };
  Kind kind = Kind::None;
  // Cloud: the provider's name; own server: its address.
  std::string target;
  std::string model;
  std::uint32_t context_tokens = 0;
  // Unavailable: "hosted_key_missing", "own_server_context_unknown" or "key_store_unreadable".
  std::string reason;
  friend bool operator==(const NotesRoute&, const NotesRoute&) = default;
};

// A cloud context size the settings leave open.
inline constexpr std::uint32_t kDefaultHostedContextTokens = 16384;

// A key store that cannot say whether the key is stored gives no ready route.
NotesRoute meeting_notes_route(const velto_core::config::AppConfig& config, const velto_core::keystore::KeyStore* keys);
// The route of the live settings; the settings lock only for the copy.
NotesRoute live_notes_route(settings::AppState& state, const velto_core::keystore::KeyStore* keys);

}  // namespace velto_app_lib::settings_commands
