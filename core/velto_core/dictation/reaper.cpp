/*
 * Joins the consumer held in the variant, sorts the way it ended into a fixed reason, then logs
 * and returns that reason while the result itself is dropped. A join that yields no value is
 * reported as a panic.
 */
#include "velto_core/dictation/reaper.hpp"

#include "velto_base/logging/log.hpp"

namespace velto_core::dictation {

std::string_view reap_discarded_consumer(DiscardedConsumer consumer) {
  // This text stays when the variant holds NoConsumer. The reasons are string literals, so the
  // returned view stays valid after the call.
  std::string_view reason = "unavailable fast path had no consumer to discard";
  if (auto* s = std::get_if<segmentation::SegmentationHandle>(&consumer)) {
    auto joined = s->join();
    if (!joined) {
      reason = "segmentation consumer panic discarded";
    } else if (std::holds_alternative<segmentation::SegmentationAbort>(*joined)) {
      reason = "segmentation abort discarded";
    } else {
      reason = "segmentation outcome discarded";
    }
  } else if (auto* f = std::get_if<asr::NemotronFeedHandle>(&consumer)) {
    // Dropping the stream drops the engine and its feeder without finalising.
    auto joined = f->join();
    if (!joined) {
      reason = "streaming consumer panic discarded";
    } else if (*joined) {
      reason = "streaming engine/feeder discarded without finalize";
    } else {
      reason = "streaming load failure discarded";
    }
  }
  velto_base::logging::debug("velto_core::dictation", "fast-path consumer reaped after cancel/failure; nothing delivered",
                             {{"reason", reason}});
  return reason;
}

}  // namespace velto_core::dictation
