#pragma once
// Attention items as the shell refreshes them. The items themselves arrive with their own
// issue; until then the list stays empty.
#include <mutex>
#include <string>
#include <vector>

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::attention {

struct AttentionState {
  std::mutex lock;
  std::vector<std::string> items;  // guarded by lock
};

struct PasteCheckState {
  std::mutex lock;
};

// Recomputes the items on the blocking pool, emits "attention-changed" and updates the tray.
void refresh_attention(shell::App& app);

// The settings' announcement: emits "settings-changed", then schedules an attention refresh.
void emit_settings_changed(shell::App& app);

}  // namespace velto_app_lib::attention
