// The sweep of servers left behind by a run that was killed.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "velto_core/llm/local_runtime/registry.hpp"
#include "velto_core/llm/local_runtime/runtime_check.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"
#include "velto_core/llm/local_runtime/supervisor_test_support.hpp"

namespace velto_core::llm::local_runtime::testing {
namespace {

using namespace std::chrono_literals;

// Run as a separate process by the sweep test: starts a server and waits to be killed.
TEST(LocalRuntime, OrphanParentRole) {
  // The sweep test below sets this variable when it spawns the process, so an ordinary run of the
  // suite skips the role and neither starts a server nor sleeps for an hour.
  const char* folder = std::getenv("VELTO_ORPHAN_PARENT_STATE");
  if (!folder) GTEST_SKIP() << "only run by the orphan sweep test";
  velto_core::llm::LocalModelEntry entry;
  entry.model_id = "orphan";
  auto plan = lr::sidecar_launch_settings(entry, std::getenv("VELTO_ORPHAN_PARENT_EXE"), std::getenv("VELTO_ORPHAN_PARENT_MODEL"),
                                          lr::LocalBackend::Cpu, lr::ContextTier::Ctx4k, 1);
  std::ifstream in(std::getenv("VELTO_ORPHAN_PARENT_MANIFEST"));
  std::stringstream manifest;
  manifest << in.rdbuf();
  lr::RuntimeServices services;
  services.processes = velto_platform::child_process::linux_process_spawner();
  // The pin comes from the manifest text the sweep test wrote before spawning this process, so the
  // check here compares the folder with the state that test recorded.
  services.verify = lr::runtime_verifier(*velto_runtime_asset::runtime_pin_from_manifest(manifest.str(), "b11382"));
  auto runtime = lr::local_runtime_new(folder, std::nullopt, services);
  auto ready = lr::local_runtime_wait_ready(*runtime, 60s, plan, lr::ContextTier::Ctx4k);
  ASSERT_TRUE(ready);
  std::printf("orphan-parent-ready %u\n", ready->pid);
  // Stdout is fully buffered when it is not a terminal. Without the flush the line would sit in
  // this process during the sleep and the test reading the other end would block.
  std::fflush(stdout);
  // The process must still hold its server when SIGKILL arrives. No destructor runs then, so
  // nothing here can stop the server or remove its registry record.
  std::this_thread::sleep_for(1h);
}

TEST(LocalRuntime, SweepAfterTheParentWasKilled) {
  Runtime rt;
  auto spawner = velto_platform::child_process::linux_process_spawner();
  const std::string manifest = manifest_of(rt.exe().parent_path());
  const fs::path manifest_path = rt.state().parent_path() / "manifest.txt";
  std::ofstream(manifest_path) << manifest;
  char self[4096] = {};
  // readlink writes no terminating zero. The zeroed buffer and the length of one less than its
  // size keep `self` a proper C string.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The test binary runs itself again with a filter that selects just the parent role, which gets
  // its paths through the environment.
  auto parent = spawner->spawn({self,
                                {"--gtest_filter=LocalRuntime.OrphanParentRole"},
                                {{"VELTO_ORPHAN_PARENT_STATE", rt.state().string()},
                                 {"VELTO_ORPHAN_PARENT_EXE", rt.exe().string()},
                                 {"VELTO_ORPHAN_PARENT_MODEL", rt.plan().model_file.string()},
                                 {"VELTO_ORPHAN_PARENT_MANIFEST", manifest_path.string()},
                                 {"PATH", "/usr/bin:/bin"}},
                                true,
                                false});
  ASSERT_TRUE(parent) << parent.error();
  auto out = (*parent)->take_stdout();
  std::string text;
  char buf[256];
  std::uint32_t server = 0;
  // One read may end in the middle of the line, so the text is gathered until a newline follows
  // the marker; otherwise pid 12345 could be taken as 123. A read of 0 means the child closed its
  // output early, and the assertion then prints what it said.
  while (server == 0) {
    const ssize_t n = ::read(out.get(), buf, sizeof buf);
    ASSERT_GT(n, 0) << text;
    text.append(buf, static_cast<std::size_t>(n));
    if (auto at = text.find("orphan-parent-ready "); at != std::string::npos && text.find('\n', at) != std::string::npos) {
      // The marker is 20 characters long with its trailing space, so the number starts at `at +
      // 20`; stoul stops at the newline.
      server = static_cast<std::uint32_t>(std::stoul(text.substr(at + 20)));
    }
  }
  // The record has to be there before the kill, or an empty registry after the sweep would prove
  // nothing.
  ASSERT_EQ(lr::read_sidecar_registry(rt.state()).entries.size(), 1u);
  ::kill(static_cast<pid_t>((*parent)->pid()), SIGKILL);
  ASSERT_TRUE((*parent)->wait_for(10s));
  // The server dies with the thread that started it; the next run's sweep finds the record
  // and empties the registry.
  wait_gone(server);
  EXPECT_FALSE(alive(server));
  auto report = lr::sweep_orphaned_sidecars(rt.state(), rt.exe(), *spawner);
  EXPECT_EQ(report.examined, 1u);
  // The single record may be counted as killed or as stale, but exactly once.
  EXPECT_EQ(report.killed + report.stale, 1u);
  EXPECT_TRUE(lr::read_sidecar_registry(rt.state()).entries.empty());

  // A server that did survive its run (no parent-death signal reached it) is killed; a record
  // whose pid now runs something else is left alone.
  auto survivor = spawner->spawn({rt.exe(), {"--port", "0"}, {}, false, false});
  ASSERT_TRUE(survivor);
  auto other = spawner->spawn({"/bin/sleep", {"30"}, {}, false, false});
  ASSERT_TRUE(other);
  // Both records name the server's executable, yet the second pid runs /bin/sleep. The sweep
  // therefore has to look at what the pid runs now and not rely on the path in the record.
  lr::persist_sidecar_registry(rt.state(), {{(*survivor)->pid(), std::nullopt, rt.exe(), 1},
                                            {(*other)->pid(), std::nullopt, rt.exe(), 1}});
  report = lr::sweep_orphaned_sidecars(rt.state(), rt.exe(), *spawner);
  EXPECT_EQ(report, (lr::SweepReport{2, 1, 1, 0}));
  // The inner value is present once the process has ended. The survivor must have one within 10 s,
  // while the sleep must still have none.
  EXPECT_TRUE((*survivor)->wait_for(10s).value().has_value());
  EXPECT_FALSE((*other)->try_wait().value().has_value());
}

}  // namespace
}  // namespace velto_core::llm::local_runtime::testing
