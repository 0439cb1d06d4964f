#pragma once
// What the program takes from the machine: the audio host, the text delivery, the global
// shortcuts and the hold-key observer, the speech engine loader and the voice-activity
// detector, the credential store and the child processes, and the clock and delays its timing
// runs on. The program registers the real ones before start-up builds its services; tests
// register fakes and a manual clock. Meetings, dictation, the settings and the diagnostics all
// read it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_asr/engine.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_core/capture/live_capture_shared.hpp"
#include "velto_core/dictation/live_failure.hpp"
#include "velto_core/inject/paste.hpp"
#include "velto_core/segmentation/consumer.hpp"
#include "velto_core/watchdog/watch_context.hpp"
#include "velto_platform/audio/audio_host.hpp"
#include "velto_platform/child_process/child_process.hpp"
#include "velto_platform/desktop/custom_shortcuts.hpp"
#include "velto_platform/hotkeys/global_shortcuts.hpp"
#include "velto_platform/hotkeys/key_hooks.hpp"
#include "velto_platform/secret/secret_store.hpp"

namespace velto_core::llm {
class LlmGateway;
}
namespace velto_core::sysinfo {
class Sampler;
}

namespace velto_app_lib::machine {

// Calls a function once after a delay on the machine's clock. Without one the delays are
// timers on the application's runtime; a test's follow its manual clock.
class Delays {
 public:
  virtual ~Delays() = default;
  virtual void after(std::string what, std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

struct Machine {
  std::shared_ptr<velto_platform::audio::AudioHost> audio;
  std::shared_ptr<velto_core::inject::TextInjector> injector;
  // What the text delivery cannot do on this desktop, a sentence each (its keys', its
  // clipboard's), and why no keys can be sent where none can.
  std::vector<std::string> delivery_limits;
  std::optional<std::string> no_keys;
  // None where the desktop offers no global shortcuts (sway, GNOME): dictation then follows the
  // commands bound in the desktop's own shortcut settings.
  std::shared_ptr<velto_platform::hotkeys::GlobalShortcuts> shortcuts;
  std::shared_ptr<velto_platform::hotkeys::KeyHooks> key_hooks;
  // Which service gave the shortcuts (asked of the session at start-up), and where the user binds
  // the program's commands where none did.
  velto_platform::hotkeys::ShortcutService shortcut_service = velto_platform::hotkeys::ShortcutService::X11;
  velto_platform::hotkeys::CommandSettings command_settings = velto_platform::hotkeys::CommandSettings::Other;
  // GNOME's custom shortcuts, where the commands are bound there; none elsewhere.
  std::shared_ptr<velto_platform::desktop::CustomShortcuts> custom_shortcuts;
  velto_asr::EngineLoader engine_loader;
  // Why a speech model cannot be had now (not on disk and not downloadable), by id; none when the
  // engine loader brings its own models.
  std::function<std::optional<std::string>(std::string_view model_id)> model_absence;
  velto_core::segmentation::VadFactory vad_factory;
  // The credential store the provider keys are read from.
  std::shared_ptr<velto_platform::secret::SecretStore> secrets;
  // Starts the local model server and its probes; none: local cleanup cannot run.
  std::shared_ptr<velto_platform::child_process::ProcessSpawner> processes;
  // The gateway of language-model calls; the key store's one when absent.
  std::shared_ptr<velto_core::llm::LlmGateway> llm;
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
  velto_core::watchdog::StageTimer* stage_timer = &velto_core::watchdog::real_stage_timer();
  std::shared_ptr<Delays> delays;
  // What the no-sound countdown reads of a running capture: whole seconds without signal and
  // the quiet flag. The real one reads the capture's own figures.
  std::function<velto_core::dictation::LevelSnapshot(const velto_core::capture::LiveCaptureShared&)> signal_probe;
  // The meetings that record; a dictation is refused while one does.
  std::function<bool()> meeting_recording;
  // This machine's facts and this process's memory for the traces; none leaves them out.
  std::shared_ptr<velto_core::sysinfo::Sampler> sampler;
};

// This machine's services: PulseAudio through `audio`, the global shortcuts and the hold-key
// observer when the desktop has them, the speech engines and the voice detector.
std::shared_ptr<Machine> linux_machine(std::shared_ptr<velto_platform::audio::AudioHost> audio,
                                       std::shared_ptr<velto_platform::hotkeys::GlobalShortcuts> shortcuts,
                                       std::shared_ptr<velto_platform::hotkeys::KeyHooks> key_hooks);

}  // namespace velto_app_lib::machine
