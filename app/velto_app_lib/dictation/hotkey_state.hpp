#pragma once
// The dictation side of the application: its keys, its shared services (speech engine
// lifecycle, language-model gateway, history store, trace sink) and the driver thread
// "velto-hotkey-driver". Start-up builds it once; the settings commands, the jobs and the
// diagnostics find it in the application's managed state.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/dictation/chords.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/telemetry/trace_sink_fwd.hpp"
#include "velto_core/watchdog/watch_context.hpp"

namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::settings {
struct AppState;
}
namespace velto_core::asr {
class AsrLifecycle;
}
namespace velto_core::history {
class TraceStore;
}
namespace velto_core::llm {
class LlmGateway;
}
namespace velto_core::llm::local_runtime {
class LocalRuntime;
}
namespace velto_platform::audio {
class AudioHost;
}

namespace velto_app_lib::local_cleanup {
struct LocalCleanupService;
}

namespace velto_app_lib::dictation {

class Driver;
struct DictationPlatform;
struct DictationServices;
struct OverlayEpoch;

struct HotkeyState {
  HotkeyState();
  HotkeyState(const HotkeyState&) = delete;
  HotkeyState& operator=(const HotkeyState&) = delete;
  // Stops the driver and the keys before anything they use goes.
  ~HotkeyState();

  EdgeSender driver_tx;
  velto_base::sync::Mutex dictate_lock;
  std::unique_ptr<KeyBinding> dictate_source VELTO_GUARDED_BY(dictate_lock);
  velto_base::sync::Mutex markdown_lock;
  std::unique_ptr<GlobalShortcutBinding> markdown_binding VELTO_GUARDED_BY(markdown_lock);
  velto_base::sync::Mutex hold_lock;
  std::unique_ptr<HoldToTalkBinding> hold_binding VELTO_GUARDED_BY(hold_lock);
  std::shared_ptr<velto_core::hotkey::HoldShared> hold_session = std::make_shared<velto_core::hotkey::HoldShared>();
  velto_base::sync::Mutex repaste_lock;
  std::optional<KeyChord> repaste_binding VELTO_GUARDED_BY(repaste_lock);
  std::shared_ptr<velto_core::hotkey::TrackerRecord> chord_tracker = std::make_shared<velto_core::hotkey::TrackerRecord>();
  std::shared_ptr<velto_core::asr::AsrLifecycle> asr_lifecycle;
  velto_core::watchdog::OrphanCounter reap_count = velto_core::watchdog::new_orphan_counter();
  std::shared_ptr<velto_core::history::TraceStore> trace_store;
  velto_base::sync::Mutex sink_lock;
  velto_core::telemetry::SharedTraceSink trace_sink VELTO_GUARDED_BY(sink_lock);
  std::shared_ptr<local_cleanup::LocalCleanupService> local_cleanup_service;
  // The local model server's holder, for the folder "local-llm"; shared with the service above.
  std::shared_ptr<velto_core::llm::local_runtime::LocalRuntime> local_runtime;
  std::shared_ptr<velto_core::llm::LlmGateway> llm_gateway;
  // Set while "Remove all data" runs: no dictation starts, re-paste and the jobs skip.
  std::shared_ptr<std::atomic<bool>> wipe_in_progress = std::make_shared<std::atomic<bool>>(false);
  // The keep-recording click's epoch, 0 when empty.
  std::shared_ptr<std::atomic<std::uint64_t>> keep_recording_token = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<DictationServices> services;

  velto_core::telemetry::SharedTraceSink sink() {
    velto_base::sync::LockGuard lock(sink_lock);
    return trace_sink;
  }
  // A dictation is tracked (recording or delivering).
  bool dictation_active();

  [[nodiscard]] static std::expected<std::shared_ptr<HotkeyState>, std::string> init(shell::App& app);

 private:
  std::unique_ptr<velto_base::async::Runtime> runtime_;
  std::shared_ptr<OverlayEpoch> epoch_;
  std::unique_ptr<Driver> driver_;
  std::atomic<bool> quit_{false};
  velto_base::thread::Thread driver_thread_;
};

// The handler of the re-paste chord: each key-down starts one re-paste job on the blocking pool
// and never waits for it.
void on_repaste_shortcut(shell::App& app, ShortcutState state);

// Why a speech model cannot be had now, by id (the dictation platform's answer).
using ModelAbsence = std::function<std::optional<std::string>(std::string_view model_id)>;
// The dictation speech model in force: the setting, or the default when unset; nothing while
// that model is not on disk and cannot be fetched.
std::optional<std::string> effective_asr_model_id(settings::AppState& state, const ModelAbsence& absence);
// Why the dictation model in force cannot be used, in words for a notice; nothing when it can.
std::optional<std::string> dictation_model_absence(settings::AppState& state, const ModelAbsence& absence);
// Wall-clock milliseconds since 1970, 0 for an earlier clock.
std::uint64_t now_unix_ms();

// The real machine's services for dictation: PulseAudio, the X11 clipboard and keys, the
// global shortcuts when the desktop has them, the speech engines and the voice detector.
std::shared_ptr<DictationPlatform> linux_dictation_platform(std::shared_ptr<velto_platform::audio::AudioHost> audio,
                                                            std::shared_ptr<ShortcutFacility> shortcuts,
                                                            std::shared_ptr<velto_platform::hotkeys::KeyHooks> key_hooks);

}  // namespace velto_app_lib::dictation
