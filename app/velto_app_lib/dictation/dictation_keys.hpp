#pragma once
// The dictation keys: the dictate chord, the clean-to-Markdown chord, the hold-to-talk key and
// the re-paste chord, bound as the settings ask, and the driver thread "velto-dictation-driver"
// they feed. Start-up starts them once, over the program's services; where the desktop offers
// no global shortcuts nothing is bound and the driver follows the commands its own shortcut
// settings run (command_dictation). Only the dictation side looks at this state: the rest of
// the program asks through the functions below.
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

namespace velto_base::async {
class Runtime;
}
namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::settings {
struct AppState;
}
namespace velto_app_lib::overlay {
struct OverlayEpoch;
}

namespace velto_app_lib::dictation {

class Driver;
struct DictationServices;

struct DictationKeys {
  DictationKeys();
  DictationKeys(const DictationKeys&) = delete;
  DictationKeys& operator=(const DictationKeys&) = delete;
  // Stops the driver and the keys before anything they use goes.
  ~DictationKeys();

  EdgeSender driver_tx;
  velto_base::sync::Mutex dictate_lock;
  std::unique_ptr<KeyBinding> dictate_source VELTO_GUARDED_BY(dictate_lock);
  velto_base::sync::Mutex markdown_lock;
  std::unique_ptr<GlobalShortcutBinding> markdown_binding VELTO_GUARDED_BY(markdown_lock);
  velto_base::sync::Mutex hold_lock;
  std::unique_ptr<HoldToTalkBinding> hold_binding VELTO_GUARDED_BY(hold_lock);
  std::shared_ptr<velto_core::dictation::HoldShared> hold_session = std::make_shared<velto_core::dictation::HoldShared>();
  velto_base::sync::Mutex repaste_lock;
  std::optional<KeyChord> repaste_binding VELTO_GUARDED_BY(repaste_lock);
  // The program's dictation tracker (AppServices), which these keys drive.
  std::shared_ptr<velto_core::dictation::TrackerRecord> chord_tracker;
  // The keep-recording click's epoch, 0 when empty.
  std::shared_ptr<std::atomic<std::uint64_t>> keep_recording_token = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<DictationServices> services;

  [[nodiscard]] static std::expected<std::shared_ptr<DictationKeys>, std::string> init(shell::App& app);

 private:
  std::unique_ptr<velto_base::async::Runtime> runtime_;
  std::shared_ptr<overlay::OverlayEpoch> epoch_;
  std::unique_ptr<Driver> driver_;
  std::atomic<bool> quit_{false};
  velto_base::thread::Thread driver_thread_;
};

// Start-up's step: starts the dictation keys and keeps them in the application's states; when
// they cannot start, logs "failed to initialize push-to-talk" and stores the push-to-talk
// warning, and the program runs on without them.
void start_dictation_keys(shell::App& app);

// The handler of the re-paste chord: each key-down starts one re-paste job on the blocking pool
// and never waits for it.
void on_repaste_shortcut(shell::App& app, ShortcutState state);

// The text of every key command while the keys are inactive.
inline constexpr std::string_view kKeysInactive =
    "push-to-talk is not available this session (hotkey initialisation failed at startup)";

// Which of the optional keys are bound now; all false while the keys are inactive.
struct ActiveKeys {
  bool markdown = false;
  bool hold_to_talk = false;
  bool repaste = false;
};
ActiveKeys active_keys(shell::App& app);

// What a desktop's own shortcut settings ask of dictation, through the running program:
// toggle as the dictate key does, start unless one records, stop whichever records, cancel.
enum class DictationCommand : std::uint8_t { Toggle, Start, Stop, Cancel };
// Hands the command to the driver; false while the keys are inactive.
bool command_dictation(shell::App& app, DictationCommand command);

// The keep-recording click of the no-sound countdown, by its epoch; nothing while the keys are
// inactive.
void keep_recording(shell::App& app, std::uint64_t epoch);

// Cleanup cost in US dollars since launch, 0 while the keys are inactive.
double session_cost_usd(shell::App& app);

// Why a speech model cannot be had now, by id (the machine's answer).
using ModelAbsence = std::function<std::optional<std::string>(std::string_view model_id)>;
// The dictation speech model in force: the setting, or the default when unset; nothing while
// that model is not on disk and cannot be fetched.
std::optional<std::string> effective_asr_model_id(settings::AppState& state, const ModelAbsence& absence);
// Why the dictation model in force cannot be used, in words for a notice; nothing when it can.
std::optional<std::string> dictation_model_absence(settings::AppState& state, const ModelAbsence& absence);
// Wall-clock milliseconds since 1970, 0 for an earlier clock.
std::uint64_t now_unix_ms();

}  // namespace velto_app_lib::dictation
