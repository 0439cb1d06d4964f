/*
 * Loads a new model before each test; a failed load ends that test.
 */
#include "velto_asr/vad/silero_vad_test_support.hpp"

namespace velto_asr::vad {

void SileroVadTest::SetUp() {
  auto loaded = load_silero_vad(0.5f);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  vad_ = std::make_unique<SileroVad>(std::move(*loaded));
}

}  // namespace velto_asr::vad
