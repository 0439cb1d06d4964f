#pragma once
// What the session reads of a recognition feed's messages and end report.
#include <vector>

#include "velto_core/meeting/feed/feed.hpp"
#include "velto_core/meeting/session/types.hpp"

namespace velto_core::meeting::session {

// The stretch a stream break left to re-decode: the hole and the utterances before it that
// the break cut short.
RepairSpan seam_repair_span(const asr_feed::SeamRecord& seam);
// Every repairable stretch the feed reported, in its order.
std::vector<SampleRange> feed_repair_spans(const asr_feed::AsrFeedReport& report);
// The feed ended because the recogniser could not be used.
bool feed_lost_recogniser(const asr_feed::AsrFeedReport& report);

}  // namespace velto_core::meeting::session
