/*
 * Checks the samplers and the descendant filter against a fake process source, then once against
 * the running system. The fake is changed between calls to show which results follow the source
 * and which are kept from the first read. Its call counters show that facts and adapters cost one
 * read each.
 */
#include "velto_core/sysinfo/sysinfo.hpp"

#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "velto_core/sysinfo/process_probe.hpp"
#include "velto_platform/process/fake_process_info.hpp"
#include "velto_platform/process/linux_process_info.hpp"

namespace velto_core::sysinfo {
namespace {

namespace proc = velto_platform::process;

// GoogleTest builds a new fixture for each test, so the stored readings and once flags start out
// unset. The fake must be declared before the sampler, because members are initialised in that
// order and the sampler is built from it.
class SamplerTest : public ::testing::Test {
 protected:
  std::shared_ptr<proc::FakeProcessInfo> fake_ = std::make_shared<proc::FakeProcessInfo>();
  Sampler sampler_{fake_};
};

TEST_F(SamplerTest, SamplesOneProcess) {
  struct Case {
    const char* what;
    std::optional<proc::ProcessUsage> usage;
    std::optional<ProcessSample> expected;
  };
  // 1'572'864 bytes shifted by 20 give 1. One byte under a MiB gives 0 and is still a sample,
  // since only a reading of 0 bytes counts as absent.
  const Case cases[] = {
      {"no such process", std::nullopt, std::nullopt},
      {"memory reads 0", proc::ProcessUsage{0, 500}, std::nullopt},
      {"1.5 MiB rounds down", proc::ProcessUsage{1'572'864, 1234}, ProcessSample{1, 1234}},
      {"just below 1 MiB", proc::ProcessUsage{1'048'575, 0}, ProcessSample{0, 0}},
  };
  std::uint32_t pid = 500;
  for (const auto& c : cases) {
    // A new id per case, so that no stored reading from an earlier case is compared.
    fake_->set_usage(++pid, c.usage);
    EXPECT_EQ(sampler_.sample_process_resources(pid), c.expected) << c.what;
  }
}

TEST_F(SamplerTest, AnEndedOrReusedProcessIsForgotten) {
  fake_->set_usage(700, proc::ProcessUsage{300u << 20, 90, 5000});
  ASSERT_EQ(sampler_.sample_process_resources(700), (ProcessSample{300, 90}));
  fake_->set_usage(700, std::nullopt);
  EXPECT_EQ(sampler_.sample_process_resources(700), std::nullopt);
  // Another process got the id: the changeover is no sample of either, then the new one.
  fake_->set_usage(701, proc::ProcessUsage{200u << 20, 4000, 6000});
  // This sample stores start time 6000. Without it the reading at 9000 would be a first one and
  // would give a sample at once.
  ASSERT_EQ(sampler_.sample_process_resources(701), (ProcessSample{200, 4000}));
  fake_->set_usage(701, proc::ProcessUsage{10u << 20, 3, 9000});
  // Two equal calls differ here: the first finds 6000 stored, replaces it with 9000 and gives
  // nothing, the second finds 9000 and gives the figures.
  EXPECT_EQ(sampler_.sample_process_resources(701), std::nullopt);
  EXPECT_EQ(sampler_.sample_process_resources(701), (ProcessSample{10, 3}));
}

TEST_F(SamplerTest, WebviewSamplesTakeOnlyThisProgramsDescendants) {
  fake_->set_current_pid(1000);
  fake_->set_processes({
      {1, std::nullopt, "systemd"},
      {1000, 1u, "velto_app"},
      {1001, 1000u, "WebKitWebProcess"},      // child
      {1002, 1000u, "webkitnetworkprocess"},  // other letter case
      {1003, 1000u, "launcher"},
      {1004, 1003u, "WebKitGPUProcess"},      // grandchild
      {1005, 1u, "WebKitWebProcess"},         // another program's
      {1006, 1000u, "WebKitWebProcess"},      // ended since the listing
      {1007, 1000u, "WebKitWebProcessX"},
  });
  // CPU time equals the id, so a figure paired with the wrong process would show. 1003, 1005 and
  // 1007 have usage, so only the filter can leave them out; 1006 has none and drops out when its
  // usage is read.
  for (std::uint32_t pid : {1001u, 1002u, 1003u, 1004u, 1005u, 1007u}) fake_->set_usage(pid, proc::ProcessUsage{1 << 20, pid});
  auto samples = sampler_.webview_cpu_samples();
  // Sorted so that the check does not depend on the listing's order.
  std::sort(samples.begin(), samples.end());
  EXPECT_EQ(samples, (std::vector<WebviewCpuSample>{{1001, 1001}, {1002, 1002}, {1004, 1004}}));

  fake_->set_processes({{1, std::nullopt, "systemd"}, {1000, 1u, "velto_app"}});
  EXPECT_TRUE(sampler_.webview_cpu_samples().empty());
}

TEST(NamedDescendantPids, WalksAtMost32Generations) {
  // A chain 100 <- 101 <- ... where process 100 + n is n generations below 100.
  std::vector<proc::ProcessEntry> list;
  ParentTable parents{{100, std::nullopt}};
  // Of the chain only 132 and 133 carry the name. 132 reaches 100 on its 32nd step and 133 would
  // need a 33rd, so a result of just 132 pins the limit from both sides.
  for (std::uint32_t n = 1; n <= 40; ++n) {
    list.push_back({100 + n, 99 + n, n == 32 || n == 33 ? "WebKitWebProcess" : "sh"});
    parents[100 + n] = 99 + n;
  }
  // Its name matches, so it is the comparison of ids that keeps it out.
  list.push_back({100, std::nullopt, "WebKitWebProcess"});  // the ancestor itself
  // The table has no entry for 300 either, so its walk ends at the first lookup.
  list.push_back({300, 299u, "WebKitWebProcess"});         // parent not in the table
  const std::string_view names[] = {"WEBKITWEBPROCESS"};
  EXPECT_EQ(named_descendant_pids(list, names, parents, 100), (std::vector<std::uint32_t>{132}));
  EXPECT_TRUE(named_descendant_pids(list, names, {}, 100).empty());
  const std::string_view nothing[] = {"Ünknown"};
  EXPECT_TRUE(named_descendant_pids(list, nothing, parents, 100).empty());
}

TEST(CpuLabel, NamesTheChipAndItsThreads) {
  struct Case {
    std::optional<std::string> chip;
    unsigned cpus;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"  AMD Ryzen 7 5800X  ", 8, "AMD Ryzen 7 5800X \u00b7 8 threads"},
      {"AMD Ryzen 7 5800X", 1, "AMD Ryzen 7 5800X \u00b7 1 thread"},
      {"AMD Ryzen 7 5800X", 0, "AMD Ryzen 7 5800X"},
      {"   ", 8, std::nullopt},
      {std::nullopt, 8, std::nullopt},
  };
  for (const auto& c : cases) {
    SystemFacts f;
    f.chip = c.chip;
    f.logical_cpus = c.cpus;
    EXPECT_EQ(cpu_label_for(f), c.label) << c.chip.value_or("(none)") << " " << c.cpus;
  }
}

TEST_F(SamplerTest, SystemFactsAreReadOnce) {
  // One name per logical processor: the three blank ones add to the count but not to the chip.
  fake_->set_machine({{"  Intel(R) Xeon(R) CPU  ", "", "", ""}, 17'072'495'001ull, "Debian GNU/Linux 12 (bookworm)"});
  const auto& f = sampler_.system_facts();
  EXPECT_EQ(f.chip, "Intel(R) Xeon(R) CPU");
  EXPECT_EQ(f.logical_cpus, 4u);
  EXPECT_EQ(f.ram_gb, 15u);  // 15.9 GiB
  EXPECT_EQ(f.os_version, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(sampler_.cpu_label(), "Intel(R) Xeon(R) CPU \u00b7 4 threads");
  // A second read would now find no processors and no memory. The count of 1 below covers the
  // calls to system_facts and to cpu_label together.
  fake_->set_machine({});
  EXPECT_EQ(sampler_.system_facts(), f);
  EXPECT_EQ(fake_->machine_calls(), 1u);

  struct Case {
    proc::MachineSnapshot machine;
    SystemFacts facts;
  };
  // An empty snapshot leaves every optional absent. One blank name gives a count of 1 without a
  // chip, and 512 MiB gives 0 GiB, which is present.
  const Case cases[] = {
      {{{}, 0, std::nullopt}, {std::nullopt, std::nullopt, std::nullopt, 0}},
      {{{""}, 512ull << 20, "x"}, {std::nullopt, "x", 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(system_facts_from(c.machine), c.facts);
}

TEST_F(SamplerTest, AdaptersAreListedOnceAndCappedAt16) {
  // Seventeen devices, one more than the cap. 17'163'091'968 bytes are exactly 16368 MiB.
  std::vector<proc::GpuDevice> devices;
  devices.push_back({"  AMD [1002:73bf] (amdgpu) ", 17'163'091'968ull, false});
  devices.push_back({"simpledrm", 0, true});
  // The explicit length keeps the bytes after the NUL. Cutting there leaves two blanks, which trim
  // to no name, and 1'572'864 bytes round down to 1 MiB.
  devices.push_back({std::string("  \0ignored", 10), 1'572'864, false});
  while (devices.size() < 17) devices.push_back({"Intel", 0, false});
  fake_->set_gpu_devices(devices);
  auto adapters = sampler_.gpu_adapters_snapshot();
  ASSERT_EQ(adapters.size(), 16u);
  EXPECT_EQ(adapters[0], (GpuAdapter{"AMD [1002:73bf] (amdgpu)", 16368, false}));
  EXPECT_EQ(adapters[1], (GpuAdapter{"simpledrm", 0, true}));
  EXPECT_EQ(adapters[2], (GpuAdapter{std::nullopt, 1, false}));
  fake_->set_gpu_devices({});
  EXPECT_EQ(sampler_.gpu_adapters_snapshot().size(), 16u);
  EXPECT_EQ(fake_->gpu_calls(), 1u);
}

// Runs on the real system, so it checks bounds and presence instead of exact figures. The web view
// list is empty because this test starts no such process.
TEST(SystemSampler, SamplesThisProcessAndMachine) {
  Sampler sampler(proc::linux_process_info());
  SystemProcessProbe probe(sampler);
  auto self = probe.sample_self();
  ASSERT_TRUE(self.has_value());
  EXPECT_GT(self->rss_mb, 0u);
  // The same process as the sample before, with the same start time, so the second reading is not
  // taken for a reused id.
  EXPECT_EQ(probe.sample_pid(static_cast<std::uint32_t>(::getpid())).has_value(), true);
  EXPECT_TRUE(probe.webview_cpu_samples().empty());
  EXPECT_GT(sampler.system_facts().logical_cpus, 0u);
  EXPECT_LE(sampler.gpu_adapters_snapshot().size(), kMaxGpuAdapters);
}

}  // namespace
}  // namespace velto_core::sysinfo
