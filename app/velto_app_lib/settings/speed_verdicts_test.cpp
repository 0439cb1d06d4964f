// The speed verdicts across launches, the verdict rule, and that one slow or cold run never
// demotes the machine for good.
#include "velto_app_lib/settings/speed_verdicts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::settings {
namespace {

namespace fs = std::filesystem;
using velto_core::llm::local_runtime::LocalBackend;
using Level = velto_core::trace::LocalProfileLevel;

// Fixes the prompt, backend and runtime, so keys made here differ only by model and device.
SpeedCheckKey key(std::string model, std::optional<std::string> device = std::nullopt) {
  return {std::move(model), "cleanup/v4", LocalBackend::Vulkan, std::move(device), "b11382"};
}

// Gives each test its own directory and file path, so no verdicts carry over from one test to the
// next. path_ is built from dir_, which must therefore be declared first.
class SpeedVerdictsTest : public ::testing::Test {
 protected:
  // Reads the file raw, without the parser, so that a test can compare the exact text written.
  std::string file_text() {
    std::stringstream ss;
    ss << std::ifstream(path_).rdbuf();
    return ss.str();
  }
  velto_base::testing::TempDir dir_;
  fs::path path_ = dir_.path() / "local-speed-check.json";
};

TEST_F(SpeedVerdictsTest, TheFileKeepsTheNewestEightInItsExactForm) {
  auto store = load_speed_check_store(path_);
  // Nine stores for eight places: m0 drops out here, and the Radeon entry below pushes out m1.
  for (int i = 0; i < 9; ++i) {
    store_speed_verdict(store, {key(fmt::format("m{}", i)), SpeedVerdict::Stays, std::nullopt, std::nullopt});
  }
  store_speed_verdict(store, {key("m3", "Radeon"), SpeedVerdict::Meets, 900, 3100});
  // Seven entries are left once the old m2 is removed, so adding it back drops nothing and m3
  // becomes the oldest.
  store_speed_verdict(store, {key("m2"), SpeedVerdict::MoveUp, 400, 1200});  // replaces m2, moves it last
  // Loads from disk rather than using the store in hand, so the checks below cover writing and
  // reading together.
  const auto again = load_speed_check_store(path_);
  ASSERT_EQ(again.entries.size(), 8u);
  EXPECT_EQ(again.entries.front().key.model, "m3");
  EXPECT_EQ(again.entries.back().key.model, "m2");
  EXPECT_EQ(find_speed_verdict(again, key("m3")), SpeedVerdict::Stays);  // device absent vs present differ
  EXPECT_EQ(find_speed_verdict(again, key("m3", "Radeon")), SpeedVerdict::Meets);
  EXPECT_EQ(find_speed_verdict(again, key("m1")), std::nullopt);
  const std::string text = file_text();
  // Pins the key names, their order and the explicit null, since a file written by one launch must
  // be readable by the next.
  EXPECT_TRUE(text.ends_with(
            R"({"key":{"model":"m3","prompt":"cleanup/v4","backend":"vulkan","device":"Radeon","runtime":"b11382"},)"
            R"("verdict":"meets","short_ms":900,"long_ms":3100},{"key":{"model":"m2","prompt":"cleanup/v4",)"
            R"("backend":"vulkan","device":null,"runtime":"b11382"},"verdict":"move_up","short_ms":400,"long_ms":1200}])"))
      << text;
  EXPECT_NE(text.find(R"("short_ms":null,"long_ms":null)"), std::string::npos);
  for (const auto& e : fs::directory_iterator(dir_.path())) EXPECT_EQ(e.path(), path_);  // no temporary left
}

TEST_F(SpeedVerdictsTest, UnusableFilesReadAsEmpty) {
  const std::string one =
      R"({"key":{"model":"m","prompt":"cleanup/v4","backend":"cpu","device":null,"runtime":"b11382"},)"
      R"("verdict":"stays","short_ms":null,"long_ms":null})";
  // Eleven copies of one entry show that loading cuts to eight without merging equal keys, and the
  // trailing whitespace shows that blanks after the array are allowed while the x of the first
  // case is not.
  std::string eleven = "[";
  for (int i = 0; i < 11; ++i) eleven += (i ? "," : "") + one;
  eleven += "]\r\n\t ";
  struct Case {
    std::string text;
    std::size_t entries;
  };
  // One bad element empties the whole list: the number 1 after a good entry gives 0 entries, not
  // 1.
  const Case cases[] = {
      {"[" + one + "] x", 0},
      {"{}", 0},
      {"[" + one + ",1]", 0},
      {R"([{"key":{"model":"m"},"verdict":"stays","short_ms":null,"long_ms":null}])", 0},
      {"[" + one + "]", 1},
      {eleven, 8},
  };
  for (const auto& c : cases) {
    std::ofstream(path_, std::ios::trunc) << c.text;
    EXPECT_EQ(load_speed_check_store(path_).entries.size(), c.entries) << c.text;
  }
  std::ofstream(path_, std::ios::trunc) << "not json";
  auto store = load_speed_check_store(path_);
  // The unparsable text gave an empty store that still has its path, so this write replaces it
  // with one valid entry.
  store_speed_verdict(store, {key("m"), SpeedVerdict::Stays, 1, 2});
  EXPECT_EQ(load_speed_check_store(path_).entries.size(), 1u);
  EXPECT_TRUE(load_speed_check_store(std::nullopt).entries.empty());
}

TEST_F(SpeedVerdictsTest, AFailedWriteKeepsTheVerdictInMemory) {
  velto_base::logging::CaptureSink sink;
  // The parent directory does not exist, so the write fails while the load simply finds nothing.
  auto store = load_speed_check_store(dir_.path() / "missing" / "local-speed-check.json");
  store_speed_verdict(store, {key("m"), SpeedVerdict::Meets, 1, 2});
  EXPECT_EQ(find_speed_verdict(store, key("m")), SpeedVerdict::Meets);
  EXPECT_TRUE(sink.contains("the speed check verdict was not saved"));
}

TEST(SpeedVerdictRule, TimingsToVerdicts) {
  struct Case {
    bool large;
    Level level;
    std::optional<std::uint64_t> short_ms, long_ms;
    SpeedVerdict want;
  };
  // Probes both sides of the limits: 1200 and 3500 pass for a large model and one millisecond more
  // on either fails. For a small one 500 scales by 2.3 to 1150 and 1500 to 3450, within both
  // targets, while 522 scales to 1200.6. The last two rows are fast enough but sit at levels other
  // than Base.
  const Case cases[] = {
      {true, Level::Base, 1200, 3500, SpeedVerdict::Meets},
      {true, Level::Gpu, 1201, 3500, SpeedVerdict::CleanupToSmall},
      {true, Level::Gpu, 1200, 3501, SpeedVerdict::CleanupToSmall},
      {true, Level::Gpu, std::nullopt, std::nullopt, SpeedVerdict::CleanupToSmall},
      {false, Level::Base, 500, 1500, SpeedVerdict::MoveUp},
      {false, Level::Base, 522, 1500, SpeedVerdict::Stays},
      {false, Level::Base, 500, std::nullopt, SpeedVerdict::Stays},
      {false, Level::Gpu, 100, 100, SpeedVerdict::Stays},
      {false, Level::Low, 100, 100, SpeedVerdict::Stays},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speed_verdict_of({c.short_ms, c.long_ms}, {key("m"), c.large, c.level}), c.want)
        << c.large << " " << c.short_ms.value_or(0) << " " << c.long_ms.value_or(0);
  }
}

