#include "velto_core/meeting/passes/seams.hpp"

namespace velto_core::meeting::passes {

SeamCounts run_all_seams(store::UtteranceBatch& batch, revision::AppliedRevisions& pending, const std::vector<SeamSpan>& spans,
                         const SpeakerTuning& tuning, const AnchorTables& anchors, MoveSnapshot& snapshot) {
  (void)batch;
  (void)pending;
  (void)spans;
  (void)tuning;
  (void)anchors;
  (void)snapshot;
  return {};
}

}  // namespace velto_core::meeting::passes
