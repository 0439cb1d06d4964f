#pragma once
// What the overlay shows comes from one event, "dictation-state", whether a dictation or a
// meeting shows it. Showing the overlay and hiding it after a short delay go through the
// operations here; a pending hide gives way when a newer show or hide has happened meanwhile
// (the overlay epoch).
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velto_base/json/codec.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::overlay {

enum class DictationStage : std::uint8_t {
  Idle = 0,
  Recording,
  Transcribing,
  Cleaning,
  Delivered,
  OnClipboard,
  Failed,
  NoSpeech,
  Meeting,
};

enum class DictationTrigger : std::uint8_t { Chord, Hold };
enum class NoSoundReason : std::uint8_t { Silence, NoSignal };

struct NoSoundNotice {
  NoSoundReason reason = NoSoundReason::Silence;
  std::uint64_t deadline_ms = 0;
  std::uint64_t epoch = 0;
  bool can_click = false;
};

// "dictation-state": the stage, then only the stage's own members.
struct DictationStatePayload {
  DictationStage stage = DictationStage::Idle;
  std::optional<std::uint64_t> started_at_ms;  // recording, transcribing, cleaning, meeting
  std::optional<DictationTrigger> trigger;     // recording
  std::optional<NoSoundNotice> no_sound;       // recording, while no sound arrives
  std::optional<bool> raw_kept;                // failed

  static DictationStatePayload idle() { return {}; }
  static DictationStatePayload recording(std::uint64_t started_at_ms, bool hold,
                                         std::optional<NoSoundNotice> notice = std::nullopt) {
    return {DictationStage::Recording, started_at_ms, hold ? DictationTrigger::Hold : DictationTrigger::Chord, notice,
            std::nullopt};
  }
  static DictationStatePayload at(DictationStage stage, std::uint64_t started_at_ms = 0) {
    const bool timed = stage == DictationStage::Recording || stage == DictationStage::Transcribing ||
                       stage == DictationStage::Cleaning || stage == DictationStage::Meeting;
    DictationStatePayload p{stage, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (timed) p.started_at_ms = started_at_ms;
    if (stage == DictationStage::Recording) p.trigger = DictationTrigger::Chord;
    return p;
  }
  static DictationStatePayload failed(bool raw_kept) {
    return {DictationStage::Failed, std::nullopt, std::nullopt, std::nullopt, raw_kept};
  }
};

// The overlay's level bars while it records ("capture-level-tick"); none for a silent window.
struct CaptureLevelTick {
  std::optional<double> peak_dbfs;
  std::optional<double> rms_dbfs;
  bool is_silent = false;
};

std::string_view stage_name(DictationStage stage);

// The counter shared by every show and hide; managed by the application. It also counts the
// delayed calls that are running and reach the application, so that their owner's end can wait
// for them before the application goes.
struct OverlayEpoch {
  std::atomic<std::uint64_t> value{0};

  // False once the dictation side has ended: the call must not touch the application.
  bool enter();
  void leave();
  // Stops every pending hide and waits (at most `limit`) for the calls inside.
  void close(std::chrono::milliseconds limit);

  // Held by a show or a hide's scheduling across its count, its window call and its event, so
  // that a due hide's check and its hiding are one step against them. The due hide only tries
  // it: one held means a newer show or hide is in hand, and a wait could meet a show waiting on
  // the main loop.
  velto_base::sync::Mutex turn;

 private:
  velto_base::sync::Mutex mu_;
  std::condition_variable cv_;
  int inside_ VELTO_GUARDED_BY(mu_) = 0;
  bool closed_ VELTO_GUARDED_BY(mu_) = false;
};
std::shared_ptr<OverlayEpoch> overlay_epoch(shell::App& app);

// Calls `fn` once after `delay`: on the machine's delays when it has them, else as a timer on
// the application's runtime.
void after_delay(shell::App& app, std::string what, std::chrono::milliseconds delay, std::function<void()> fn);

// How long a final stage stays on screen before the overlay hides.
std::chrono::milliseconds hide_delay(DictationStage stage);

// Sets the overlay's click mode, then emits "dictation-state".
void emit_dictation_state(shell::App& app, const DictationStatePayload& payload);
void show_dictation_overlay(shell::App& app, const DictationStatePayload& payload);
// Emits the final payload at once and hides the overlay after its delay unless a newer show or
// hide came first.
void schedule_overlay_hide(shell::App& app, const DictationStatePayload& payload);

}  // namespace velto_app_lib::overlay

VELTO_JSON_CODEC(velto_app_lib::overlay::NoSoundNotice);
// The wire form: "stage" first, then the stage's keys.
VELTO_JSON_CODEC(velto_app_lib::overlay::DictationStatePayload);
VELTO_JSON_CODEC(velto_app_lib::overlay::CaptureLevelTick);
