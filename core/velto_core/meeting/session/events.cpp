/*
 * Fans meeting events out to subscriber channels under one lock, which also guards the remembered
 * phase. Publishing stores a phase and sends it in the same locked step, so subscribers get events
 * in one common order and a late one starts from the phase then current.
 */
#include "velto_core/meeting/session/events.hpp"

#include <algorithm>

namespace velto_core::meeting::session {

namespace vthread = velto_base::thread;

void MeetingEventHub::publish(const MeetingEvent& event) {
  velto_base::sync::LockGuard lock(mu_);
  if (const auto* p = std::get_if<PhaseEvent>(&event.value)) phase_ = static_cast<std::uint8_t>(p->phase);
  // Only Closed removes a subscriber; any other send result keeps it.
  std::erase_if(subscribers_, [&](vthread::Sender<MeetingEvent>& s) { return s.try_send(event) == vthread::TrySend::Closed; });
}

EventReceiver MeetingEventHub::subscribe() {
  auto [tx, rx] = vthread::make_channel<MeetingEvent>();
  velto_base::sync::LockGuard lock(mu_);
  // Sent under the lock with the registration, so no phase change can fall between the two.
  if (phase_ != kNoPhase) (void)tx.try_send(MeetingEvent{PhaseEvent{static_cast<SessionPhase>(phase_)}});
  subscribers_.push_back(std::move(tx));
  return std::move(rx);
}

void MeetingEventHub::close() {
  std::vector<vthread::Sender<MeetingEvent>> gone;
  {
    velto_base::sync::LockGuard lock(mu_);
    // Swapped out so that the senders are destroyed after the lock is released, not under it.
    gone.swap(subscribers_);
    phase_ = kNoPhase;
  }
}

std::uint8_t MeetingEventHub::current_phase() const {
  velto_base::sync::LockGuard lock(mu_);
  return phase_;
}

std::size_t MeetingEventHub::subscriber_count() const {
  velto_base::sync::LockGuard lock(mu_);
  return subscribers_.size();
}

// Each row takes the lock separately, so events from other publishers may fall between rows.
void utterances_split_changed(MeetingEventHub& hub, const std::vector<Utterance>& changed) {
  for (const auto& u : changed) hub.publish(MeetingEvent{UtteranceEvent{u}});
}

}  // namespace velto_core::meeting::session
