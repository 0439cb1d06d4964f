#pragma once
// How the post-stop passes write a meeting's speakers: speaker-span batches that re-attribute the
// system track's utterances under the store's moved-row check, and single speaker rows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/meeting/passes/rows.hpp"
#include "velto_core/meeting/timeline/timeline.hpp"

namespace velto_core::meeting::passes {

// Where rewritten utterances and speaker rows are published; empty members reach nobody.
struct MeetingEvents {
  std::function<void(const Utterance&)> utterance_changed;
  std::function<void(const SpeakerAssignment&)> speaker_row_changed;
};

// What a writer of one meeting's speaker data works with.
struct SpeakerWriteContext {
  std::string meeting_id;
  store::MeetingStoreHandle store;
  timeline::AnchorTables anchors;
  VoiceBank bank;
  SpeakerTuning tuning;
  std::optional<std::string> space;  // none when the speaker models did not load
};

// Applies the system spans to the stored utterances (at most 3 attempts) and writes the rows the
// spans name. With `from_refine`, `overridable` and the system utterances whose label no span
// carries count as unattributed; with `settle_unclaimed` too, those left unclaimed get the
// unknown label.
void write_speaker_span_batch(const SpeakerWriteContext& ctx, const MeetingEvents& events, const std::vector<SpeakerSpanInput>& spans,
                              bool settle_unclaimed, bool from_refine, const std::vector<store::UtteranceId>& overridable);

// One speaker row with a voiceprint candidate, carrying a stored row's naming over; published
// only once it was written.
void write_speaker_row(const SpeakerWriteContext& ctx, const MeetingEvents& events, store::MeetingTrack track, std::uint32_t speaker,
                       const VoiceMatch& match, std::vector<float> embedding, const std::optional<std::string>& space,
                       std::uint64_t clean_ms);

// The system utterances attributed to a label none of the spans carries.
std::vector<store::UtteranceId> stale_system_label_ids(const std::vector<Utterance>& utterances,
                                                       const std::vector<SpeakerSpanInput>& system_spans);

// Publishes the utterances a stored batch wrote.
void publish_utterances(const MeetingEvents& events, const std::vector<Utterance>& written);

}  // namespace velto_core::meeting::passes
