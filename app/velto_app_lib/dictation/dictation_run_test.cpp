// The program's dictation run over fakes at its edges: a voice detector that hears loudness, an
// engine that reads words out of the audio's levels, the fake clipboard and keyboard, a store in
// memory and an observer that records what the run told the overlay and the user.
#include <gtest/gtest.h>

#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/dictation/testing/run_rig.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/dictation/live_failure.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_core/segmentation/segmentation_test_support.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"
#include "velto_platform/process/fake_process_info.hpp"

#include <unistd.h>

namespace velto_app_lib::dictation {
namespace {

namespace seg = velto_core::segmentation::testing;
using testing::wait_for;

constexpr std::string_view kModel = "word-model";

// `load` runs while the engine loads.
testing::RunRigOptions word_options(std::function<void()> load = {}) {
  testing::RunRigOptions o;
  o.loader = std::make_shared<const std::function<std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError>(std::string_view)>>(
      [load](std::string_view id) -> std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError> {
        if (load) load();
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
  none.slot = std::make_shared<velto_core::dictation::LiveFailureSlot>();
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

// Each trace carries the machine's facts and the process's memory peak; the engine's load time is
// carried by the first trace after the load.
TEST(RunOnAMachine, TracesCarryTheMachineTheMemoryPeakAndTheLoadTime) {
  velto_base::clock::ManualClock clock;
  auto info = std::make_shared<velto_platform::process::FakeProcessInfo>();
  info->set_machine({{"  Test CPU  ", "Test CPU"}, 16ull << 30, std::string("Debian 12")});
  info->set_usage(static_cast<std::uint32_t>(::getpid()), velto_platform::process::ProcessUsage{300ull << 20, 10, 1});
  auto options = word_options([&clock] { clock.advance(std::chrono::milliseconds(1500)); });
  options.sampler = std::make_shared<velto_core::sysinfo::Sampler>(info);
  options.clock = &clock;
  testing::RunRig rig(std::move(options));

  const auto audio = seg::cat({seg::tone(300, 0), seg::tone(600, 20), seg::tone(300, 0)});
  std::vector<velto_core::trace::DictationTrace> traces;
  for (const char* id : {"machine-1", "machine-2"}) {
    auto capture = rig.capture(std::string(kModel), audio);
    ASSERT_TRUE(capture) << capture.error();
    capture->end();
    auto run = rig.run(rig.input(id, std::string(kModel), std::move(*capture)));
    ASSERT_FALSE(run.finished.delivered_text.empty()) << (run.finished.trace.failure ? run.finished.trace.failure->error : "");
    traces.push_back(run.finished.trace);
  }
  const auto& first = traces[0];
  EXPECT_EQ(first.machine.chip, "Test CPU");
  EXPECT_EQ(first.machine.ram_gb, 16u);
  EXPECT_EQ(first.machine.os_version, "Debian 12");
  ASSERT_TRUE(first.process_rss_peak_mb);
  EXPECT_GE(*first.process_rss_peak_mb, 300u);
  ASSERT_TRUE(first.asr_placement);
  EXPECT_EQ(first.asr_placement->load_ms, 1500u);
  ASSERT_TRUE(traces[1].asr_placement);
  EXPECT_EQ(traces[1].asr_placement->load_ms, 0u) << "the load was reported once";
  EXPECT_EQ(traces[1].machine, first.machine);
}

}  // namespace
}  // namespace velto_app_lib::dictation
