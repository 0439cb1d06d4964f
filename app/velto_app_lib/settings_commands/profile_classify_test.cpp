/*
 * Checks the classification in layers: first the pure rules for reason, class and verdicts, then
 * classify_machine against a real file in a temporary directory, then the record's parser. The
 * file test is one long sequence in which a counting probe shows when the stored answer was used.
 * Its steps build on each other through the shared record, inputs and answer, so their order
 * matters.
 */
#include "velto_app_lib/settings_commands/profile_classify.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"

namespace velto_app_lib::settings_commands {

namespace {

namespace fs = std::filesystem;
using velto_core::config::LocalCleanupSize;
using velto_core::llm::local_runtime::LocalBackend;
using velto_core::trace::LocalProfileLevel;

// Leaves the device memory at its default; the rules tested here turn on the backend, the facts
// and the verdicts.
BackendProbe probe(LocalBackend backend, std::optional<std::string> device = std::nullopt) {
  BackendProbe p;
  p.backend = backend;
  p.device = std::move(device);
  return p;
}

// Apple silicon is always off here, and the default 16 GB lies above the 8 GB limit, so a case
// reaches the low class only by passing its own memory size.
MachineFacts facts(std::vector<records::GpuAdapter> adapters, std::optional<std::uint32_t> ram = 16) {
  return MachineFacts{false, std::move(adapters), std::string("Test CPU"), ram};
}

TEST(LocalProfileClassify, ReasonsAndClassesFromTheFacts) {
  struct Case {
    LocalBackend backend;
    MachineFacts facts;
    ProfileReason reason;
  };
  // The cases sit on both sides of each limit: 8 and 9 GB of memory, 3840 and 3839 MiB on the
  // card. The last adapter has plenty of memory but is software, so it must not count as a
  // separate GPU.
  const Case cases[] = {
      {LocalBackend::Cpu, facts({}, 8), ProfileReason::Cpu8gbOrLess},
      {LocalBackend::Cpu, facts({}, 9), ProfileReason::Cpu},
      {LocalBackend::Cpu, facts({}, std::nullopt), ProfileReason::Cpu},
      {LocalBackend::Vulkan, facts({{"Card", 3840, false}}), ProfileReason::SeparateGpu},
      {LocalBackend::Vulkan, facts({{"Card", 3839, false}}), ProfileReason::NoSeparateGpu},
      {LocalBackend::Vulkan, facts({{"llvmpipe", 16384, true}}), ProfileReason::NoSeparateGpu},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_reason(probe(c.backend), c.facts), c.reason) << profile_reason_text(c.reason);
  EXPECT_EQ(class_of(ProfileReason::Cpu8gbOrLess), LocalProfileLevel::Low);
  EXPECT_EQ(class_of(ProfileReason::NoSeparateGpu), LocalProfileLevel::Base);
  EXPECT_EQ(class_of(ProfileReason::SeparateGpu), LocalProfileLevel::Gpu);
  EXPECT_EQ(adapters_summary({}), "none");
  // The unnamed adapter shows that a missing name and zero memory are still printed, and that the
  // software mark belongs to its own entry only.
  EXPECT_EQ(adapters_summary({{std::nullopt, 0, true}, {"Card", 8192, false}}), "unnamed 0 MiB software; Card 8192 MiB");
}

TEST(LocalProfileClassify, VerdictsMoveTheLevelAndSize) {
  const auto vk = probe(LocalBackend::Vulkan, "Card");
  // Both keys are formed without naming a runtime, and the calls in the loop below leave it out
  // too, so verdict and lookup meet on the default build.
  const auto base_key = velto_core::llm::local_runtime::speed_check_key(
      velto_core::llm::profile_model_table(LocalProfileLevel::Base).small, vk);
  const auto large_key = velto_core::llm::local_runtime::speed_check_key(
      *velto_core::llm::profile_model_table(LocalProfileLevel::Gpu).large, vk);
  // Fills only the verdict list of the store.
  auto with = [](std::vector<StoredVerdict> v) { return SpeedCheckStore{std::move(v), std::nullopt, {}}; };
  struct Case {
    LocalProfileLevel cls;
    SpeedCheckStore verdicts;
    LocalProfileLevel level;
    LocalCleanupSize size;
  };
  // In the first case a MoveUp verdict is present and must be ignored for Low. In the fourth it
  // lifts Base to Gpu, and as nothing is stored under the large model's key, the size becomes
  // Large. Meets gives the same result as no verdict at all.
  const Case cases[] = {
      {LocalProfileLevel::Low, with({{base_key, SpeedVerdict::MoveUp}}), LocalProfileLevel::Low, LocalCleanupSize::Small},
      {LocalProfileLevel::Base, with({}), LocalProfileLevel::Base, LocalCleanupSize::Small},
      {LocalProfileLevel::Base, with({{base_key, SpeedVerdict::Stays}}), LocalProfileLevel::Base, LocalCleanupSize::Small},
      {LocalProfileLevel::Base, with({{base_key, SpeedVerdict::MoveUp}}), LocalProfileLevel::Gpu, LocalCleanupSize::Large},
      {LocalProfileLevel::Gpu, with({}), LocalProfileLevel::Gpu, LocalCleanupSize::Large},
      {LocalProfileLevel::Gpu, with({{large_key, SpeedVerdict::Meets}}), LocalProfileLevel::Gpu, LocalCleanupSize::Large},
      {LocalProfileLevel::Gpu, with({{large_key, SpeedVerdict::CleanupToSmall}}), LocalProfileLevel::Gpu,
       LocalCleanupSize::Small},
  };
  for (const auto& c : cases) {
    const auto d = decide_profile(c.cls, vk, c.verdicts);
    EXPECT_EQ(d.level, c.level);
    EXPECT_EQ(d.default_size, c.size);
  }
  // A verdict measured on another build of the server does not count for this one.
  EXPECT_EQ(decide_profile(LocalProfileLevel::Base, vk, with({{base_key, SpeedVerdict::MoveUp}}), "b7002").level,
            LocalProfileLevel::Base);
}

TEST(LocalProfileClassify, TheStoredProbeIsReusedForTheSameMachineAndRuntime) {
  velto_base::testing::TempDir dir;
  const fs::path record = dir.path() / std::string(kMachineRecordFile);
  int probes = 0;
  BackendProbe answer = probe(LocalBackend::Vulkan, "Card");
  // The lambda captures by reference, so each call raises the counter and returns whatever answer
  // holds at that moment, including the CPU answer set further down. Adapter A, hardware with 8192
  // MiB, makes the first result Gpu.
  ClassifyInputs in{record, facts({{"A", 8192, false}, {"B", 512, true}}), [&]() -> std::optional<BackendProbe> {
                      ++probes;
                      return answer;
                    }};
  auto first = classify_machine(in);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source, ProbeSource::Probed);
  EXPECT_EQ(first->profile.level, LocalProfileLevel::Gpu);
  ASSERT_TRUE(read_machine_record(record));
  EXPECT_EQ(read_machine_record(record)->runtime, "b11382");

