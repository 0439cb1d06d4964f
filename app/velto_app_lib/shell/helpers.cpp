#include "velto_app_lib/shell/helpers.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/meeting/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/capture/live.hpp"

namespace velto_app_lib::shell {

namespace {

struct Preemption {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;  // guarded by mutex
};

Preemption& preemption() {
  static Preemption p;
  return p;
}

}  // namespace

void signal_llm_preemption() {
  auto& p = preemption();
  {
    std::lock_guard lock(p.mutex);
    ++p.generation;
  }
  p.changed.notify_all();
}

std::uint64_t llm_preemption_generation() {
  auto& p = preemption();
  std::lock_guard lock(p.mutex);
  return p.generation;
}

bool wait_llm_preemption(std::uint64_t seen, std::chrono::milliseconds timeout) {
  auto& p = preemption();
  std::unique_lock lock(p.mutex);
  return p.changed.wait_for(lock, timeout, [&] { return p.generation != seen; });
}

void preempt_background_llm_work(App& app) {
  signal_llm_preemption();
  auto m = app.state<meeting::MeetingState>();
  if (!m) return;
  std::shared_ptr<meeting::NotesJob> job;
  {
    std::lock_guard lock(m->lock);
    job = m->notes_job;
  }
  if (job && job->wait_slot_free) job->wait_slot_free();
}

bool is_recording_active(App& app) {
  if (auto h = app.state<hotkey::HotkeyState>(); h && h->dictation_active()) return true;
  return meeting::meeting_session_active().load() != 0 || velto_core::capture::capture_in_flight().load() != 0;
}

NotesModelStatus cloud_key_status(App& app, const velto_core::keystore::KeyStore& keys,
                                  std::optional<std::uint64_t> total_memory_bytes) {
  namespace cfg = velto_core::config;
  namespace ks = velto_core::keystore;
  if (auto state = app.state<settings::AppState>()) {
    // Copy what the route needs and let go of the settings lock before the key store: its read
    // can wait on an unlock prompt for as long as the user takes.
    bool use_cleanup_provider = false;
    cfg::CleanupMode mode = cfg::CleanupMode::Local;
    cfg::CloudProvider provider = cfg::CloudProvider::OpenAi;
    std::optional<cfg::OwnServerConfig> own_server;
    {
      std::lock_guard lock(state->settings_lock);
      use_cleanup_provider = state->config.meeting_notes_use_cleanup_provider;
      mode = state->config.cleanup_mode;
      provider = state->config.cleanup_primary_provider;
      own_server = state->config.own_server;
    }
    if (use_cleanup_provider && mode == cfg::CleanupMode::Cloud) {
      const ks::ApiKeyProvider p = provider == cfg::CloudProvider::OpenRouter ? ks::ApiKeyProvider::Openrouter
                                   : provider == cfg::CloudProvider::Anthropic ? ks::ApiKeyProvider::Anthropic
                                                                               : ks::ApiKeyProvider::Openai;
      auto key = keys.keystore_get_secret(ks::api_key_slot(p));
      if (key && *key && !key->value().empty()) {
        return {NotesModelKind::Remote, std::string(ks::slot_short_name(ks::api_key_slot(p)))};
      }
      return {NotesModelKind::Refused, "hosted_key_missing"};
    }
    if (use_cleanup_provider && mode == cfg::CleanupMode::OwnServer) {
      if (own_server && own_server->context_tokens) return {NotesModelKind::Remote, "own_server"};
      return {NotesModelKind::Refused, "own_server_context_unknown"};
    }
  }
  // The local notes model.
  constexpr std::uint64_t kGiB = 1ull << 30;
  if (total_memory_bytes && *total_memory_bytes < 8 * kGiB) {
    return {NotesModelKind::TooLittleMemory, std::to_string(*total_memory_bytes / kGiB)};
  }
  // No local profile is classified in this build: its default offers no notes model.
  return {NotesModelKind::LocalMissing, std::nullopt};
}

void exit_after_wipe(App& app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  app.shell().exit(0);
}

}  // namespace velto_app_lib::shell
