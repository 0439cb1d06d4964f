/*
 * Checks how machine facts become a MachineInfo, mostly with a fake process source behind a
 * sampler. The fake is filled before the sampler is built on it, and its call counters then show
 * how often the sampler asked. The last test uses the real Linux source instead.
 */
#include "velto_core/trace/machine_probe.hpp"

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "velto_core/sysinfo/sysinfo.hpp"
#include "velto_platform/process/fake_process_info.hpp"
#include "velto_platform/process/linux_process_info.hpp"

namespace velto_core::trace {
namespace {

using velto_platform::process::FakeProcessInfo;

TEST(MachineInfo, CopiesTheFactsReadOncePerSampler) {
  auto fake = std::make_shared<FakeProcessInfo>();
  fake->set_machine({{"  AMD Ryzen 7 7840U  ", "AMD Ryzen 7 7840U"}, 17179869183, "Debian GNU/Linux 12 (bookworm)"});
  // The software renderer stands first on purpose: it is the one expected in the record.
  fake->set_gpu_devices({{"llvmpipe (LLVM 15.0.6, 256 bits)", 0, true}, {"AMD Radeon 780M", 512u << 20, false}});
  sysinfo::Sampler sampler(fake);

  MachineInfo first;
  // Two threads ask at once, so the single read is also checked under a race; `first` may only be
  // looked at after the join.
  std::thread other([&] { first = machine_info(kOsName, sampler); });
  const auto second = machine_info(kOsName, sampler);
  other.join();
  EXPECT_EQ(first, second);
  // 17179869183 bytes is one byte short of 16 GiB, and the result is rounded down to 15.
  EXPECT_EQ(second, (MachineInfo{"linux", "AMD Ryzen 7 7840U", 15, "llvmpipe (LLVM 15.0.6, 256 bits)",
                                 "Debian GNU/Linux 12 (bookworm)"}));
  EXPECT_EQ(fake->machine_calls(), 1u);
  EXPECT_EQ(fake->gpu_calls(), 1u);
  EXPECT_EQ(clone_machine_info(second), second);
}

TEST(MachineInfo, LeavesOutWhatCannotBeHad) {
  auto fake = std::make_shared<FakeProcessInfo>();
  // A blank chip name and zero bytes of memory count as unknown, just like the absent system
  // version.
  fake->set_machine({{"   "}, 0, std::nullopt});
  sysinfo::Sampler sampler(fake);
  EXPECT_EQ(machine_info("linux", sampler), MachineInfo{"linux"});
}

TEST(MachineInfo, TheSystemFactsNameThisMachine) {
  sysinfo::Sampler sampler(velto_platform::process::linux_process_info());
  const auto info = machine_info(kOsName, sampler);
  EXPECT_EQ(info.os, "linux");
  EXPECT_TRUE(info.os_version.has_value());
}

}  // namespace
}  // namespace velto_core::trace
