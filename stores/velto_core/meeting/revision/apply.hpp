#pragma once
// Applying revisions to a meeting's timeline and collecting what they changed, so the writer
// can store the change as one utterance batch; and two small helpers of the transcript edits.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/meeting/store/batch.hpp"
#include "velto_core/meeting/timeline/timeline.hpp"

namespace velto_core::meeting::revision {

using store::Revision;
using store::Utterance;
using store::UtteranceBatch;
using store::UtteranceId;
using timeline::AnchorTables;

// What the revision machinery reports for one revision it applied.
struct RevisionPartsReport {
  std::vector<UtteranceId> changed;           // utterances it rewrote
  std::vector<UtteranceId> moved_attributed;  // of those, attributed ones whose samples moved
};

// The revision machinery: rewrites the batch's utterances that the revision affects, appends the
// completed revision (and those that follow from it) to the batch's revisions, and reports.
using RevisionPartsFn = std::function<RevisionPartsReport(UtteranceBatch&, Revision, const AnchorTables&)>;

// What a run of applied revisions changed: each completed revision in order, the latest state
// of every changed utterance once, and every moved attributed utterance once.
struct AppliedRevisions {
  std::vector<Revision> revisions;
  std::vector<Utterance> utterances;
  std::vector<UtteranceId> moved_attributed;
};

// True when the revision changed at least one utterance; the outcome is untouched otherwise.
bool apply_revision(AppliedRevisions& outcome, UtteranceBatch& batch, Revision revision, const AnchorTables& anchors,
                    const RevisionPartsFn& parts);

// The byte offset in `raw_text` at the same share of characters as `offset` in `text`.
std::uint64_t text_char_position(const Utterance& utterance, std::uint64_t offset);

// A line reference: a meeting id (which may hold colons) and a seq after the last colon.
std::optional<std::pair<std::string, std::uint64_t>> parse_label_number(std::string_view text);

}  // namespace velto_core::meeting::revision
