/*
 * Polls the level channels on a worker thread, classifies each reading and passes the result to
 * the start's emit callback. Spawning moves the start data into shared ownership, the loop runs
 * until a stop request or the deadline, and the closing ticks follow on either way out. The heard
 * marks live in the loop's own slots, so each run starts with none. The JSON field table gives
 * ticks the form in which they are sent to the pages.
 */
#include "velto_app_lib/meeting/state/levels.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::meeting {

namespace {

constexpr std::string_view kLevelsTarget = "velto_app::meeting";

namespace json = velto_base::json;

// The system's output is the "loopback" track on the pages.
struct TrackCodec {
  [[nodiscard]] static json::Result<MeetingTrack> read(const json::Value& v) {
    auto kind = records::read_choice<records::TrackKind>(v);
    if (!kind) return std::unexpected(std::move(kind.error()));
    // Any kind other than Loopback reads back as the microphone.
    return *kind == records::TrackKind::Loopback ? MeetingTrack::System : MeetingTrack::Microphone;
  }
  static void write(json::Writer& w, MeetingTrack t) {
    w.string(records::choice_name(records::track_kind(t)));
  }
};

constexpr auto kMeetingLevelTick = json::Fields{
    json::req<TrackCodec>("track", &MeetingLevelTick::track),
    json::req("active", &MeetingLevelTick::active),
    json::req("peakDbfs", &MeetingLevelTick::peak_dbfs),
    json::req("rmsDbfs", &MeetingLevelTick::rms_dbfs),
    json::req("isSilent", &MeetingLevelTick::is_silent),
    json::req<records::ChoiceCodec<LevelState>>("state", &MeetingLevelTick::state),
    json::req("heard", &MeetingLevelTick::heard),
    json::req("zoneLowDbfs", &MeetingLevelTick::zone_low_dbfs),
};

// One per input, not per track: two inputs on the same track keep separate labels and heard marks.
struct TrackSlot {
  std::optional<std::string> label;
  bool heard = false;
};

}  // namespace

// For the microphone this is also the Quiet/Good edge in classify_level. For the system it is not:
// Quiet there ends at -45 RMS, so a system reading at -40 RMS is Good.
double level_zone_low(MeetingTrack track) { return track == MeetingTrack::System ? -30.0 : -35.0; }

// The silent flag is tested first, so {0, 0, silent} is Silent although its RMS would count as
// Loud. Comparisons are strict: a microphone peak of exactly -35 is Good, as are system RMS values
// of -45 and -3. The microphone has no Loud state.
LevelClass classify_level(MeetingTrack track, const velto_core::capture::LevelReading& r) {
  if (r.silent) return {LevelState::Silent, true, false};
  if (track == MeetingTrack::Microphone) {
    if (r.peak_dbfs < -35.0) return {LevelState::Quiet, false, false};
    return {LevelState::Good, false, true};
  }
  if (r.rms_dbfs < -45.0) return {LevelState::Quiet, false, false};
  if (r.rms_dbfs > -3.0) return {LevelState::Loud, false, true};
  return {LevelState::Good, false, true};
}

void emit_meeting_levels(shell::App& app, const MeetingLevelTick& tick) {
  auto sent = shell::emit(app, shell::events::kMeetingLevels, tick);
  if (!sent) {
    velto_base::logging::warn(kLevelsTarget, "failed to emit a meeting level tick",
                              {{"source", "meeting/levels"}, {"event", shell::events::kMeetingLevels.name}, {"err", sent.error()}});
  }
}

void stop_meeting_levels_thread(LevelsThreadHandle& handle) {
  // Its round is at most 20 ms and its closing ticks are two.
  if (handle.thread) (void)handle.thread->stop_within(std::chrono::seconds(2));
  // Leaves the handle empty, so a second call does nothing.
  handle.thread.reset();
}

void run_meeting_levels_forwarder(LevelsThreadStart& start, velto_base::thread::WorkerControl& control) {
  using namespace std::chrono_literals;
  std::vector<TrackSlot> slots(start.inputs.size());
  std::vector<MeetingTrack> seen;
  const auto& clock = *start.clock;
  for (;;) {
    if (control.stop_requested()) break;
    // Checked only between cycles; readings already queued when a cycle starts are still forwarded
    // in it, even past the deadline.
    if (start.deadline && clock.monotonic() >= *start.deadline) break;
    bool got = false;
    for (std::size_t i = 0; i < start.inputs.size(); ++i) {
      auto& input = start.inputs[i];
      auto& slot = slots[i];
      while (auto reading = input.readings.try_recv()) {
        auto label = start.label ? start.label(input.track) : std::nullopt;
        const auto cls = classify_level(input.track, *reading);
        // A missing label keeps the last known one and its heard mark. The reset comes before this
        // reading is counted, so a loud first reading from a new device marks it heard at once.
        if (label && label != slot.label) {
          slot.heard = false;
          slot.label = std::move(label);
        }
        slot.heard = slot.heard || cls.heard_now;
        if (start.emit) {
          start.emit(MeetingLevelTick{input.track, true, reading->peak_dbfs, reading->rms_dbfs, cls.is_silent, cls.state, slot.heard,
                                      level_zone_low(input.track)});
        }
        if (std::find(seen.begin(), seen.end(), input.track) == seen.end()) seen.push_back(input.track);
        got = true;
      }
    }
    for (auto& drain : start.drain_auxiliary) {
      if (drain) drain();
    }
    if (control.wait_for(got ? 5ms : 20ms)) break;
  }
  // One closing tick per track, in first-seen order; a track that gave no reading gets none.
  for (auto track : seen) {
    if (start.emit) start.emit(MeetingLevelTick{track, false, 0.0, 0.0, true, LevelState::Silent, false, level_zone_low(track)});
  }
  // Lets go of the receivers and drains here, not when the last owner of the start data goes.
  start.inputs.clear();
  start.drain_auxiliary.clear();
}

LevelsThreadHandle spawn_meeting_levels_thread(LevelsThreadStart start) {
  LevelsThreadHandle handle;
  // The worker's callable shares ownership, so the data outlives this function for as long as the
  // thread runs.
  auto body = std::make_shared<LevelsThreadStart>(std::move(start));
  auto thread = velto_base::thread::Worker<>::spawn("velto-meeting-levels",
                                                    [body](velto_base::thread::WorkerControl& control) { run_meeting_levels_forwarder(*body, control); });
  if (thread) handle.thread = std::move(*thread);
  return handle;
}

}  // namespace velto_app_lib::meeting

VELTO_JSON_RECORD(velto_app_lib::meeting::MeetingLevelTick, "struct MeetingLevelTick", velto_app_lib::meeting::kMeetingLevelTick)
