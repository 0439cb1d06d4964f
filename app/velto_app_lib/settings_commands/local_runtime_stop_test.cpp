// Stopping the local model servers empties the lazily filled slot, with or without a runtime in it.
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/settings_commands/local_runtime_stop.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/dictation/hotkey_state.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/dictation/prewarm.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace lrt = velto_core::llm::local_runtime;

// Fills the start-up runtime and the lazy slot, stops both, then stops again to show that a second
// call on an empty slot is harmless.
TEST(LocalRuntimeStop, TheSlotIsEmptiedAndStaysEmpty) {
  velto_base::testing::TempDir dir;
  dictation::HotkeyState state;
  state.local_runtime = std::make_shared<lrt::LocalRuntime>(dir.path(), std::nullopt, lrt::RuntimeServices{},
                                                            std::make_shared<std::atomic<std::uint64_t>>(0));
  // The state makes its own service; this second handle lets the test look into the slot
  // afterwards.
  auto service = state.local_cleanup_service;
  ASSERT_TRUE(service);
  auto lazy_runtime = std::make_shared<lrt::LocalRuntime>(dir.path() / "lazy", std::nullopt, lrt::RuntimeServices{},
                                                          std::make_shared<std::atomic<std::uint64_t>>(0));
  // Reads the slot under its lock, as other users of it must. The copy it returns lives only for
  // the comparison, so it does not keep the runtime alive.
  auto running = [&] {
    velto_base::sync::LockGuard lock(service->slot_lock);
    return service->running;
  };
  // A weak pointer can tell an emptied slot from a released object: it expires only when the last
  // owner is gone, so a leftover reference would fail the check below.
  std::weak_ptr<dictation::LocalCleanupRuntime> was;
  {
    velto_base::sync::LockGuard lock(service->slot_lock);
    service->running =
        std::make_shared<dictation::LocalCleanupRuntime>(lrt::BackendProbe{}, lrt::LaunchPlan{}, nullptr, lazy_runtime,
                                                      [] { return std::vector<std::string>{}; });
    was = service->running;
  }
  stop_local_cleanup_runtime(state);
  EXPECT_EQ(running(), nullptr);
  EXPECT_TRUE(was.expired());  // the next cleanup makes a fresh one
  stop_local_cleanup_runtime(state);
  EXPECT_EQ(running(), nullptr);
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
