#pragma once
// The live level bars: a "velto-meeting-levels" thread turns each track's level readings into
// "meeting-levels" ticks (levels, a four-step state and a sticky heard mark) until it is stopped
// or its deadline passes, then greys out every track it heard from.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_base/thread/worker.hpp"
#include "velto_core/capture/live_capture_shared.hpp"
#include "velto_core/trace/meeting_trace.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::meeting {

using velto_core::trace::MeetingTrack;
using LevelReceiver = velto_base::thread::Receiver<velto_core::capture::LevelReading>;

enum class LevelState : std::uint8_t { Silent, Quiet, Good, Loud };

struct MeetingLevelTick {
  MeetingTrack track = MeetingTrack::Microphone;
  bool active = true;
  double peak_dbfs = 0.0;
  double rms_dbfs = 0.0;
  bool is_silent = true;
  LevelState state = LevelState::Silent;
  bool heard = false;
  double zone_low_dbfs = -35.0;
  friend bool operator==(const MeetingLevelTick&, const MeetingLevelTick&) = default;
};

struct LevelClass {
  LevelState state = LevelState::Silent;
  bool is_silent = true;
  bool heard_now = false;
};

// The microphone is judged by its peak, the system's output by its RMS.
LevelClass classify_level(MeetingTrack track, const velto_core::capture::LevelReading& reading);
double level_zone_low(MeetingTrack track);
// {"track":…,"active":…,"peakDbfs":…,"rmsDbfs":…,"isSilent":…,"state":…,"heard":…,"zoneLowDbfs":…}
std::string meeting_level_tick_json(const MeetingLevelTick& tick);
// Sends "meeting-levels"; a failure is logged, never returned.
void emit_meeting_levels(shell::App& app, const MeetingLevelTick& tick);

struct LevelsThreadHandle {
  std::optional<velto_base::thread::Worker<>> thread;
};
// Stops the thread, when there is one, and waits for it within a bound; one that does not end
// by then is logged and left to end alone.
void stop_meeting_levels_thread(LevelsThreadHandle& handle);

struct LevelInput {
  MeetingTrack track = MeetingTrack::Microphone;
  LevelReceiver readings;
};

struct LevelsThreadStart {
  std::vector<LevelInput> inputs;
  // Drained and dropped each cycle; the thread never reads them.
  std::vector<std::function<void()>> drain_auxiliary;
  std::optional<velto_base::clock::MonoTime> deadline;
  // The track's current input device, or none; a change resets the track's heard mark.
  std::function<std::optional<std::string>(MeetingTrack)> label;
  std::function<void(const MeetingLevelTick&)> emit;
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
};

// The handle has no thread when it could not start.
LevelsThreadHandle spawn_meeting_levels_thread(LevelsThreadStart start);
// The thread's body, run on the caller's thread.
void run_meeting_levels_forwarder(LevelsThreadStart& start, velto_base::thread::WorkerControl& control);

}  // namespace velto_app_lib::meeting
