#pragma once
// The live failure slot keeps the first failure of a live dictation so that exactly one
// failure notice is shown; the no-sound watch warns about, then stops, a dictation that hears
// nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::dictation {

enum class LiveFailureStage : std::uint8_t { Capture, Asr };
std::string_view live_failure_stage_name(LiveFailureStage s);

class LiveFailureSlot {
 public:
  // Keeps the first failure while open; false when one is already kept or the slot is closed.
  bool live_failure_record(LiveFailureStage stage, std::string message);
  std::optional<std::pair<LiveFailureStage, std::string>> live_failure_peek();
  std::optional<std::string> live_failure_take_message();
  // Whether a report already took the message.
  bool live_failure_taken();
  // No failure of this dictation is reported any more.
  void close();
  // The user cancelled the dictation.
  void mark_cancelled();
  bool cancelled();
  // Set to 1 by the first recorded failure.
  const std::shared_ptr<std::atomic<std::uint8_t>>& failure_flag() const { return flag_; }

 private:
  velto_base::sync::Mutex mu_;
  LiveFailureStage stage_ VELTO_GUARDED_BY(mu_) = LiveFailureStage::Capture;
  std::optional<std::string> message_ VELTO_GUARDED_BY(mu_);
  bool closed_ VELTO_GUARDED_BY(mu_) = false;
  bool taken_ VELTO_GUARDED_BY(mu_) = false;
  bool cancelled_ VELTO_GUARDED_BY(mu_) = false;
  std::shared_ptr<std::atomic<std::uint8_t>> flag_ = std::make_shared<std::atomic<std::uint8_t>>(0);
};

// How a capture ended; the first two kinds may carry a message.
struct CaptureEndOutcome {
  enum class Kind : std::uint8_t { Failed, Stalled, Stopped, Cancelled };
  Kind kind = Kind::Stopped;
  std::optional<std::string> message;
};
std::optional<std::string> capture_end_message(const CaptureEndOutcome& outcome);

enum class NoSoundReason : std::uint8_t { NoSignal, Silence };
std::string_view no_sound_reason_name(NoSoundReason r);

struct NoSoundWatch {
  velto_base::clock::MonoTime start{};
  std::optional<velto_base::clock::MonoTime> deadline;
  NoSoundReason reason = NoSoundReason::Silence;
  bool fired = false;
};

struct LevelSnapshot {
  std::uint64_t counter = 0;
  std::uint8_t flag = 0;
};

struct NoSoundNothing {};
struct NoSoundCountdown {
  std::chrono::nanoseconds remaining;
  NoSoundReason reason;
};
struct NoSoundCleared {};
struct NoSoundStop {
  NoSoundReason reason;
};
using NoSoundVerdict = std::variant<NoSoundNothing, NoSoundCountdown, NoSoundCleared, NoSoundStop>;

NoSoundVerdict no_sound_check(NoSoundWatch& watch, velto_base::clock::MonoTime now, const LevelSnapshot& levels);

struct HotkeyError {
  enum class Kind : std::uint8_t { Registration, ListenerInstall };
  Kind kind;
  std::string inner;
};
std::string hotkey_error_fmt(const HotkeyError& e);

}  // namespace velto_core::dictation
