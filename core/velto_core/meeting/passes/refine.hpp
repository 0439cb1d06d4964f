#pragma once
// The refine pass: after a stop the system track's segments are clustered again as a whole,
// under the locks that people's names, links and corrections impose; every segment is
// re-attributed, the speakers' rows and voiceprints are written, and the provisional
// voiceprints of linked people are finished.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto_core/meeting/passes/seams.hpp"
#include "velto_core/meeting/passes/speaker_writes.hpp"
#include "velto_core/speaker/segmentation.hpp"
#include "velto_core/speaker/store/speaker_store.hpp"
#include "velto_core/speaker/tracks.hpp"

namespace velto_core::meeting::passes {

struct LaneRun {
  std::uint32_t id = 0;
  std::vector<speaker::EmbeddedSegment> segments;
};

// A speaker lane's result for one track.
struct LaneResult {
  std::vector<LaneRun> runs;
  std::vector<std::pair<std::string, std::uint32_t>> live_links;  // (person, run)
  std::optional<std::string> note;
  store::MeetingTrack track = store::MeetingTrack::System;
};

struct RefinedSpeaker {
  std::string label;
  std::vector<float> centroid;
};

// The locks people's corrections put on the clustering.
struct HumanLocks {
  std::vector<LabelPin> pins;
  std::vector<Range> mic_ranges;
};

struct RowLinks {
  std::vector<std::pair<std::string, std::uint32_t>> linked;            // (person, N)
  std::vector<std::pair<std::string, std::uint32_t>> named;             // (display name, N)
  std::vector<std::pair<std::string, std::string>> identified_names;    // (shown name, person)
};

struct GroupPin {
  std::uint32_t group = 0;
  std::uint64_t sample = 0;
  friend bool operator==(const GroupPin&, const GroupPin&) = default;
};

// The re-clustered track: every segment with its speaker (4294967295 for none).
struct ClusteredVoices {
  speaker::tracks::SpeakerTrackSet set;
  std::vector<std::uint32_t> speaker_of;  // per segment of `set.runs`
};

RowLinks collect_row_links(const std::vector<SpeakerAssignment>& rows);
std::vector<std::pair<std::string, std::uint32_t>> live_links_that_hold(const std::vector<std::pair<std::string, std::uint32_t>>& live,
                                                                        const RowLinks& links);
std::vector<GroupPin> refine_group_pins(const LaneResult& lane, const RowLinks& links, const VoiceBank& bank, const SpeakerTuning& tuning);
ClusteredVoices cluster_meeting_voices(const LaneResult& lane, const HumanLocks& locks, const RowLinks& links, const VoiceBank& bank,
                                       const SpeakerTuning& tuning);

struct SpeakerStoreStamp {
  speaker::store::SpeakerStore store;
  std::uint64_t now_unix_ms = 0;
};

// One trace line per re-attributed segment, when the meeting keeps a speaker trace.
struct RefineTraceLine {
  Range samples;
  VoiceMatch match;
  std::uint64_t clean_ms = 0;
  std::vector<std::pair<std::uint32_t, float>> scores;
  std::uint32_t chosen = 0;
  float threshold = 0.0F;
};
using RefineTraceWriter = std::function<void(const RefineTraceLine&)>;

std::vector<RefinedSpeaker> run_refine_pass(const SpeakerWriteContext& ctx, const MeetingEvents& events, const LaneResult& lane,
                                            const HumanLocks& locks, const RefineTraceWriter& trace,
                                            const std::vector<store::UtteranceId>& settle, const std::optional<SpeakerStoreStamp>& stamp);

// The lane result rebuilt from stored segments: runs joined as a live lane would. With `shown`
// (the run each segment was last shown under, all bits set for none) each segment goes to the run
// the meeting showed it under, so that the refine starts from what the user saw.
LaneResult replay_runs(bool clustered, std::vector<speaker::EmbeddedSegment> history, const VoiceBank& bank, const SpeakerTuning& tuning,
                       std::optional<std::string> note, const std::vector<std::uint32_t>& shown = {});

}  // namespace velto_core::meeting::passes
