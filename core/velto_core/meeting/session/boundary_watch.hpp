#pragma once
// A track's boundary watch ("velto-meeting-boundary-mic", "-system"): follows the track's
// audio with the voice-activity detector shared with dictation and marks where the stream may
// be cut. It never waits on its mark queue: a mark that does not fit gives way to a forced one
// at the end of the audio received so far.
#include <cstdint>
#include <expected>
#include <string>

#include "velto_base/thread/channel.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/meeting/session/types.hpp"
#include "velto_core/meeting/tracks/fan.hpp"
#include "velto_core/segmentation/boundary.hpp"
#include "velto_core/segmentation/consumer.hpp"

namespace velto_core::meeting::session {

inline constexpr segmentation::BoundaryConfig kMeetingBoundaryConfig{900, 200, 300, 3000, 4500, 150, 10000};

struct BoundaryWatchStart {
  MeetingTrack track = MeetingTrack::Microphone;
  velto_base::thread::Receiver<TrackBlock> blocks;
  velto_base::thread::Sender<tracks::PauseMark> marks;
  segmentation::VadFactory detector;
  segmentation::BoundaryConfig config = kMeetingBoundaryConfig;
};

void run_boundary_watch(BoundaryWatchStart start);
[[nodiscard]] std::expected<velto_base::thread::Thread, std::string> spawn_boundary_watch_thread(BoundaryWatchStart start);

}  // namespace velto_core::meeting::session
