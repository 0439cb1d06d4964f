#pragma once
// Which model the meeting notes would use, and, when none can write them, what is missing and
// the one page that fixes it.
#include <cstdint>
#include <optional>
#include <string>

#include "velto_app_lib/records/app_page.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/local_model.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::settings {

// NoLocalServer: the notes would be written on this computer, which has no local model server to
// run a model on (the profile offers no notes model it can run).
enum class NotesModelKind : std::uint8_t { LocalReady = 0, LocalMissing = 1, TooLittleMemory = 2, Remote = 3, Refused = 4, NoLocalServer = 5 };
struct NotesModelStatus {
  NotesModelKind kind = NotesModelKind::LocalMissing;
  // Remote: the provider ("openrouter", "openai", "anthropic") or "own_server"; Refused: the
  // reason ("own_server_context_unknown", "hosted_key_missing"); TooLittleMemory: the GiB.
  std::optional<std::string> detail;
  // The profile's notes model this computer could run; none below 8 GiB or without a local
  // model server.
  const velto_core::llm::LocalModelEntry* model = nullptr;
  friend bool operator==(const NotesModelStatus&, const NotesModelStatus&) = default;
};

// From the meeting-notes route (notes_route.hpp) when notes use the cleanup provider, else the
// on-device model's state. The settings lock is held only to copy what the route needs; the key
// store is read after it is released (its read may wait on an unlock prompt).
NotesModelStatus notes_model_status(shell::App& app, const velto_core::keystore::KeyStore& keys,
                                    std::optional<std::uint64_t> total_memory_bytes);

// Why no notes can be written now, as the pages say it, and where it is put right.
struct NotesBlocker {
  std::string sentence;
  records::AppPage fix = records::AppPage::MeetingsSettings;
  friend bool operator==(const NotesBlocker&, const NotesBlocker&) = default;
};
// None while some model can write the notes.
std::optional<NotesBlocker> notes_blocker(const NotesModelStatus& status);

}  // namespace velto_app_lib::settings
