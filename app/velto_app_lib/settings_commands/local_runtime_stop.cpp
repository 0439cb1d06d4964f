/*
 * Lets go of both runtimes the dictation state can hold, either of which may be absent. The shared
 * slot is emptied under its lock, so a concurrent reader finds it either full or empty.
 */
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/settings_commands/local_runtime_stop.hpp"

#include <memory>
#include <mutex>

#include "velto_app_lib/dictation/hotkey_state.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/dictation/prewarm.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"

namespace velto_app_lib::settings_commands {

void stop_local_cleanup_runtime(dictation::HotkeyState& state) {
  if (state.local_runtime) state.local_runtime->local_runtime_unload();
  if (!state.local_cleanup_service) return;
  std::shared_ptr<dictation::LocalCleanupRuntime> running;
  {
    velto_base::sync::LockGuard lock(state.local_cleanup_service->slot_lock);
    running = std::move(state.local_cleanup_service->running);
    state.local_cleanup_service->running.reset();
  }
  // The local pointer keeps the runtime alive until its unload returns.
  if (running) running->local_runtime_unload();
}

}  // namespace velto_app_lib::settings_commands
