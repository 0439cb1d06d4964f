#include "velto_app_lib/updater/updater_state.hpp"

#include <fstream>
#include <sstream>

#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/tray/tray.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::updater {
namespace {
constexpr auto kFields = velto_base::json::Fields{velto_base::json::opt_omit("reopen_whats_new", &UpdaterState::reopen_whats_new)};
}
}  // namespace velto_app_lib::updater

VELTO_JSON_RECORD(velto_app_lib::updater::UpdaterState, "struct UpdaterState", velto_app_lib::updater::kFields)

namespace velto_app_lib::updater {

UpdaterState read_updater_state(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  auto state = velto_base::json::from_text<UpdaterState>(s.str());
  return state ? *state : UpdaterState{};
}

std::expected<void, std::string> write_updater_state(const std::filesystem::path& path, const UpdaterState& state) {
  auto text = velto_base::json::to_text(state, velto_base::json::Style::Pretty);
  if (!text) return std::unexpected(text.error());
  auto tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *text;
    if (!out.flush()) return std::unexpected("could not write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

UpdaterState load_updater_state(shell::App& app) {
  if (!app.paths().data_dir) return {};
  velto_base::sync::LockGuard lock(app.process().updater_state_lock);
  return read_updater_state(*app.paths().data_dir / kUpdaterStateFile);
}

void emit_updater_status(shell::App& app) {
  app.emit("updater-status-changed", R"({"state":"idle"})");
  tray::post_update_tray_update(app, std::nullopt);
}

void open_whats_new(shell::App& app) {
  if (auto shown = window_lifecycle::show_main_window(app, std::nullopt); !shown) {
    velto_base::logging::warn("velto_app::updater", "could not open the what's-new page", {{"err", shown.error()}});
    return;
  }
  app.emit("whats-new-open", "null");
}

void announce_update(shell::App&) {}

}  // namespace velto_app_lib::updater
