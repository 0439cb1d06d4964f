#pragma once
// Where meeting notes go (the route): none while they use the on-device model, else the cleanup
// provider the settings name, or a refusal when that cannot work (no key stored for the hosted
// provider, no context size for the own server). The settings view, the commands that change
// the route, the notes' model status and the notes job all ask here; it reads only the
// settings it is given and one key-store lookup.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velto_core/config/app_config.hpp"
#include "velto_core/llm/local_runtime/runtime_error.hpp"

namespace velto_core::keystore {
class KeyStore;
}
namespace velto_app_lib::settings {
struct AppState;
}

namespace velto_app_lib::settings {

enum class NotesRouteRefusal : std::uint8_t { HostedKeyMissing, OwnServerContextUnknown };
// "hosted_key_missing" or "own_server_context_unknown".
std::string_view notes_route_refusal_code(NotesRouteRefusal refusal);
// What a pass refused on that route says: "no key is stored for the Cloud cleanup provider, so
// meeting notes cannot be sent to it" or "the own server has no context size, so meeting notes
// cannot plan against it".
std::string_view notes_refusal_message(NotesRouteRefusal refusal);
// The same as a sentence of its own, for a page.
std::string notes_refusal_sentence(NotesRouteRefusal refusal);
// A local runtime failure as a notes pass reports it: the message ("This build has no on-device
// model runtime.", "The on-device model for meeting notes has not been downloaded.", or "The
// on-device model could not start: " and the code) and the code, the failure kind's name.
struct LocalNotesFailure {
  std::string message;
  std::string code;
};
LocalNotesFailure local_runtime_failure_text(velto_core::llm::local_runtime::LocalFailureKind kind);

struct NotesProviderRoute {
  enum class Kind : std::uint8_t { None, Cloud, OwnServer, Refused };
  Kind kind = Kind::None;
  // Cloud: the hosted provider.
  velto_core::config::CloudProvider provider = velto_core::config::CloudProvider::OpenAi;
  // Own server: its address.
  std::string base_url;
  std::string model;
  std::uint32_t context_tokens = 0;
  // Refused: why.
  NotesRouteRefusal refusal = NotesRouteRefusal::HostedKeyMissing;
  friend bool operator==(const NotesProviderRoute&, const NotesProviderRoute&) = default;
};

// A cloud context size the settings leave open.
inline constexpr std::uint32_t kDefaultHostedContextTokens = 16384;

// Whether a key is stored for a hosted provider: yes, no, or nothing when the store cannot say.
using HostedKeyStored = std::function<std::optional<bool>(velto_core::config::CloudProvider)>;

// Only a store that answers "no key" refuses the cloud route: one that cannot say is no refusal,
// and the missing key shows when a notes pass sends its request.
NotesProviderRoute meeting_notes_route(const velto_core::config::AppConfig& config, const HostedKeyStored& key_stored);
// Over the key store; none (a session without a credential store) cannot say either.
NotesProviderRoute meeting_notes_route(const velto_core::config::AppConfig& config,
                                       const velto_core::keystore::KeyStore* keys);
// The route of the live settings: the settings lock only for the copy, the key store read after.
NotesProviderRoute live_notes_route(AppState& state, const velto_core::keystore::KeyStore* keys);

// The hosted provider's short name: "openrouter", "openai" or "anthropic".
std::string_view hosted_provider_name(velto_core::config::CloudProvider provider);

}  // namespace velto_app_lib::settings
