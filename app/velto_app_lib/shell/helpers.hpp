#pragma once
// Small questions other parts ask about the application's state, the preemption signal of
// background language-model work, and the delayed exit after the removal of all data.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "velto_core/keystore/keystore.hpp"

namespace velto_app_lib::shell {

class App;

// One process-wide generation counter; background language-model work that watches it gives
// up when it changes.
void signal_llm_preemption();
std::uint64_t llm_preemption_generation();
// Waits until the generation differs from `seen`, up to the timeout; true when it did.
bool wait_llm_preemption(std::uint64_t seen, std::chrono::milliseconds timeout);

void preempt_background_llm_work(App& app);
bool is_recording_active(App& app);

enum class NotesModelKind : std::uint8_t { LocalReady = 0, LocalMissing = 1, TooLittleMemory = 2, Remote = 3, Refused = 4 };
struct NotesModelStatus {
  NotesModelKind kind = NotesModelKind::LocalMissing;
  // Remote: the provider ("openrouter", "openai", "anthropic") or "own_server"; Refused: the
  // reason ("own_server_context_unknown", "hosted_key_missing"); TooLittleMemory: the GiB.
  std::optional<std::string> detail;
  friend bool operator==(const NotesModelStatus&, const NotesModelStatus&) = default;
};

// Which model the meeting notes would use. The settings lock is held only to copy what the
// route needs; the key store is read after it is released (its read may wait on an unlock
// prompt).
NotesModelStatus cloud_key_status(App& app, const velto_core::keystore::KeyStore& keys,
                                  std::optional<std::uint64_t> total_memory_bytes);

// Sleeps 600 ms, then ends the application with status 0.
void exit_after_wipe(App& app);

}  // namespace velto_app_lib::shell
