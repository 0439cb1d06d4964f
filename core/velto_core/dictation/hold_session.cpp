/*
 * Key events of the hold key become edges on a channel, along with marks in HoldShared that tell
 * the driver which press is armed, kept or discarded. An accepted press sends Pressed at once and
 * starts a timer; the timer, another key or the release then settles whether the press is kept.
 * Each event first calls resync, so that a session the driver has ended leaves no stale key state
 * behind. Shared marks are written before the matching edge is sent, so whoever receives the edge
 * can already read them.
 */
#include "velto_core/dictation/hold_session.hpp"

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::dictation {

namespace {
constexpr std::string_view kTarget = "velto_core::dictation";
// The window for keys other than numpad Enter, during which another key can still discard the
// press.
constexpr std::chrono::milliseconds kArmWindow{1000};
constexpr std::chrono::milliseconds kTapHoldWindow{200};
// A release at or past this age keeps the dictation even though the arm window is still running:
// 150 ms is discarded, 600 ms is kept.
constexpr std::chrono::milliseconds kTapThreshold{200};

// Epochs of the whole process start at 1; no two presses share one.
std::atomic<std::uint64_t> g_epochs{1};
}  // namespace

std::string_view hold_to_talk_key_name(HoldToTalkKey key) {
  switch (key) {
    case HoldToTalkKey::Fn: return "fn";
    case HoldToTalkKey::RightCtrl: return "right_ctrl";
    case HoldToTalkKey::RightAlt: return "right_alt";
    case HoldToTalkKey::NumpadEnter: return "numpad_enter";
  }
  // Reached only by a value outside the enumerators.
  return "fn";
}

std::string_view hold_disposition_label(HoldDisposition d) {
  switch (d) {
    case HoldDisposition::DeclinedInFlight: return "declined-in-flight";
    case HoldDisposition::Armed: return "armed";
    case HoldDisposition::Committed: return "committed";
    case HoldDisposition::Discarded: return "discarded";
    case HoldDisposition::Tap: return "tap";
    case HoldDisposition::AutorepeatDown: return "autorepeat-down";
    case HoldDisposition::UntrackedUp: return "untracked-up";
  }
  return "untracked-up";
}

bool hold_session_has_owned_session(HoldShared& s) {
  velto_base::sync::LockGuard lock(s.mu);
  // Armed and Committed both count as owned; a discarded press stops counting immediately, even
  // with the key still down.
  return s.press_tag != PressTag::None;
}

// Answers only while the press is undecided. After a commit armed_epoch still holds the number,
// but the result is empty.
std::optional<std::uint64_t> hold_session_armed_epoch(HoldShared& s) {
  velto_base::sync::LockGuard lock(s.mu);
  if (s.press_tag == PressTag::Armed) return s.armed_epoch;
  return std::nullopt;
}

// Clears the driver's flags and the verdict but leaves the epochs, the pending refusal notice and
// the last finished hold in place.
void hold_session_reset(HoldShared& s) {
  velto_base::sync::LockGuard lock(s.mu);
  s.driver_slot = false;
  s.press_tag = PressTag::None;
  s.verdict = Verdict::None;
  s.discard_pending = false;
  s.session_ended = false;
}

// The clock is kept as a pointer, so it must outlive the session.
HoldSession::HoldSession(velto_base::thread::Sender<HotkeyEdge> edges, HoldToTalkKey key,
                         std::shared_ptr<HoldShared> shared, std::shared_ptr<TrackerRecord> tracker,
                         std::shared_ptr<HoldTimer> timer, const velto_base::clock::Clock& clock)
    : edges_(std::move(edges)),
      key_(key),
      shared_(std::move(shared)),
      tracker_(std::move(tracker)),
      timer_(std::move(timer)),
      clock_(&clock) {}

void HoldSession::resync() {
  bool ended = false;
  {
    velto_base::sync::LockGuard lock(shared_->mu);
    // Reading and clearing under one lock makes each report from the driver take effect once.
    ended = std::exchange(shared_->session_ended, false);
  }
  if (!ended) return;
  velto_base::logging::debug(kTarget, "hold-to-talk source resynced after an ended session (lost key-up)",
                             {{"hold_to_talk_key", hold_to_talk_key_name(key_)}});
  // Without this the next real press would be taken for autorepeat. A key-up that still arrives
  // late is then reported as UntrackedUp.
  key_down_ = false;
  arm_ = ArmState::None;
  tap_hold_ = TapHoldState::None;
  press_instant_.reset();
  declined_ = false;
  timer_->cancel();
  velto_base::sync::LockGuard lock(shared_->mu);
  shared_->press_tag = PressTag::None;
}

// Settles the press as kept. The four fields change under one lock, so a reader holding it cannot
// see Keep beside the epoch of an earlier press.
void HoldSession::commit(std::uint64_t e) {
  velto_base::sync::LockGuard lock(shared_->mu);
  // Also when no arm window ran (its timer could not start): the driver names the press by it.
  shared_->armed_epoch = e;
  shared_->verdict_epoch = e;
  shared_->verdict = Verdict::Keep;
  shared_->press_tag = PressTag::Committed;
}

// Settles the press as dropped. Clearing the tag ends ownership at once, while the verdict and
// discard_pending stay for the driver to read.
void HoldSession::mark_discarded(std::uint64_t e) {
  velto_base::sync::LockGuard lock(shared_->mu);
  shared_->verdict_epoch = e;
  shared_->verdict = Verdict::Discard;
  shared_->discard_pending = true;
  shared_->press_tag = PressTag::None;
}

// Drops ownership only; the verdict written earlier survives the key-up.
void HoldSession::clear() {
  velto_base::sync::LockGuard lock(shared_->mu);
  shared_->press_tag = PressTag::None;
}

// Records the end of the press under epoch_, so it has to run before the next accepted press
// replaces that number.
void HoldSession::finished(bool discarded) {
  velto_base::sync::LockGuard lock(shared_->mu);
  shared_->last_finished_hold = FinishedHold{epoch_, discarded};
}

void HoldSession::send(HotkeyEdgeKind kind) {
  // A closed channel drops the edge; the session's state moves on regardless.
  (void)edges_.try_send(HotkeyEdge{HotkeyRole::Dictate, kind, clock_->monotonic()});
}

HoldDisposition HoldSession::hold_session_on_press() {
  resync();
  // Key-downs repeated while the key is held stop here, those of a declined press included, since
  // key_down_ is set before the phase check.
  if (key_down_) return disposition_ = HoldDisposition::AutorepeatDown;
  key_down_ = true;
  {
    velto_base::sync::LockGuard lock(tracker_->mu);
    // Stopping refuses the press as well as Capturing. The declined_ flag makes the matching
    // release end quietly instead of stopping a dictation this press did not start.
    if (tracker_->tracker.phase != ChordPhase::Idle) {
      declined_ = true;
      velto_base::logging::info(kTarget,
                                "hold-to-talk press ignored: a dictation session is already in flight (the hold key "
                                "only ever controls sessions its own press started)",
                                {{"hold_to_talk_key", hold_to_talk_key_name(key_)}});
      return disposition_ = HoldDisposition::DeclinedInFlight;
    }
  }
  // Only accepted presses draw a number; a declined one leaves epoch_ at the previous press.
  epoch_ = g_epochs.fetch_add(1);
  const bool numpad = key_ == HoldToTalkKey::NumpadEnter;
  if (timer_->start(epoch_, numpad ? kTapHoldWindow : kArmWindow)) {
    press_instant_ = clock_->monotonic();
    {
      velto_base::sync::LockGuard lock(shared_->mu);
      shared_->press_tag = PressTag::Armed;
      shared_->armed_epoch = epoch_;
    }
    disposition_ = HoldDisposition::Armed;
    if (numpad) {
      tap_hold_ = TapHoldState::Running;
    } else {
      arm_ = ArmState::Armed;
    }
  } else {
    // With no timer nothing would ever end the window, so the press is settled as kept right away.
    commit(epoch_);
    disposition_ = HoldDisposition::Committed;
    if (numpad) {
      tap_hold_ = TapHoldState::Committed;
      velto_base::logging::warn(kTarget,
                                "failed to start the numpad-enter tap-hold timer; committing to HOLD immediately -- "
                                "this press will always dictate, even a quick tap, until the next successfully-timed "
                                "press",
                                {{"hold_to_talk_key", hold_to_talk_key_name(key_)}});
    } else {
      arm_ = ArmState::Committed;
      velto_base::logging::warn(kTarget,
                                "failed to start the hold-to-talk arm-window timer; committing this press immediately "
                                "-- D2's accidental-combo protection is OFF for this press (an interfering key will not "
                                "discard it), the dictation itself proceeds and delivers normally",
                                {{"hold_to_talk_key", hold_to_talk_key_name(key_)}});
    }
  }
  // Sent last, after press_tag and the epoch are in place for the receiver.
  send(HotkeyEdgeKind::Pressed);
  return disposition_;
}

void HoldSession::hold_session_on_window_elapsed(std::uint64_t e) {
  resync();
  // A timer may have fired just before it was cancelled. If the signal for press 6 arrives during
  // press 7, it must not commit press 7.
  if (e != epoch_) {
    velto_base::logging::debug(kTarget, "stale hold-to-talk window-elapsed signal ignored",
                               {{"hold_to_talk_key", hold_to_talk_key_name(key_)},
                                {"stale_epoch", e},
                                {"current_epoch", epoch_}});
    return;
  }
  if (arm_ == ArmState::Armed) {
    arm_ = ArmState::Committed;
  } else if (tap_hold_ == TapHoldState::Running) {
    tap_hold_ = TapHoldState::Committed;
  } else {
    // The epoch matches but the press is already settled, for example by an interfering key, and
    // that decision stands.
    return;
  }
  press_instant_.reset();
  // No edge goes out here: the dictation has been running since Pressed, and only the verdict
  // changes.
  commit(e);
}

void HoldSession::hold_session_on_interfering_key() {
  resync();
  // For numpad Enter arm_ stays None, so other keys never discard its press. A committed press is
  // equally out of reach.
  if (arm_ != ArmState::Armed) return;
  // The key is still down, so the state is kept until the release, which then knows that Cancelled
  // has already been sent.
  arm_ = ArmState::Interfered;
  timer_->cancel();
  press_instant_.reset();
  mark_discarded(epoch_);
  velto_base::logging::debug(kTarget, "hold-to-talk arm window: another key interfered -- discarding silently (D2)",
                             {{"hold_to_talk_key", hold_to_talk_key_name(key_)}});
  send(HotkeyEdgeKind::Cancelled);
}

// Returns false only for a key-up with no tracked press; a declined press counts as tracked. The
// age of the press is measured against the caller's `now`.
bool HoldSession::hold_session_on_release(velto_base::clock::MonoTime now) {
  resync();
  if (!key_down_) {
    disposition_ = HoldDisposition::UntrackedUp;
    return false;
  }
  key_down_ = false;
  if (declined_) {
    declined_ = false;
    disposition_ = HoldDisposition::DeclinedInFlight;
    velto_base::logging::debug(kTarget, "hold-to-talk release of a declined press -- nothing to stop",
                               {{"hold_to_talk_key", hold_to_talk_key_name(key_)}});
    return true;
  }
  // With the 1000 ms window still open, a release at 600 ms commits here and so reaches the
  // Committed case below. Exactly 200 ms is enough.
  if (arm_ == ArmState::Armed && press_instant_ && now - *press_instant_ >= kTapThreshold) {
    arm_ = ArmState::Committed;
    commit(epoch_);
  }
  timer_->cancel();
  press_instant_.reset();
  // Taking the state and resetting it in one step leaves the next press a fresh start on every
  // path below.
  const TapHoldState tap = std::exchange(tap_hold_, TapHoldState::None);
  if (tap == TapHoldState::Committed) {
    clear();
    finished(false);
    disposition_ = HoldDisposition::Committed;
    deliver_release();
    return true;
  }
  // The window signal has not been handled yet, so this is a tap; the elapsed time itself is not
  // looked at.
  if (tap == TapHoldState::Running) {
    mark_discarded(epoch_);
    finished(true);
    // Stays set until the hook calls take_replay.
    replay_ = true;
    disposition_ = HoldDisposition::Tap;
    velto_base::logging::info(kTarget,
                              "hold-to-talk numpad-enter tap resolved (F-106): replaying as a normal Enter, discarding "
                              "the provisional dictation silently",
                              {{"hold_to_talk_key", hold_to_talk_key_name(key_)}});
    send(HotkeyEdgeKind::Cancelled);
    return true;
  }
  switch (std::exchange(arm_, ArmState::None)) {
    // Still Armed here means the press was shorter than the tap threshold.
    case ArmState::Armed:
      mark_discarded(epoch_);
      finished(true);
      disposition_ = HoldDisposition::Discarded;
      velto_base::logging::debug(kTarget, "hold-to-talk arm window: key-up under the tap threshold -- discarding silently (D2)",
                                 {{"hold_to_talk_key", hold_to_talk_key_name(key_)}});
      send(HotkeyEdgeKind::Cancelled);
      break;
    // The verdict and the Cancelled edge went out when the other key came, so only the end of the
    // press is recorded.
    case ArmState::Interfered:
      clear();
      finished(true);
      disposition_ = HoldDisposition::Discarded;
      break;
    case ArmState::Committed:
      clear();
      finished(false);
      disposition_ = HoldDisposition::Committed;
      deliver_release();
      break;
    case ArmState::None:
      break;
  }
  return true;
}

// Translates the key-up for the tracker's mode. Both values are copied under the tracker's lock,
// and the edge is sent after it is released.
void HoldSession::deliver_release() {
  bool toggle = false;
  bool capturing = false;
  {
    velto_base::sync::LockGuard lock(tracker_->mu);
    toggle = tracker_->tracker.toggle;
    capturing = tracker_->tracker.phase == ChordPhase::Capturing;
  }
  if (!toggle) {
    send(HotkeyEdgeKind::Released);
  } else if (capturing) {
    send(HotkeyEdgeKind::Pressed);  // in toggle mode a second press stops the dictation
  } else {
    velto_base::logging::debug(kTarget,
                               "hold-to-talk release with no recording in flight -- suppressing the translated "
                               "toggle-off (it would start a phantom session)",
                               {{"hold_to_talk_key", hold_to_talk_key_name(key_)}});
  }
}

}  // namespace velto_core::dictation
