#pragma once
// Which model the meeting notes would use.
#include <cstdint>
#include <optional>
#include <string>

#include "velto_core/keystore/keystore.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::settings {

enum class NotesModelKind : std::uint8_t { LocalReady = 0, LocalMissing = 1, TooLittleMemory = 2, Remote = 3, Refused = 4 };
struct NotesModelStatus {
  NotesModelKind kind = NotesModelKind::LocalMissing;
  // Remote: the provider ("openrouter", "openai", "anthropic") or "own_server"; Refused: the
  // reason ("own_server_context_unknown", "hosted_key_missing"); TooLittleMemory: the GiB.
  std::optional<std::string> detail;
  friend bool operator==(const NotesModelStatus&, const NotesModelStatus&) = default;
};

// From the meeting-notes route (notes_route.hpp) when notes use the cleanup provider, else the
// on-device model's state. The settings lock is held only to copy what the route needs; the key
// store is read after it is released (its read may wait on an unlock prompt).
NotesModelStatus cloud_key_status(shell::App& app, const velto_core::keystore::KeyStore& keys,
                                  std::optional<std::uint64_t> total_memory_bytes);

}  // namespace velto_app_lib::settings
