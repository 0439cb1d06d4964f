/*
 * Checks the backend against small made-up /proc, /sys and os-release trees, where the right
 * answer is known, and once against the real /proc with a live child. The tree tests write their
 * files first and then query, since the backend reads them at the time of the call. Clock ticks,
 * page size and kernel release still come from the running machine, so expected values are
 * computed from the same system calls.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velto_platform/process/linux_process_info.hpp"
#include "velto_base/testing/eventually.hpp"

extern char** environ;

namespace velto_platform::process {
namespace {

namespace fs = std::filesystem;

// Owns a temporary directory that stands in for the roots; it is removed with whatever it holds
// when the Tree goes.
class Tree {
 public:
  Tree() {
    std::string pattern = (fs::path(::testing::TempDir()) / "velto_proc_XXXXXX").string();
    // mkdtemp replaces the Xs in place, so it needs the string's own writable buffer.
    root_ = ::mkdtemp(pattern.data());
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Creates missing parent folders and replaces an existing file. The stream is a temporary, so
  // the text is flushed and the file closed before put returns.
  void put(const fs::path& rel, std::string_view text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  const fs::path& root() const { return root_; }
  LinuxRoots roots() const { return {root_ / "proc", root_ / "drm", root_ / "os-release"}; }

 private:
  fs::path root_;
};

// A stat line with the fields up to rss (24); utime 14, stime 15, start time 22 (100).
std::string stat_line(int pid, std::string_view comm, int ppid, int utime, int stime, int rss_pages) {
  // The pid also serves as process group and session, fields 5 and 6.
  return fmt::format("{} ({}) S {} {} {} 0 -1 4194560 100 0 0 0 {} {} 0 0 20 0 1 0 100 12345678 {} 18446744073709551615\n",
                     pid, comm, ppid, pid, pid, utime, stime, rss_pages);
}

TEST(LinuxProcessInfo, ReadsProcessesFromProc) {
  Tree t;
  t.put("proc/1/stat", stat_line(1, "systemd", 0, 5, 5, 100));
  // A command name with blanks and parentheses of its own.
  t.put("proc/42/stat", stat_line(42, "odd) (name", 1, 250, 50, 256));
  // Cut by the kernel to 15 bytes; the command line has the whole name.
  t.put("proc/77/stat", stat_line(77, "WebKitWebProces", 42, 1, 1, 10));
  // The explicit length, 40 bytes of path plus a null, "7" and a null, keeps the embedded nulls,
  // and the split literal keeps the 7 from being read as part of the octal escape.
  t.put("proc/77/cmdline", std::string_view("/usr/lib/webkit2gtk-4.1/WebKitWebProcess\0" "7\0", 43));
  t.put("proc/self-ish/stat", "not a process folder");
  t.put("proc/88/stat", "garbage");
  auto info = linux_process_info(t.roots());

  auto list = info->processes();
  // Only 1, 42 and 77 remain: one folder name is not a number, and the stat of pid 88 has no
  // parentheses.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].pid, 1u);
  EXPECT_FALSE(list[0].parent.has_value());
  EXPECT_EQ(list[1].name, "odd) (name");
  EXPECT_EQ(list[1].parent, 1u);
  EXPECT_EQ(list[2].name, "WebKitWebProcess");
  EXPECT_EQ(list[2].parent, 42u);

  auto u = info->usage(42);
  ASSERT_TRUE(u.has_value());
  // utime 250 plus stime 50 make 300 ticks; at 100 ticks per second that is 3000 ms.
  EXPECT_EQ(u->cpu_ms, 300u * 1000 / static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK)));
  EXPECT_EQ(u->rss_bytes, 256u * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(u->start_ticks, 100u);
  EXPECT_FALSE(info->usage(9999).has_value());
  EXPECT_FALSE(info->usage(88).has_value());
}

TEST(LinuxProcessInfo, ReadsProcessorsMemoryAndVersion) {
  Tree t;
  t.put("proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:   Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz  \n\n"
        "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz\n\n");
  t.put("proc/meminfo", "MemTotal:       16337212 kB\nMemFree:         1000 kB\n");
  t.put("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  auto m = linux_process_info(t.roots())->machine();
  ASSERT_EQ(m.cpu_names.size(), 2u);
  EXPECT_EQ(m.cpu_names[0], "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz");
  EXPECT_EQ(m.total_memory_bytes, 16337212ull * 1024);
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  // NAME and VERSION_ID win over PRETTY_NAME, so "(bookworm)" does not appear.
  EXPECT_EQ(m.os_version, fmt::format("Debian GNU/Linux 12 ({})", u.release));

  Tree empty;  // nothing readable: no processors, no memory, the kernel's own version
  auto bare = linux_process_info(empty.roots())->machine();
  EXPECT_TRUE(bare.cpu_names.empty());
  EXPECT_EQ(bare.total_memory_bytes, 0u);
  ASSERT_TRUE(bare.os_version.has_value());
  EXPECT_EQ(*bare.os_version, fmt::format("{} ({})", u.sysname, u.release));
}

TEST(LinuxProcessInfo, ListsGraphicsAdaptersFromDrm) {
  Tree t;
  t.put("drm/card0/device/uevent", "DRIVER=amdgpu\nPCI_ID=1002:73BF\n");
  t.put("drm/card0/device/vendor", "0x1002\n");
  t.put("drm/card0/device/device", "0x73bf\n");
  t.put("drm/card0/device/mem_info_vram_total", "17163091968\n");
  t.put("drm/card0-HDMI-A-1/status", "connected\n");
  t.put("drm/renderD128/dev", "226:128\n");
  t.put("drm/card1/dev", "226:1\n");  // no device: cannot be described, skipped
  t.put("drm/card10/device/uevent", "DRIVER=simpledrm\n");
  t.put("drm/card2/device/uevent", "DRIVER=i915\n");
  t.put("drm/card2/device/vendor", "0x8086\n");
  t.put("drm/card2/device/device", "0x9a49\n");
  auto info = linux_process_info(t.roots());

  auto gpus = info->gpu_devices(16);
  // card0, card2 and card10 remain, in number order; the connector and the render node are not
  // adapters.
  ASSERT_EQ(gpus.size(), 3u);
  EXPECT_EQ(gpus[0].description, "AMD [1002:73bf] (amdgpu)");
  EXPECT_EQ(gpus[0].dedicated_bytes, 17163091968u);
  EXPECT_FALSE(gpus[0].software);
  EXPECT_EQ(gpus[1].description, "Intel [8086:9a49] (i915)");
  // card2 has no mem_info_vram_total file.
  EXPECT_EQ(gpus[1].dedicated_bytes, 0u);
  EXPECT_EQ(gpus[2].description, "simpledrm");
  EXPECT_TRUE(gpus[2].software);
  EXPECT_EQ(info->gpu_devices(1).size(), 1u);

  Tree none;
  EXPECT_TRUE(linux_process_info(none.roots())->gpu_devices(16).empty());
}

// The real /proc: a child started under a long name is listed whole, as our child.
TEST(LinuxProcessInfo, SeesARealChildByItsFullName) {
  Tree t;
  // At 20 characters the name is longer than the kernel keeps: comm holds "WebKitNetworkPr", so
  // finding it whole needs the command line.
  const auto exe = t.root() / "WebKitNetworkProcess";
  fs::copy_file("/bin/sleep", exe);
  pid_t child = 0;
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, environ), 0);

  auto info = linux_process_info();
  std::optional<ProcessEntry> found;
  // Until exec has happened.
  (void)velto_base::testing::eventually([&] {
    for (const auto& p : info->processes()) {
      if (p.pid == static_cast<std::uint32_t>(child) && p.name == "WebKitNetworkProcess") found = p;
    }
    return found.has_value();
  });
  // Kills and reaps before the assertions, so a failed one leaves no sleeping child or zombie
  // behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->parent, static_cast<std::uint32_t>(::getpid()));

  auto self = info->usage(info->current_pid());
  ASSERT_TRUE(self.has_value());
  EXPECT_GT(self->rss_bytes, 0u);
}

}  // namespace
}  // namespace velto_platform::process
