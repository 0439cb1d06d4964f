#pragma once
// For the segmentation consumer tests: a consumer on a tap, with the word engine's lifecycle
// and an observer that keeps what it hears. The bodies are compiled once, in
// consumer_test_support.cpp.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velto_core/segmentation/consumer.hpp"

namespace velto_core::segmentation::testing {

// A detector that calls loud windows speech.
VadFactory loudness_vad();

struct ConsumerFixture : ::testing::Test {
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::vector<std::string> observed;
  std::shared_ptr<asr::AsrLifecycle> lifecycle;
  velto_base::thread::DropCounter dropped = velto_base::thread::new_drop_counter();

  // The inputs of a consumer on `rx` that decodes with `lifecycle`.
  SegmentationInputs inputs(velto_base::thread::Receiver<std::vector<float>> rx, VadFactory vad);
  // Starts a consumer whose engine reads `words`.
  SegmentationHandle start(velto_base::thread::Receiver<std::vector<float>> rx, std::map<int, std::string> words,
                           std::function<bool()> fail_now = {});
};

}  // namespace velto_core::segmentation::testing
