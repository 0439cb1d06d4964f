#pragma once
// The states the program builds at start-up, one member each, so that what a part of the
// application uses is what it names here. Start-up fills the plain members before any
// background work begins and never changes them afterwards; the optional ones are registered
// later in start-up, or not at all in a run where their part could not start.
#include <atomic>
#include <memory>

#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::assistant {
struct AssistantState;
}
namespace velto_app_lib::attention {
struct AttentionState;
struct PasteCheckState;
}  // namespace velto_app_lib::attention
namespace velto_app_lib::calendar {
struct CalendarState;
}
namespace velto_app_lib::dictation {
struct DictationWarnings;
struct DictationKeys;
}  // namespace velto_app_lib::dictation
namespace velto_app_lib::machine {
struct Machine;
}
namespace velto_app_lib::level_meter {
struct LevelMonitorState;
}
namespace velto_app_lib::meeting {
struct MeetingShortcutBinding;
struct MeetingState;
}  // namespace velto_app_lib::meeting
namespace velto_app_lib::services {
class AppServices;
}
namespace velto_app_lib::settings {
struct AppState;
struct IncludedDownloadsState;
class LocalProfileCell;
}  // namespace velto_app_lib::settings
namespace velto_app_lib::overlay {
struct OverlayEpoch;
}
namespace velto_app_lib::tray {
struct TrayState;
}

namespace velto_app_lib::shell {

struct AppliedOverlayMaterial;
struct AppliedWindowMaterial;
struct RestoredMaximized;

// A state that may be missing: registered once, while other threads may already look for it.
template <class T>
class OptionalState {
 public:
  // Keeps the first value; returns whether this one was kept.
  bool set(std::shared_ptr<T> value) {
    velto_base::sync::LockGuard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  // Null while nothing is registered.
  std::shared_ptr<T> get() const {
    velto_base::sync::LockGuard lock(mutex_);
    return value_;
  }

 private:
  mutable velto_base::sync::Mutex mutex_;
  std::shared_ptr<T> value_ VELTO_GUARDED_BY(mutex_);
};

struct AppStates {
  // This machine's services, which the program registers before start-up builds its own
  // (tests: fakes); start-up makes empty ones when there are none.
  OptionalState<machine::Machine> machine;

  // Built by start-up's first steps, for the whole run.
  std::shared_ptr<settings::AppState> settings;
  std::shared_ptr<level_meter::LevelMonitorState> level_monitor;
  std::shared_ptr<meeting::MeetingState> meetings;
  std::shared_ptr<settings::IncludedDownloadsState> included_downloads;
  // The machine's local profile; empty until a classification fills it.
  std::shared_ptr<settings::LocalProfileCell> local_profile;
  std::shared_ptr<attention::AttentionState> attention;
  std::shared_ptr<attention::PasteCheckState> paste_check;
  std::shared_ptr<meeting::MeetingShortcutBinding> meeting_shortcut;
  std::shared_ptr<assistant::AssistantState> assistant;
  std::shared_ptr<calendar::CalendarState> calendar;
  // The program's services (history, trace sink, language-model gateway, local runtime, engine
  // lifecycle): built over the machine's services before any part starts, also on a desktop
  // where the dictation keys cannot be had.
  std::shared_ptr<services::AppServices> services;

  // The dictation keys; absent for the whole run exactly when they could not start (a desktop
  // without global shortcuts). Only the dictation side looks at it.
  OptionalState<dictation::DictationKeys> dictation_keys;
  // Registered by the dictation side's start-up, also when it fails.
  OptionalState<dictation::DictationWarnings> dictation_warnings;
  OptionalState<overlay::OverlayEpoch> overlay_epoch;
  // Registered once the tray is installed.
  OptionalState<tray::TrayState> tray;
  // The materials applied at start-up; absent when that window was missing.
  OptionalState<AppliedWindowMaterial> window_material;
  OptionalState<AppliedOverlayMaterial> overlay_material;
  // The saved maximized flag, until the first show of the main window takes it.
  OptionalState<RestoredMaximized> restored_maximized;
  // The overlay window exists: the one fact the dictation side reads before it shows the
  // overlay and offers clicks on it.
  std::atomic<bool> overlay_present{false};
  // Sleep and wake are watched once per application.
  std::atomic<bool> sleep_watched{false};
};

}  // namespace velto_app_lib::shell
