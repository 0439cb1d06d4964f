#pragma once
#include <cstdint>

namespace velto_app_lib::dictation {

// How the dictation's speech model runs. Only a segmented engine is loaded ahead; a streaming
// one is claimed by the dictation's own consumer.
enum class EngineKind : std::uint8_t { Streaming = 0, Segmented = 1 };

}  // namespace velto_app_lib::dictation
