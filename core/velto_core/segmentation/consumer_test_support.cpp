/*
 * Builds segmentation consumers for tests, all fed from one fixture's call counter, drop counter
 * and list of heard texts.
 */
#include "velto_core/segmentation/consumer_test_support.hpp"

#include "velto_core/segmentation/segmentation_test_support.hpp"

namespace velto_core::segmentation::testing {

VadFactory loudness_vad() {
  return [] { return std::expected<std::unique_ptr<VadEngine>, std::string>(std::make_unique<LoudnessVad>()); };
}

SegmentationInputs ConsumerFixture::inputs(velto_base::thread::Receiver<std::vector<float>> rx, VadFactory vad) {
  SegmentationInputs in;
  in.tap = std::move(rx);
  in.dropped = dropped;
  in.vad_factory = std::move(vad);
  in.lifecycle = lifecycle;
  in.model_id = "word-model";
  // The observer writes through the captured fixture, so the fixture must outlive the consumer.
  in.observer = [this](std::string t) { observed.push_back(std::move(t)); };
  return in;
}

SegmentationHandle ConsumerFixture::start(velto_base::thread::Receiver<std::vector<float>> rx,
                                          std::map<int, std::string> words, std::function<bool()> fail_now) {
  // Set before inputs() runs, because inputs() reads the member and would otherwise pass on a null
  // or earlier lifecycle.
  lifecycle = word_lifecycle(std::move(words), calls, std::move(fail_now));
  auto h = spawn_segmentation_consumer(inputs(std::move(rx), loudness_vad()));
  EXPECT_TRUE(h);
  return std::move(*h);
}

}  // namespace velto_core::segmentation::testing
