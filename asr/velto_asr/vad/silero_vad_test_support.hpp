#pragma once
// For tests only: the embedded Silero model loaded at the application's threshold.
#include <memory>

#include <gtest/gtest.h>

#include "velto_asr/vad/silero_vad.hpp"

namespace velto_asr::vad {

class SileroVadTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::unique_ptr<SileroVad> vad_;
};

}  // namespace velto_asr::vad
