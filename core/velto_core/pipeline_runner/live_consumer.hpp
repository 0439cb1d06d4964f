#pragma once
// The live recognition consumer a capture feeds, for code that holds one and does not run the
// recognition stage.
#include <variant>

#include "velto_core/asr/live_feed.hpp"
#include "velto_core/segmentation/consumer.hpp"
#include "velto_core/trace/dictation_trace.hpp"

namespace velto_core::pipeline_runner {

struct SegmentationConsumer {
  segmentation::SegmentationHandle handle;
  velto_base::thread::DropCounter dropped;
};
struct StreamingConsumer {
  asr::NemotronFeedHandle handle;
  velto_base::thread::DropCounter dropped;
};
struct UnavailableConsumer {
  trace::AsrFallbackReason reason;
};
using LiveAsrConsumer = std::variant<SegmentationConsumer, StreamingConsumer, UnavailableConsumer>;

}  // namespace velto_core::pipeline_runner
