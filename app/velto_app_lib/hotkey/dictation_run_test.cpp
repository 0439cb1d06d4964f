// The program's dictation run over fakes at its edges: a voice detector that hears loudness, an
// engine that reads words out of the audio's levels, the fake clipboard and keyboard, a store in
// memory and an observer that records what the run told the overlay and the user.
#include <gtest/gtest.h>

#include "velto_app_lib/hotkey/dictation_test_support.hpp"
#include "velto_app_lib/hotkey/testing/run_rig.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_core/hotkey/live_failure.hpp"
#include "velto_core/segmentation/test_support.hpp"

namespace velto_app_lib::hotkey {
namespace {

namespace seg = velto_core::segmentation::testing;
using testing::wait_for;

constexpr std::string_view kModel = "word-model";

testing::RunRigOptions word_options() {
  testing::RunRigOptions o;
  o.loader = std::make_shared<const std::function<std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError>(std::string_view)>>(
      [](std::string_view id) -> std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError> {
        return std::make_unique<seg::WordEngine>(std::string(id), std::map<int, std::string>{{20, "hello"}, {30, "world"}},
                                                 std::make_shared<int>(0));
      });
  o.vad = []() -> std::expected<std::unique_ptr<velto_core::segmentation::VadEngine>, std::string> {
    return std::make_unique<seg::LoudnessVad>();
  };
  return o;
}

std::vector<std::string> notice_ids(const testing::RecordingRunObserver& o) {
  std::vector<std::string> out;
  for (const auto& n : o.notices()) out.push_back(n.id);
  return out;
}

struct RunOverFakes : ::testing::Test {
  testing::RunRig rig{word_options()};
};

TEST_F(RunOverFakes, AnExceptionThatEscapesAStepEndsAsAFailedDictation) {
  velto_base::logging::CaptureSink logs;
  // Without a consumer recognition fails, and the failure notice is the first one the run posts.
  rig.observer->throw_at_next_notice = true;
  testing::Capture none;
  none.slot = std::make_shared<velto_core::hotkey::LiveFailureSlot>();
  auto run = rig.run(rig.input("escape-1", std::string(kModel), std::move(none)));

  EXPECT_EQ(run.finished.trace.outcome, velto_core::trace::DictationOutcome::Failed);
  ASSERT_TRUE(run.finished.trace.failure);
  EXPECT_EQ(run.finished.trace.failure->error, "the dictation run failed unexpectedly: the notice service is broken");
  EXPECT_TRUE(logs.contains("the dictation run failed unexpectedly; it is recorded as a failed dictation"));
  EXPECT_EQ(notice_ids(*rig.observer), std::vector<std::string>{"dictation-failure"});
  EXPECT_EQ(rig.observer->stages(), std::vector<std::string>{"failed"});
  ASSERT_TRUE(wait_for([&] {
    auto stored = rig.services->trace_store->get("escape-1");
    return stored && *stored;
  }));
  EXPECT_EQ((*rig.services->trace_store->get("escape-1"))->trace.failure, run.finished.trace.failure);
}

}  // namespace
}  // namespace velto_app_lib::hotkey
