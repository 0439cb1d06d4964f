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

enum class NoSoundReasonByte : std::uint8_t { Silence = 0, NoSignal = 1 };

struct NoSoundNotice {
  std::uint64_t deadline_ms = 0;
  std::uint64_t epoch = 0;
  std::uint8_t reason = 0;     // 0 silence, 1 no_signal
  std::uint8_t can_click = 0;  // 0 or 1
};

struct DictationStatePayload {
  DictationStage stage = DictationStage::Idle;
  std::uint8_t trigger_or_raw_kept = 0;  // recording: 1 hold, else chord; failed: raw kept
  std::uint64_t started_at_ms = 0;
  std::optional<NoSoundNotice> no_sound;

  static DictationStatePayload idle() { return {}; }
  static DictationStatePayload recording(std::uint64_t started_at_ms, bool hold,
                                         std::optional<NoSoundNotice> notice = std::nullopt) {
    return {DictationStage::Recording, static_cast<std::uint8_t>(hold ? 1 : 0), started_at_ms, notice};
  }
  static DictationStatePayload at(DictationStage stage, std::uint64_t started_at_ms = 0) {
    return {stage, 0, started_at_ms, std::nullopt};
  }
  static DictationStatePayload failed(bool raw_kept) {
    return {DictationStage::Failed, static_cast<std::uint8_t>(raw_kept ? 1 : 0), 0, std::nullopt};
  }
};

// The wire form: "stage" first, then the stage's keys.
std::string dictation_state_json(const DictationStatePayload& payload);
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
