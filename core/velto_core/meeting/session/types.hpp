#pragma once
// The small records a live meeting's session passes between its threads: commands, the
// report it returns, what the recognition feeds and speaker workers hand back, and what the
// store writer receives.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/meeting/feed/messages.hpp"
#include "velto_core/meeting/store/speaker_rows.hpp"
#include "velto_core/meeting/store/transcript.hpp"
#include "velto_core/meeting/track_block.hpp"
#include "velto_core/speaker/segmentation.hpp"
#include "velto_core/trace/meeting_trace.hpp"

namespace velto_core::meeting::session {

using asr_feed::FeedMessage;
using asr_feed::FeedMessageKind;
using store::GapEvent;
using store::SpeakerAssignment;
using store::Utterance;
using trace::CompletionReason;
using trace::InterruptReason;
using trace::MeetingOutcome;
using trace::MeetingTrack;

inline constexpr std::size_t kTrackCount = 2;

// "mic" or "system": the label of logs, thread names and spool files.
constexpr std::string_view track_label(MeetingTrack track) { return track == MeetingTrack::Microphone ? "mic" : "system"; }
constexpr std::size_t track_index(MeetingTrack track) { return track == MeetingTrack::Microphone ? 0 : 1; }
constexpr MeetingTrack track_at(std::size_t index) { return index == 0 ? MeetingTrack::Microphone : MeetingTrack::System; }

// The command byte the application sends the session thread.
enum class SessionControl : std::uint8_t { Stop = 0, DurationCap = 1, SystemSleep = 2, Pause = 3, Resume = 4, PowerNotice = 5 };

// A repairable stretch of a track, re-decoded after the stop.
struct RepairSpan {
  MeetingTrack track = MeetingTrack::Microphone;
  SampleRange range;  // where the pieces to decode again are cut from
  SampleRange stretch;  // what the repair is for
  std::vector<store::UtteranceId> utterances;  // what the feed wrote inside it
  std::uint64_t at_ms = 0;
  bool operator==(const RepairSpan&) const = default;
};

// What a live speaker worker reports when its track's audio ends.
struct SpeakerLaneReport {
  MeetingTrack track = MeetingTrack::Microphone;
  std::optional<std::string> failure;
  std::uint64_t spans = 0;
  std::uint64_t tracks = 0;  // speakers told apart
  std::uint64_t announced = 0;
  std::uint64_t dropped_spans = 0;
  std::vector<SpeakerAssignment> rows;  // the microphone's rows as reported
  // Every embedded segment in arrival order: the refine joins them again as the lane did.
  std::vector<speaker::EmbeddedSegment> segments;
  // The run each of those segments was last shown under (all bits set when none), so that the
  // refine starts from what the meeting showed.
  std::vector<std::uint32_t> shown;
};

// The person resolution of a span's speaker.
struct SpanResolution {
  enum class Decision : std::uint8_t { Identified, Suggested, Unknown };
  Decision decision = Decision::Unknown;
  std::optional<std::string> person;
  bool operator==(const SpanResolution&) const = default;
};

inline constexpr std::uint32_t kNoSpeaker = 0xFFFF'FFFFu;

// One speaker span of the live speaker lane, the refine or the recovery.
struct LaneSpan {
  std::vector<float> embedding;
  SpanResolution resolution;
  store::Range samples;
  std::uint64_t clean_ms = 0;
  std::uint32_t speaker = kNoSpeaker;
  MeetingTrack track = MeetingTrack::System;
};

struct SpeakerLaneFigures {
  std::uint64_t spans = 0;
  std::uint64_t dropped = 0;
  std::optional<std::uint8_t> settled_count;
  std::optional<std::string> unavailable;
};

// What the session thread returns and broadcasts last.
struct MeetingSessionReport {
  std::string meeting_id;
  std::uint64_t duration_ms = 0;
  std::uint64_t paused_ms = 0;
  std::uint8_t track_count = 2;
  std::uint8_t speaker_count = 0;
  bool speaker_count_settled = false;
  std::optional<trace::MeetingStartSource> started_from;
  std::vector<MeetingOutcome> outcomes;
  std::optional<std::string> engine_id;
  std::uint64_t gap_count = 0;
  std::uint64_t stream_rebuilds = 0;
  std::optional<trace::MachineInfo> machine;
  std::vector<trace::PhaseResources> resources;
  std::optional<trace::ModelPlacement> asr;
  std::vector<trace::TrackAsrStats> tracks;
  std::optional<SpeakerLaneFigures> speaker_lane;
  std::array<std::uint64_t, 2> tap_drops{};
  std::array<std::uint64_t, 2> asr_tap_drops{};
  std::array<bool, 2> feed_cut_off{};
  std::vector<trace::PostStopPassTiming> post_stop_passes;
  std::optional<std::uint64_t> rss_settled_mb;
  std::vector<trace::ResourceMark> resource_marks;
  std::vector<trace::CaptureStageCost> capture_stages;
  std::optional<trace::EchoStageTrace> echo;
  std::optional<trace::AsrEngineReport> asr_engine;
  std::optional<std::uint8_t> input_rank;
  std::optional<trace::InputTransport> input_transport;
  std::uint64_t utterances = 0;
  std::optional<std::string> salvage_transcript;
  std::uint64_t notices_dropped = 0;
};

// The report of a meeting whose session never ran or ended abnormally: track count 2,
// speaker count 0, everything else empty.
MeetingSessionReport empty_session_report(std::string meeting_id);

// The meeting's trace record from the session's report.
trace::MeetingTrace meeting_snapshot_for_app(const MeetingSessionReport& report);

}  // namespace velto_core::meeting::session
