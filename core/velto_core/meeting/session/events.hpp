#pragma once
// Everything the application learns about a live meeting arrives as MeetingEvent values on
// its subscribers' channels. Every part of the session publishes through one hub, which
// remembers the current phase for subscribers that join later.
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_core/meeting/session/types.hpp"

namespace velto_core::meeting::session {

enum class SessionPhase : std::uint8_t {
  Recording = 0,
  Paused = 1,
  Stopping = 2,
  Repairing = 3,
  Compressing = 4,
  Notes = 5,
  Finalizing = 6,
  Ended = 7,
};
inline constexpr std::uint8_t kNoPhase = 255;

struct PhaseEvent {
  SessionPhase phase = SessionPhase::Recording;
};
struct UtteranceEvent {
  Utterance utterance;
};
struct PartialEvent {
  Utterance utterance;
};
struct CapCountdown {
  std::uint64_t remaining_ms = 0;
};
struct EndedEvent {
  // Shared and never changed after it is made, so every subscriber reads the same copy.
  std::shared_ptr<const MeetingSessionReport> report;
};

struct MeetingEvent {
  std::variant<PhaseEvent, MeetingOutcome, UtteranceEvent, PartialEvent, GapEvent, SpeakerAssignment, CapCountdown, EndedEvent> value;
};

using EventReceiver = velto_base::thread::Receiver<MeetingEvent>;

class MeetingEventHub {
 public:
  // Copies the event to every subscriber in order and forgets subscribers that have gone;
  // a phase event also becomes the current phase. Never blocks on a subscriber.
  void publish(const MeetingEvent& event);
  // A new unbounded subscription that first receives the current phase, if there is one.
  EventReceiver subscribe();
  // Drops every subscriber (their channels close) and forgets the phase.
  void close();
  // The current phase byte, kNoPhase when none.
  std::uint8_t current_phase() const;
  std::size_t subscriber_count() const;

 private:
  mutable velto_base::sync::Mutex mu_;
  std::vector<velto_base::thread::Sender<MeetingEvent>> subscribers_ VELTO_GUARDED_BY(mu_);
  std::uint8_t phase_ VELTO_GUARDED_BY(mu_) = kNoPhase;
};

inline void publish_phase(MeetingEventHub& hub, SessionPhase phase) { hub.publish(MeetingEvent{PhaseEvent{phase}}); }

// Publishes each changed row as an utterance event, in order.
void utterances_split_changed(MeetingEventHub& hub, const std::vector<Utterance>& changed);

}  // namespace velto_core::meeting::session
