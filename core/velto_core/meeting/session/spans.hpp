#pragma once
// Speaker spans and speaker rows reaching the meeting store: the system track's spans become
// SpeakerSpan revisions of the utterances they cover (optimistically, against a fresh read,
// three attempts), and every span names a speaker row.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velto_core/meeting/session/events.hpp"
#include "velto_core/meeting/session/types.hpp"
#include "velto_core/meeting/revision/apply.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_core::meeting::session {

struct SavedPerson {
  std::string id;
  std::string name;
};

// What every store write of one meeting carries.
struct MeetingWriteContext {
  std::string meeting_id;
  store::MeetingStoreHandle store;
  std::vector<SavedPerson> saved_voices;
  std::uint64_t voiceprint_min_clean_ms = 4000;
  std::optional<std::string> embedding_space;
  // The revision machinery that rewrites the utterances a revision touches; none uses the
  // plain speaker relabelling below.
  revision::RevisionPartsFn parts;
};

// Relabels the revision's track's utterances that its samples cover for more than half
// (never a human's correction), raising their revisions, and logs the revision.
revision::RevisionPartsReport speaker_span_parts(store::UtteranceBatch& batch, store::Revision revision, const revision::AnchorTables& anchors);

inline constexpr int kSpanBatchAttempts = 3;

// "mic", "sys-N", or "sys-4294967295" for a system span without a speaker.
std::string lane_span_label(MeetingTrack track, std::uint32_t speaker);
// 0 for the microphone, N + 1 for system speaker N.
std::uint64_t lane_span_local_id(MeetingTrack track, std::uint32_t speaker);

// The system utterances attributed (not corrected) to a label none of the spans carries.
std::vector<store::UtteranceId> stale_system_label_ids(const std::vector<Utterance>& utterances, const std::vector<LaneSpan>& system_spans);

void write_speaker_span_batch(const MeetingWriteContext& context, MeetingEventHub& hub, const std::vector<LaneSpan>& spans,
                              bool settle_unclaimed, bool from_refine, const std::vector<store::UtteranceId>& overridable);

void write_speaker_row(const MeetingWriteContext& context, MeetingEventHub& hub, MeetingTrack track, std::uint32_t speaker,
                       const SpanResolution& resolution, std::vector<float> embedding, std::optional<std::string> space,
                       std::uint64_t clean_ms);

}  // namespace velto_core::meeting::session
