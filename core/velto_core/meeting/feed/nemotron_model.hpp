#pragma once
// The meeting's loaded streaming transducer as the feeds' shared model.
#include <memory>

#include "velto_core/meeting/feed/feed.hpp"

namespace velto_asr::nemotron {
class NemotronSharedModel;
}

namespace velto_core::meeting::asr_feed {

std::shared_ptr<const SharedStreamingModel> shared_streaming_model(std::shared_ptr<const velto_asr::nemotron::NemotronSharedModel> model);

}  // namespace velto_core::meeting::asr_feed