TEST(SpeedVerdictRule, SamplesToOutcome) {
  const SampleResult t100 = SampleTimed{100}, t200 = SampleTimed{200}, late = SampleTimedOut{};
  const SampleResult stop = SampleInterrupted{}, broke = SampleFailed{"ServerExited"};
  struct Case {
    SampleResult warm;
    std::optional<SampleResult> s, l;
    SpeedCheckOutcome want;
  };
  // In the third row the short sample ran out of time, which counts as measured with no figures;
  // in the fourth the short figure is kept although the long one is absent.
  const Case cases[] = {
      {t100, t100, t200, OutcomeMeasured{100, 200}},
      {late, std::nullopt, std::nullopt, OutcomeInterrupted{}},  // still loading, not slow
      {t100, late, std::nullopt, OutcomeMeasured{}},
      {t100, t100, late, OutcomeMeasured{100, std::nullopt}},
      {stop, std::nullopt, std::nullopt, OutcomeInterrupted{}},
      {t100, broke, std::nullopt, OutcomeFailed{"ServerExited"}},
      {t100, t100, stop, OutcomeInterrupted{}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(speed_check_outcome(cases[i].warm, cases[i].s, cases[i].l), cases[i].want) << i;
  }
}

TEST_F(SpeedVerdictsTest, ADemotionNeedsTwoSlowRuns) {
  velto_base::logging::CaptureSink sink;
  auto store = load_speed_check_store(path_);
  const SpeedCheckRun run{key("large"), true, Level::Gpu};
  // 3000 and 9000 ms miss both targets, so this first run only marks the key and the file stays
  // without it.
  EXPECT_EQ(record_speed_verdict(OutcomeMeasured{3000, 9000}, run, store), std::nullopt);
  EXPECT_EQ(find_speed_verdict(load_speed_check_store(path_), run.key), std::nullopt);
  EXPECT_FALSE(sink.contains("speed check recorded"));
  // Interruptions and failures between the two runs store nothing and forget nothing.
  EXPECT_EQ(record_speed_verdict(OutcomeInterrupted{}, run, store), std::nullopt);
  EXPECT_EQ(record_speed_verdict(OutcomeFailed{"ServerExited"}, run, store), std::nullopt);
  // The mark left by the first run is still there, so the second slow run decides.
  EXPECT_EQ(record_speed_verdict(OutcomeMeasured{3000, 9000}, run, store), SpeedVerdict::CleanupToSmall);
  EXPECT_EQ(find_speed_verdict(load_speed_check_store(path_), run.key), SpeedVerdict::CleanupToSmall);
  const auto recorded = sink.find("speed check recorded");
  ASSERT_EQ(recorded.size(), 1u);
  // The verdict is the last logged field and the backend the fifth, so a new or moved field in
  // that log call can shift these positions.
  EXPECT_EQ(recorded[0].fields.back().value, "cleanup_to_small");
  EXPECT_EQ(recorded[0].fields[4].value, "vulkan");

  // A slow run followed by a fast one: the fast one counts at once.
  const SpeedCheckRun other{key("large", "dGPU"), true, Level::Gpu};
  // The device differs from the earlier key, so the slow runs of that one do not count against
  // this one.
  EXPECT_EQ(record_speed_verdict(OutcomeMeasured{3000, 9000}, other, store), std::nullopt);
  EXPECT_EQ(record_speed_verdict(OutcomeMeasured{1000, 3000}, other, store), SpeedVerdict::Meets);
  // A small model's verdicts are stored at the first run.
  EXPECT_EQ(record_speed_verdict(OutcomeMeasured{900, 3000}, {key("small"), false, Level::Base}, store),
            SpeedVerdict::Stays);
}

}  // namespace
}  // namespace velto_app_lib::settings