  // The same adapters listed the other way round: the stored probe, no new one, no rewrite.
  const auto written = fs::last_write_time(record);
  // Only the inputs are swapped; the file keeps the first order, so the match depends on the
  // sorting in comparable_machine_facts.
  std::swap(in.facts.adapters[0], in.facts.adapters[1]);
  auto second = classify_machine(in);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->source, ProbeSource::Stored);
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(fs::last_write_time(record), written);

  // Another runtime tag: a fresh probe, and the file is rewritten.
  auto stale = *read_machine_record(record);
  // The tag is changed in the file while the inputs keep theirs. The facts still match, so the
  // second probe can come only from the runtime comparison.
  stale.runtime = "b10000";
  std::ofstream(record, std::ios::trunc) << write_machine_record(stale);
  ASSERT_TRUE(classify_machine(in));
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(read_machine_record(record)->runtime, "b11382");

  // The user's own server replaced by another build (as its own answer names it): probed again,
  // and the profile and the record carry that build, which the verdicts' keys are formed with.
  in.runtime = "b7002";
  auto replaced = classify_machine(in);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(probes, 3);
  EXPECT_EQ(replaced->profile.runtime, "b7002");
  EXPECT_EQ(read_machine_record(record)->runtime, "b7002");

  // A CPU answer beside a hardware adapter is not kept; the next start probes again.
  fs::remove(record);
  // Adapter A is still among the facts and is hardware, which makes the CPU answer doubtful. The
  // record was removed first so that its absence afterwards shows that nothing was written.
  answer = probe(LocalBackend::Cpu);
  auto unsaved = classify_machine(in);
  ASSERT_TRUE(unsaved);
  EXPECT_EQ(unsaved->source, ProbeSource::Unsaved);
  EXPECT_FALSE(fs::exists(record));

  // No runtime: no profile.
  in.probe = [] { return std::optional<BackendProbe>(); };
  EXPECT_FALSE(classify_machine(in));
}

TEST(LocalProfileClassify, UnusableRecordsReadAsAbsent) {
  const std::string good =
      R"({"facts":{"apple_silicon":false,"adapters":[{"name":null,"dedicated_mib":0,"software":true}],"chip":null,"ram_gb":8},)"
      R"("probe":{"backend":"cpu","device":null,"device_total_mib":null},"runtime":"b11382"})";
  ASSERT_TRUE(read_machine_record_text(good));
  // Compares the exact text, so the order of the keys and the written nulls are part of the
  // format. A change to either fails here.
  EXPECT_EQ(write_machine_record(*read_machine_record_text(good)), good);
  // The cases are text that is not JSON, a JSON value that is not an object, a good record with a
  // trailing character, one without a probe, one with the backend "tpu" and one with the runtime
  // given twice.
  for (const std::string& bad : {std::string("not json"), std::string("[]"), good + "x",
                                std::string(R"({"facts":{"apple_silicon":false,"adapters":[]},"runtime":"b11382"})"),
                                std::string(R"({"facts":{"apple_silicon":false,"adapters":[]},"probe":{"backend":"tpu"},"runtime":"b"})"),
                                std::string(R"({"runtime":"a","runtime":"b","facts":{"apple_silicon":false,"adapters":[]},"probe":{"backend":"cpu"}})")}) {
    EXPECT_FALSE(read_machine_record_text(bad)) << bad;
  }
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
