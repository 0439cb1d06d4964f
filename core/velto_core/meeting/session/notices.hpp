#pragma once
// What the live workers report to the session thread over its bounded notice channel.
// Workers offer notices and never wait for room: a notice that does not fit is counted as
// dropped (the session thread drains the channel every loop turn and during the stop).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velto_base/thread/channel.hpp"
#include "velto_core/meeting/session/types.hpp"

namespace velto_core::meeting::session {

inline constexpr std::size_t kNoticeCapacity = 256;

struct GapsNotice {
  std::vector<GapEvent> gaps;
  MeetingTrack track = MeetingTrack::Microphone;
};
struct SpoolFailedNotice {
  std::uint64_t at_ms = 0;
};
struct ConsumerLossNotice {
  std::uint64_t samples = 0;
  MeetingTrack track = MeetingTrack::Microphone;
};
struct RepairNotice {
  RepairSpan span;
};
struct SpeakerReadyNotice {};
struct SalvageNotice {
  std::string text;
};

struct SessionNotice {
  std::variant<GapsNotice, SpoolFailedNotice, ConsumerLossNotice, RepairNotice, SpeakerReadyNotice, SalvageNotice> value;
};

// Offers a notice without waiting; a full channel counts one drop. False when not sent.
bool offer_notice(velto_base::thread::Sender<SessionNotice>& sender, SessionNotice notice, std::atomic<std::uint64_t>& dropped);

}  // namespace velto_core::meeting::session
