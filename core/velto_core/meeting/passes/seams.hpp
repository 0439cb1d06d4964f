#pragma once
// Seams: where the system track's chunked transcription cut through a word, ran through a
// sentence or put a short acknowledgement into the wrong turn, the words move to the speaker
// they belong to, cutting an utterance where needed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/meeting/passes/move_log.hpp"
#include "velto_core/meeting/passes/revisions.hpp"
#include "velto_core/speaker/tuning.hpp"

namespace velto_core::meeting::passes {

struct SeamCounts {
  std::uint64_t words_joined = 0;
  std::uint64_t sentences_joined = 0;
  std::uint64_t turns_cut = 0;
};

// One re-clustered segment of the system track and its speaker, if any.
struct SeamSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::uint32_t> speaker;
};

// The word and sentence steps, then the turn step, each recorded in the snapshot.
SeamCounts run_all_seams(store::UtteranceBatch& batch, revision::AppliedRevisions& pending, const std::vector<SeamSpan>& spans,
                         const speaker::SpeakerTuning& tuning, const AnchorTables& anchors, MoveSnapshot& snapshot);

}  // namespace velto_core::meeting::passes
