#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/settings_commands/local_runtime_stop.hpp"

#include <memory>
#include <mutex>

#include "velto_app_lib/dictation/hotkey_state.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"

namespace velto_app_lib::settings_commands {

void stop_local_cleanup_runtime(dictation::HotkeyState& state) {
  if (state.local_cleanup_service) local_cleanup::stop_local_cleanup_runtime(*state.local_cleanup_service);
}

}  // namespace velto_app_lib::settings_commands
