/*
 * Builds a TrayState around a fake host, with its items created and the idle menu applied. Items
 * are all created up front, since refresh_tray only sets, inserts and removes them by id.
 */
#include "velto_app_lib/tray/tray_test_support.hpp"

namespace velto_app_lib::tray::testing {

FakeTray make_fake_tray() {
  FakeTray out;
  auto h = std::make_unique<velto_platform::desktop::FakeTrayHost>();
  // Taken before the move below hands ownership to the tray state.
  out.host = h.get();
  TrayState& tray = *out.state;
  velto_base::sync::LockGuard lock(tray.lock);
  tray.host = std::move(h);
  for (TrayItemKind k : {TrayItemKind::Status, TrayItemKind::Open, TrayItemKind::Record, TrayItemKind::PauseResume,
                         TrayItemKind::Stop, TrayItemKind::CancelScheduled, TrayItemKind::Update, TrayItemKind::Settings,
                         TrayItemKind::Quit}) {
    (void)out.host->create_item(std::string(tray_item_id(k)), "", true);
  }
  for (TrayItemKind k : {TrayItemKind::Sep1, TrayItemKind::Sep2, TrayItemKind::Sep3}) {
    (void)out.host->create_separator(std::string(tray_item_id(k)));
  }
  RgbaImage base{4, 4, std::vector<std::uint8_t>(64, 255)};
  tray.icons = make_tray_icon_set(base);
  refresh_tray(tray, TrayStatus{}, true);
  // Drops the setup's calls, so tests see only their own.
  out.host->calls.clear();
  return out;
}

}  // namespace velto_app_lib::tray::testing
