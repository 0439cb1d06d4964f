/*
 * Builds the tray icon and its menu at start-up and turns clicks on them into work elsewhere in
 * the application. install_tray fills a TrayState under its lock, gives the host two callbacks and
 * then publishes the state through app.states().tray. A menu click arrives as an item id, which
 * tray_action_for maps to a TrayAction for on_tray_menu_action to carry out; pointer events go to
 * on_tray_pointer. Both callbacks hold the App by reference, so it must outlive the tray.
 */
#include "velto_app_lib/tray_menu/tray_menu.hpp"

#include <cstdio>

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/live/control.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/updater/updater_state.hpp"
#include "velto_app_lib/window_lifecycle/meeting_windows.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/thread.hpp"

namespace velto_app_lib::tray_menu {

namespace desk = velto_platform::desktop;
using tray::make_tray_icon_set;
using tray::refresh_tray;
using tray::set_tray_icon;
using tray::status_line;
using tray::tray_item_id;
using tray::TrayItemKind;
using tray::TrayState;
using tray::TrayStatus;
constexpr const char* kTarget = "velto_app::tray";

std::expected<void, std::string> install_tray(shell::App& app, std::span<const unsigned char> base_png) {
  auto base = desk::decode_png(base_png);
  // Success is returned without publishing a tray, so app.states().tray stays empty and its
  // readers have to test for null, as the Status action does.
  if (!base) {
    std::fprintf(stderr, "[tray] tray icon decode failed: %s; tray icon disabled\n", base.error().c_str());
    return {};
  }
  auto tray = std::make_shared<TrayState>();
  if (!app.services().make_tray) return std::unexpected(std::string("no tray on this desktop"));
  // Nobody else sees the tray before it is published; the lock is taken for the analysis.
  velto_base::sync::UniqueLock setup_lock(tray->lock);
  tray->host = app.services().make_tray();
  if (!tray->host) return std::unexpected(std::string("the tray menu could not be created"));
  auto& host = *tray->host;
  using K = TrayItemKind;
  // The items start with empty text, and refresh_tray is called only when all items and separators
  // exist. The first failure returns its error at once, before anything has been published.
  for (K k : {K::Status, K::Open, K::Record, K::PauseResume, K::Stop, K::CancelScheduled, K::Update}) {
    if (auto r = host.create_item(std::string(tray_item_id(k)), "", true); !r) return std::unexpected(r.error());
  }
  // This id and the next are written out here and must match the table in tray_action_for exactly,
  // or a click on the item does nothing.
  if (auto r = host.create_item("settings", "Settings\u2026", true); !r) return std::unexpected(r.error());
  if (auto r = host.create_item("quit", "Quit Velto", true); !r) return std::unexpected(r.error());
  for (K k : {K::Sep1, K::Sep2, K::Sep3}) {
    if (auto r = host.create_separator(std::string(tray_item_id(k))); !r) return std::unexpected(r.error());
  }
  tray->icons = make_tray_icon_set(*base);
  refresh_tray(*tray, TrayStatus{}, true);
  // Built before it is published: a status change posted from another thread must not reach
  // the host while it is still being built.
  auto built = host.build(
      "main-tray", tray->icons.base, "Velto",
      [&app](std::string_view id) {
        if (auto action = tray_action_for(id)) on_tray_menu_action(app, *action);
      },
      [&app](desk::TrayPointer p) { on_tray_pointer(app, p); });
  if (!built) return std::unexpected(built.error());
  // Released before publishing, because the update posted below takes this same lock, as does a
  // Status click.
  setup_lock.unlock();
  app.states().tray.set(tray);
  // Sets the icon from the status held when the closure runs, not from the idle one above, so a
  // change that came in after publishing is kept.
  auto posted = app.shell().post([&app] {
    auto t = app.states().tray.get();
    if (!t) return;
    velto_base::sync::LockGuard lock(t->lock);
    TrayStatus current = t->status;
    set_tray_icon(*t, current);
  });
  if (!posted) velto_base::logging::warn(kTarget, "could not post a tray update", {{"err", posted.error()}});
  updater::emit_updater_status(app);
  return {};
}

// Compares whole ids, case included. An id outside the table gives nullopt, which the menu
// callback drops silently.
std::optional<TrayAction> tray_action_for(std::string_view id) {
  static const std::pair<std::string_view, TrayAction> table[] = {
      {"status", TrayAction::Status}, {"open", TrayAction::Open}, {"start", TrayAction::Start},
      {"pause", TrayAction::Pause}, {"stop", TrayAction::Stop}, {"cancel_scheduled", TrayAction::CancelScheduled},
      {"update", TrayAction::Update}, {"settings", TrayAction::Settings}, {"quit", TrayAction::Quit}};
  for (const auto& [k, v] : table) {
    if (k == id) return v;
  }
  return std::nullopt;
}

void open_app_from_tray(shell::App& app, std::optional<AppPage> page) {
  if (auto r = window_lifecycle::show_main_window(app, page); !r) {
    velto_base::logging::warn(kTarget, "could not open Velto from the tray", {{"err", r.error()}});
  }
}

void on_tray_pointer(shell::App& app, desk::TrayPointer pointer) {
  // A left double click counts too; every other pointer event, RightUp among them, is ignored.
  if (pointer == desk::TrayPointer::LeftUp || pointer == desk::TrayPointer::LeftDouble) open_app_from_tray(app, std::nullopt);
}

void on_tray_menu_action(shell::App& app, TrayAction action) {
  switch (action) {
    case TrayAction::Status: {
      std::optional<AppPage> page;
      // The page is copied out under the tray's lock, which is released before the window opens.
      // With no tray, or a status line that leads to no page, the click does nothing.
      if (auto tray = app.states().tray.get()) {
        velto_base::sync::LockGuard lock(tray->lock);
        page = status_line(tray->status).page;
      }
      if (page) open_app_from_tray(app, page);
      return;
    }
    case TrayAction::Open: return open_app_from_tray(app, std::nullopt);
    case TrayAction::Start: {
      // Starting runs on a thread of its own, so the menu callback returns without waiting for it.
      // Nothing joins that thread and it uses app by reference, so app must still exist while it
      // runs.
      auto t = velto_base::thread::spawn("tray-start-meeting",
                                         [&app] {
                                           window_lifecycle::open_recorder_and_start_meeting(app, meeting::live::MeetingStartOrigin::Tray,
                                                                                         std::nullopt);
                                         });
      if (!t) {
        velto_base::logging::warn(kTarget, "could not start the meeting from the tray", {{"err", t.error()}});
      } else {
        t->detach();
      }
      return;
    }
    case TrayAction::Pause: {
      auto state = app.states().meetings;
      // One item both pauses and resumes. r starts as success, so an activity that is neither
      // Recording nor Paused sends nothing and logs nothing, while a missing meeting state is
      // logged like a failed request.
      std::expected<void, std::string> r;
      if (!state) {
        r = std::unexpected(std::string(meeting::kMeetingsUnavailable));
      } else {
        meeting::MeetingActivity kind = meeting::MeetingActivity::Idle;
        {
          // Only the kind is read under tray_lock; the request is made after the lock is given up.
          velto_base::sync::LockGuard lock(state->tray_lock);
          kind = state->tray_activity.kind;
        }
        if (kind == meeting::MeetingActivity::Recording) r = meeting::request_meeting_pause(app);
        else if (kind == meeting::MeetingActivity::Paused) r = meeting::request_meeting_resume(app);
      }
      if (!r) velto_base::logging::warn(kTarget, "meeting pause failed", {{"err", r.error()}});
      return;
    }
    case TrayAction::Stop:
      if (auto r = meeting::stop_live_meeting(app); !r) {
        velto_base::logging::warn(kTarget, "meeting stop failed", {{"err", r.error()}});
      }
      return;
    case TrayAction::CancelScheduled: return calendar::cancel_scheduled_recording(app);
    case TrayAction::Update: return updater::open_whats_new(app);
    case TrayAction::Settings: return open_app_from_tray(app, AppPage::SettingsGeneral);
    case TrayAction::Quit: return window_lifecycle::quit_velto(app);
  }
}

}  // namespace velto_app_lib::tray_menu
