// The lifecycle over the real engines, loaded through the factory from the fake hub.
#include "velto_core/asr/lifecycle.hpp"

#include <gtest/gtest.h>

#include "velto_asr/engine_factory.hpp"
#include "velto_asr/testing/model_hub_fixture.hpp"

namespace velto_core::asr {
namespace {

struct LifecycleWithModels : velto_asr::testing::ModelHubFixture {
  void SetUp() override { serve_shipped(); }
};

TEST_F(LifecycleWithModels, RealEnginesThroughTheFactoryLoader) {
  velto_base::clock::ManualClock clock;
  // The lifecycle keeps only a pointer to the clock, so the clock is declared first and outlives
  // it.
  auto lifecycle = asr_lifecycle_new(velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto),
                                     std::chrono::minutes(1), clock);
  // No failure callback is given, since no identity error is expected here.
  auto first = transcribe_standalone(*lifecycle, "parakeet-tdt-0.6b-v3-int8-prs",
                                     velto_asr::testing::noise_clip(8000, 16000, 8000), {});
  ASSERT_TRUE(first) << velto_asr::asr_engine_error_fmt(first.error());
  EXPECT_EQ(first->transcript.text, "hello, world from velto.");
  auto descriptor = resident_descriptor(*lifecycle);
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->name, "murrow-tdt");
  EXPECT_TRUE(descriptor->is_batch);
  EXPECT_EQ(descriptor->placement.device_label, "auto");

  // The streaming model replaces it.
  auto prewarm = ensure_loaded(*lifecycle, "nemotron-speech-streaming-en-0.6b", 0);
  // Nothing here has claimed residency, so generation 0 is still the current one and the prewarm
  // is not superseded.
  ASSERT_TRUE(prewarm && *prewarm) << velto_asr::asr_engine_error_fmt(prewarm.error());
  EXPECT_EQ((*prewarm)->descriptor.name, "nemotron-streaming");
  EXPECT_FALSE((*prewarm)->descriptor.is_batch);

  // The manual clock has not moved since the prewarm, so exactly one minute has now passed. With a
  // limit of one minute the unload must happen, which shows that the limit itself already counts
  // as idle.
  clock.advance(std::chrono::minutes(1));
  auto report = unload_if_idle(*lifecycle, clock.monotonic(), std::chrono::minutes(1));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->model_id, "nemotron-speech-streaming-en-0.6b");
  // After the unload the slot is empty, and asking for a description does not load anything.
  EXPECT_FALSE(resident_descriptor(*lifecycle));
}

}  // namespace
}  // namespace velto_core::asr
