// Stopping the local model servers empties the lazily filled slot, with or without a runtime in it.
#include <gtest/gtest.h>

#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/llm/local_runtime/local_cleanup.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"

namespace velto_app_lib::local_cleanup {
namespace {

namespace lrt = velto_core::llm::local_runtime;

TEST(LocalRuntimeStop, TheSlotIsEmptiedAndStaysEmpty) {
  velto_base::testing::TempDir dir;
  LocalCleanupService service;
  service.runtime = std::make_shared<lrt::LocalRuntime>(dir.path(), std::nullopt, lrt::RuntimeServices{},
                                                        std::make_shared<std::atomic<std::uint64_t>>(0));
  auto lazy_runtime = std::make_shared<lrt::LocalRuntime>(dir.path() / "lazy", std::nullopt, lrt::RuntimeServices{},
                                                          std::make_shared<std::atomic<std::uint64_t>>(0));
  // The pointer it returns is a temporary in the checks below, gone at the end of each statement,
  // so it cannot keep the runtime alive and spoil the weak pointer's check.
  auto running = [&] {
    velto_base::sync::LockGuard lock(service.slot_lock);
    return service.running;
  };
  // Observes the runtime without owning it: once the slot is emptied, `expired()` shows that the
  // slot held the last strong reference.
  std::weak_ptr<lrt::LocalCleanupRuntime> was;
  {
    // The scope ends before the stop, since `running()` takes this same lock afterwards.
    velto_base::sync::LockGuard lock(service.slot_lock);
    service.running = std::make_shared<lrt::LocalCleanupRuntime>(lrt::BackendProbe{}, lrt::LaunchPlan{}, nullptr, lazy_runtime);
    was = service.running;
  }
  stop_local_cleanup_runtime(service);
  EXPECT_EQ(running(), nullptr);
  EXPECT_TRUE(was.expired());  // the next cleanup makes a fresh one
  // The second stop meets an empty slot and must leave it as it is.
  stop_local_cleanup_runtime(service);
  EXPECT_EQ(running(), nullptr);
}

}  // namespace
}  // namespace velto_app_lib::local_cleanup
