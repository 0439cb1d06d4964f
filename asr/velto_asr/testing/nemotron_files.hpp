#pragma once
// For tests only: the folder of generated test models and the id the Nemotron model loads under.
#include <filesystem>

namespace velto_asr::testing {

inline const std::filesystem::path kTestModels(VELTO_TEST_MODELS_DIR);
inline constexpr const char* kNemotronModelId = "nemotron-speech-streaming-en-0.6b";

}  // namespace velto_asr::testing
