#pragma once
// A track's boundary watch ("velto-meeting-boundary-mic", "-system"): follows the track's
// audio with the voice-activity detector shared with dictation and marks where the stream may
// be cut. It never waits on its mark queue: a mark that does not fit gives way to a forced one
// at the end of the audio received so far.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "velto_base/thread/channel.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/meeting/session/types.hpp"
#include "velto_core/meeting/tracks/fan.hpp"

namespace velto_core::meeting::session {

// The meeting's pause detector settings in milliseconds: trailing pause after speech, padding,
// audio between detector runs, length from which a clean pause is no longer awaited, length
// that forces a cut, shortest pause of the best-pause search, and the seventh carried along.
inline constexpr std::array<std::uint32_t, 7> kMeetingBoundaryValues{900, 200, 300, 3000, 4500, 150, 10000};

// A cut of the audio buffered since the watch began: its end in milliseconds of that audio.
struct BoundaryCutAt {
  std::uint32_t end_ms = 0;
  bool forced = false;
};
// The pause detector shared with dictation, over the meeting's values: takes new samples and
// tells where the audio may be cut, or its detector's failure.
using PauseCutter = std::function<std::expected<std::optional<BoundaryCutAt>, std::string>(std::span<const float>)>;
using PauseCutterFactory = std::function<std::expected<PauseCutter, std::string>()>;

struct BoundaryWatchStart {
  MeetingTrack track = MeetingTrack::Microphone;
  velto_base::thread::Receiver<TrackBlock> blocks;
  velto_base::thread::Sender<tracks::PauseMark> marks;
  PauseCutterFactory detector;
};

void run_boundary_watch(BoundaryWatchStart start);
[[nodiscard]] std::expected<velto_base::thread::Thread, std::string> spawn_boundary_watch_thread(BoundaryWatchStart start);

}  // namespace velto_core::meeting::session
