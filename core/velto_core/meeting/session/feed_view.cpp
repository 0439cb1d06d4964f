/*
 * Turns a feed's seam records into sample ranges to decode again, and reads from its outcome
 * whether the recogniser failed.
 */
#include "velto_core/meeting/session/feed_view.hpp"
#include <algorithm>

namespace velto_core::meeting::session {

// The bounds are widened so that neither range is reversed: lookback_start 100, from 200, end 240
// and to 260 give 100 to 260, with the hole at 200 to 260.
RepairSpan seam_repair_span(const asr_feed::SeamRecord& seam) {
  const auto start = std::min(seam.lookback_start, seam.from);
  const auto end = std::max({seam.end, seam.to, start});
  return RepairSpan{seam.track, SampleRange{start, end}, SampleRange{seam.from, std::max(seam.from, seam.to)}, seam.keys, seam.at_ms};
}

std::vector<SampleRange> feed_repair_spans(const asr_feed::AsrFeedReport& report) {
  std::vector<SampleRange> spans;
  spans.reserve(report.seams.size());
  for (const auto& seam : report.seams) {
    const auto span = seam_repair_span(seam).range;
    // A span never ends before it starts, so this drops just the empty ones.
    if (span.end > span.start) spans.push_back(span);
  }
  return spans;
}

bool feed_lost_recogniser(const asr_feed::AsrFeedReport& report) {
  using Kind = asr_feed::FeedOutcome::Kind;
  return report.outcome.kind == Kind::OpenFailed || report.outcome.kind == Kind::StreamFailed;
}

}  // namespace velto_core::meeting::session
