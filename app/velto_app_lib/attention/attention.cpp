#include "velto_app_lib/attention/attention.hpp"

#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/tray/tray.hpp"

namespace velto_app_lib::attention {

void refresh_attention(shell::App& app) {
  app.runtime().spawn_blocking("attention", [&app] {
    auto state = app.states().attention;
    if (!state) return;
    app.emit("attention-changed", "[]");
    tray::post_attention_tray_update(app, std::nullopt, std::nullopt);
  });
}

void emit_settings_changed(shell::App& app) {
  app.emit("settings-changed", "null");
  refresh_attention(app);
}

}  // namespace velto_app_lib::attention
