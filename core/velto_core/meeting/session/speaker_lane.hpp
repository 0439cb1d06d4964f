#pragma once
// A track's live speaker lane ("velto-speaker-mic", "velto-speaker-system"): cuts the track's
// audio into the segmenter's windows, joins every embedded segment to a run of like voices,
// decides under which run a span is shown (a new voice on the system track only once it is
// safe to name it) and offers one span per segment to the store writer, never waiting.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "velto_base/thread/channel.hpp"
#include "velto_core/meeting/session/types.hpp"
#include "velto_core/meeting/tracks/trace_file.hpp"
#include "velto_core/speaker/runs.hpp"
#include "velto_core/speaker/segmentation.hpp"

namespace velto_core::meeting::session {

// What the lane runs on: the window length and the segment step over one window.
struct LaneModels {
  std::size_t window_samples = 0;
  std::function<std::expected<std::vector<speaker::EmbeddedSegment>, std::string>(std::span<const float> window, std::uint64_t first_sample)>
      segment;
};
using LaneModelFactory = std::function<std::expected<LaneModels, std::string>()>;

// Bounds of the lane's memory over a long meeting: the spans kept per run for a later relabel,
// and all of them together (the oldest go first).
inline constexpr std::size_t kPendingSpansPerRun = 128;
inline constexpr std::size_t kPendingSpansTotal = 2048;

// A pause up to this long between two spans shown under one speaker is that speaker's too: a
// word's fading end, or the first frames of a window, heard as silence. Longer, it would also
// cover a recording's room tone between one person's words.
inline constexpr std::uint64_t kPauseWithinVoiceSamples = 6400;  // 0.4 s

struct LaneStart {
  MeetingTrack track = MeetingTrack::System;
  velto_base::thread::Receiver<TrackBlock> blocks;
  velto_base::thread::Sender<LaneSpan> spans;
  LaneModelFactory models;
  speaker::SpeakerTuning tuning;
  speaker::runs::VoiceBank saved_voices;
  std::shared_ptr<tracks::LocalTraceFile> trace;  // "speaker-trace.jsonl", when it opened
};

// The person a run's voice match names, as spans and trace lines carry it.
SpanResolution resolution_of(const speaker::runs::VoiceMatch& match);

// One line of the speaker trace for a span the lane sent.
struct SpeakerTraceEvent {
  std::string_view phase = "live";
  MeetingTrack track = MeetingTrack::System;
  store::Range samples;
  std::uint64_t clean_ms = 0;
  std::uint32_t chosen = 0;
  float threshold = 0;
  std::vector<std::pair<std::uint32_t, float>> scores;
  std::optional<std::uint32_t> shown;
  SpanResolution resolution;
  std::optional<float> best;
  std::optional<float> runner_up;
};
void write_speaker_trace_event(tracks::LocalTraceFile& file, const SpeakerTraceEvent& event);

// The lane's state, kept apart from the thread so its steps can be driven one by one.
class SpeakerLane {
 public:
  SpeakerLane(MeetingTrack track, velto_base::thread::Sender<LaneSpan> spans, LaneModels models, const speaker::SpeakerTuning& tuning,
              speaker::runs::VoiceBank saved_voices, std::shared_ptr<tracks::LocalTraceFile> trace = {});
  // Takes one block; false once the lane has ended (the segment step failed or the store
  // writer is gone).
  bool push(const TrackBlock& block);
  // The audio ended: the remainder is processed as a last window.
  void finish();
  SpeakerLaneReport report() const;
  // The report with every embedded segment moved into it; the lane is done after it.
  SpeakerLaneReport take_report();

  std::size_t buffered() const { return buffer_.size(); }
  std::uint64_t consumed() const { return consumed_; }
  std::size_t pending_spans() const { return pending_total_; }

 private:
  bool window(std::size_t length);
  bool offer(const LaneSpan& span);
  void trace_line(const LaneSpan& span, std::uint32_t chosen, const speaker::runs::RunAssignment& assigned);
  void remember(std::uint32_t run, LaneSpan span);

  MeetingTrack track_;
  velto_base::thread::Sender<LaneSpan> out_;
  LaneModels models_;
  speaker::runs::RunTracker runs_;
  std::vector<float> buffer_;
  std::uint64_t consumed_ = 0;
  std::set<std::uint32_t> announced_;
  std::optional<std::uint32_t> last_shown_;
  std::map<std::uint32_t, std::vector<LaneSpan>> pending_;
  std::map<std::uint64_t, std::uint32_t> shown_;  // segment start -> the run its span shows last
  std::size_t pending_total_ = 0;
  // Where the latest span ended, and the speaker it was shown under.
  std::optional<std::pair<std::uint64_t, std::uint32_t>> last_end_;
  std::uint64_t sent_ = 0;
  std::uint64_t dropped_ = 0;
  std::optional<std::string> failure_;
  bool ended_ = false;
  std::shared_ptr<tracks::LocalTraceFile> trace_;
};

// The thread body.
SpeakerLaneReport run_speaker_lane(LaneStart start);

}  // namespace velto_core::meeting::session
