#pragma once
// How a revision rewrites the meeting's timeline in memory: speaker spans re-attribute the
// utterances they cover, cuts split one utterance, repairs put a re-decoded text in place of a
// stretch. Also which stretches a repair may rewrite, and how much of a stretch repairs cover.
#include <cstdint>
#include <vector>

#include "velto_core/meeting/revision/apply.hpp"
#include "velto_core/meeting/store/batch.hpp"
#include "velto_core/meeting/timeline/timeline.hpp"

namespace velto_core::meeting::passes {

using store::MeetingTrack;
using store::Range;
using store::Revision;
using store::Utterance;
using store::UtteranceBatch;
using store::UtteranceId;
using timeline::AnchorTables;

// A stretch of a track whose live text is missing or damaged, to be decoded again from the
// audio at rest.
struct RepairSpan {
  MeetingTrack track = MeetingTrack::Microphone;
  std::vector<UtteranceId> utterances;  // what the feed wrote inside the span
  Range stretch;                        // what the repair is for
  Range decode;                         // where its pieces are cut from
  std::uint64_t at_ms = 0;
  std::uint64_t extra = 0;
};

enum class RepairCoverage : std::uint8_t { Whole, Part, None };

// The sample position of a byte offset of the utterance's text: start + c * (end - start) / T,
// rounded up; the start for an empty text.
std::uint64_t speech_text_char_count(const Utterance& utterance, std::uint64_t offset);

// Rewrites the batch for the revision and appends it (with the revisions of the other
// utterances it touched). Both lists empty: refused or nothing touched, batch unchanged.
revision::RevisionPartsReport apply_revision_parts(UtteranceBatch& batch, Revision revision, const AnchorTables& anchors);

// apply_revision with this machinery.
bool apply(revision::AppliedRevisions& pending, UtteranceBatch& batch, Revision revision, const AnchorTables& anchors);

// The stretches of the span's decode range that keep clear of utterances a person corrected
// and overlap the span's stretch.
std::vector<Range> repair_span_pieces(const RepairSpan& span, const UtteranceBatch& batch);

// How much of [range) on the track the repairs cover with audio.
RepairCoverage repair_coverage(MeetingTrack track, Range range, const std::vector<Revision>& revisions);

bool is_human_corrected(const Utterance& u);

}  // namespace velto_core::meeting::passes
