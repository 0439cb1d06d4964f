/*
 * Keeps one failure per live dictation behind a mutex, and judges check by check whether a
 * dictation that hears nothing gets a warning or a stop. A failure goes in through
 * live_failure_record and can then be peeked at repeatedly but taken once; closing the slot hides
 * it from both. no_sound_check takes no lock and keeps its progress in the caller's NoSoundWatch,
 * so successive checks of a dictation must pass the same watch.
 */
#include "velto_core/dictation/live_failure.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::dictation {

std::string_view live_failure_stage_name(LiveFailureStage s) { return s == LiveFailureStage::Capture ? "capture" : "asr"; }

bool LiveFailureSlot::live_failure_record(LiveFailureStage stage, std::string message) {
  velto_base::sync::LockGuard lock(mu_);
  // Testing and storing under one lock lets exactly one of two racing failures win.
  if (closed_ || message_) return false;
  stage_ = stage;
  message_ = std::move(message);
  flag_->store(1);
  return true;
}

std::optional<std::pair<LiveFailureStage, std::string>> LiveFailureSlot::live_failure_peek() {
  velto_base::sync::LockGuard lock(mu_);
  if (closed_ || !message_) return std::nullopt;
  return std::make_pair(stage_, *message_);
}

std::optional<std::string> LiveFailureSlot::live_failure_take_message() {
  velto_base::sync::LockGuard lock(mu_);
  if (closed_ || !message_ || taken_) return std::nullopt;
  taken_ = true;
  return *message_;
}

bool LiveFailureSlot::live_failure_taken() {
  velto_base::sync::LockGuard lock(mu_);
  return taken_;
}

void LiveFailureSlot::mark_cancelled() {
  velto_base::sync::LockGuard lock(mu_);
  cancelled_ = true;
}

bool LiveFailureSlot::cancelled() {
  velto_base::sync::LockGuard lock(mu_);
  return cancelled_;
}

void LiveFailureSlot::close() {
  velto_base::sync::LockGuard lock(mu_);
  closed_ = true;
}

std::optional<std::string> capture_end_message(const CaptureEndOutcome& o) {
  if (o.kind == CaptureEndOutcome::Kind::Failed || o.kind == CaptureEndOutcome::Kind::Stalled) return o.message;
  return std::nullopt;
}

std::string_view no_sound_reason_name(NoSoundReason r) { return r == NoSoundReason::NoSignal ? "no_signal" : "silence"; }

// With flag 1 from the start, the countdown comes at 30 s and the stop at 60 s; with a counter
// above 7 they come at 8 s and 38 s.
NoSoundVerdict no_sound_check(NoSoundWatch& w, velto_base::clock::MonoTime now, const LevelSnapshot& levels) {
  using namespace std::chrono;
  if (w.fired) return NoSoundNothing{};
  const auto elapsed = now > w.start ? duration_cast<seconds>(now - w.start).count() : 0;
  const bool no_signal = levels.counter > 7 && elapsed > 7;
  const bool silence = levels.flag == 1 && elapsed >= 30;
  if (!no_signal && !silence) {
    if (w.deadline) {
      w.deadline.reset();
      // The quiet time counts afresh from here, so a later countdown gets its full 30 seconds
      // again.
      w.start = now;
      return NoSoundCleared{};
    }
    return NoSoundNothing{};
  }
  const NoSoundReason reason = no_signal ? NoSoundReason::NoSignal : NoSoundReason::Silence;
  const bool fresh = !w.deadline;
  const auto deadline = w.deadline ? *w.deadline : now + seconds(30);
  const auto remaining = deadline > now ? duration_cast<nanoseconds>(deadline - now) : nanoseconds::zero();
  if (remaining > nanoseconds::zero()) {
    // A changed reason is announced again, but the running deadline stays.
    const bool changed = fresh || w.reason != reason;
    w.deadline = deadline;
    w.reason = reason;
    if (changed) return NoSoundCountdown{remaining, reason};
    return NoSoundNothing{};
  }
  w.deadline.reset();
  w.fired = true;
  return NoSoundStop{reason};
}

std::string hotkey_error_fmt(const HotkeyError& e) {
  return (e.kind == HotkeyError::Kind::Registration ? "hotkey registration failed: " : "hotkey listener install failed: ") +
         e.inner;
}

}  // namespace velto_core::dictation
