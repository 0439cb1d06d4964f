#pragma once
// The hold-to-talk session turns the key events of the one hold key into dictation edges. A
// press starts a provisional dictation at once; within a short arm window the session may
// discard it silently (a key combination, a quick tap, or a numeric-keypad Enter tap, which is
// replayed as an ordinary Enter).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_core/dictation/chord_tracker.hpp"

namespace velto_core::dictation {

enum class HoldToTalkKey : std::uint8_t { Fn, RightCtrl, RightAlt, NumpadEnter };
std::string_view hold_to_talk_key_name(HoldToTalkKey key);

enum class HoldDisposition : std::uint8_t { DeclinedInFlight, Armed, Committed, Discarded, Tap, AutorepeatDown, UntrackedUp };
std::string_view hold_disposition_label(HoldDisposition d);

enum class PressTag : std::uint8_t { None, Armed, Committed };
enum class Verdict : std::uint8_t { Keep, Discard, None };

struct FinishedHold {
  std::uint64_t epoch = 0;
  // Dropped silently: a quick tap, an interfering key, or a numeric-keypad Enter tap.
  bool discarded = false;
  friend bool operator==(const FinishedHold&, const FinishedHold&) = default;
};

// Shared between the session and the driver, behind its own lock.
struct HoldShared {
  velto_base::sync::Mutex mu;
  bool driver_slot VELTO_GUARDED_BY(mu) = false;
  PressTag press_tag VELTO_GUARDED_BY(mu) = PressTag::None;
  std::uint64_t armed_epoch VELTO_GUARDED_BY(mu) = 0;
  std::uint64_t verdict_epoch VELTO_GUARDED_BY(mu) = 0;
  Verdict verdict VELTO_GUARDED_BY(mu) = Verdict::None;
  bool discard_pending VELTO_GUARDED_BY(mu) = false;
  bool session_ended VELTO_GUARDED_BY(mu) = false;
  // The refused press whose "couldn't start yet" notice waits for the press's end.
  std::optional<std::uint64_t> pending_refusal_notice VELTO_GUARDED_BY(mu);
  // The last tracked press of the hold key that has been let go (a commit while the key is still
  // down is not an end).
  std::optional<FinishedHold> last_finished_hold VELTO_GUARDED_BY(mu);
};
// Driver side; each takes the lock itself.
bool hold_session_has_owned_session(HoldShared& shared);
std::optional<std::uint64_t> hold_session_armed_epoch(HoldShared& shared);
void hold_session_reset(HoldShared& shared);

// The chord tracker inside the driver's lock-protected record.
struct TrackerRecord {
  velto_base::sync::Mutex mu;
  ChordTracker tracker VELTO_GUARDED_BY(mu);
};

// The arm-window timer: a started timer that fires hands its epoch to the hook thread.
class HoldTimer {
 public:
  virtual ~HoldTimer() = default;
  virtual bool start(std::uint64_t epoch, std::chrono::milliseconds duration) = 0;
  virtual void cancel() = 0;
};

enum class ArmState : std::uint8_t { None, Armed, Committed, Interfered };
enum class TapHoldState : std::uint8_t { None, Running, Committed };

// One per process; every operation runs on the hook thread under the hook's lock.
class HoldSession {
 public:
  HoldSession(velto_base::thread::Sender<HotkeyEdge> edges, HoldToTalkKey key, std::shared_ptr<HoldShared> shared,
              std::shared_ptr<TrackerRecord> tracker, std::shared_ptr<HoldTimer> timer,
              const velto_base::clock::Clock& clock = velto_base::clock::real_clock());

  HoldDisposition hold_session_on_press();
  // Whether the key-up belonged to a press the session was tracking.
  bool hold_session_on_release(velto_base::clock::MonoTime now);
  void hold_session_on_interfering_key();
  void hold_session_on_window_elapsed(std::uint64_t epoch);
  // Read and cleared by the hook after each event: type one Enter of its own.
  bool take_replay() { return std::exchange(replay_, false); }
  HoldDisposition last_disposition() const { return disposition_; }
  std::uint64_t epoch() const { return epoch_; }

 private:
  void resync();
  void commit(std::uint64_t e);
  void mark_discarded(std::uint64_t e);
  void clear();
  void send(HotkeyEdgeKind kind);
  void finished(bool discarded);
  void deliver_release();

  velto_base::thread::Sender<HotkeyEdge> edges_;
  HoldToTalkKey key_;
  std::shared_ptr<HoldShared> shared_;
  std::shared_ptr<TrackerRecord> tracker_;
  std::shared_ptr<HoldTimer> timer_;
  const velto_base::clock::Clock* clock_;
  bool key_down_ = false;
  bool declined_ = false;
  std::uint64_t epoch_ = 0;
  std::optional<velto_base::clock::MonoTime> press_instant_;
  ArmState arm_ = ArmState::None;
  TapHoldState tap_hold_ = TapHoldState::None;
  bool replay_ = false;
  HoldDisposition disposition_ = HoldDisposition::UntrackedUp;
};

}  // namespace velto_core::dictation
