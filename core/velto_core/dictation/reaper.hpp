#pragma once
// Live consumers of dictations that were cancelled or failed are joined in the background and
// their results thrown away.
#include <optional>
#include <string_view>
#include <variant>

#include "velto_core/asr/live_feed.hpp"
#include "velto_core/segmentation/consumer.hpp"

namespace velto_core::dictation {

struct NoConsumer {};
using DiscardedConsumer = std::variant<segmentation::SegmentationHandle, asr::NemotronFeedHandle, NoConsumer>;

// Blocks until the consumer's thread ends; runs on the blocking pool, nobody waits for it.
// Returns the reason it logged.
std::string_view reap_discarded_consumer(DiscardedConsumer consumer);

}  // namespace velto_core::dictation
