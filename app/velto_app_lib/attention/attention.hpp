#pragma once
// Attention items as the shell refreshes them. The items themselves arrive with their own
// issue; until then the list stays empty.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::attention {

struct AttentionState {
  velto_base::sync::Mutex lock;
  std::vector<std::string> items VELTO_GUARDED_BY(lock);
};

// When a delivery last fell back to the clipboard, and why; a pasted delivery clears the cause.
struct PasteCheckState {
  velto_base::sync::Mutex lock;
  std::uint64_t last_at_unix_ms VELTO_GUARDED_BY(lock) = 0;
  std::optional<velto_core::trace::ClipboardFallbackCause> last_cause VELTO_GUARDED_BY(lock);
};

// Recomputes the items on the blocking pool, emits "attention-changed" and updates the tray.
void refresh_attention(shell::App& app);

// The settings' announcement: emits "settings-changed", then schedules an attention refresh.
void emit_settings_changed(shell::App& app);

}  // namespace velto_app_lib::attention
