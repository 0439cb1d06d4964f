#pragma once
// The calendar side as the shell uses it. This build connects no calendar account: there is no
// account, no prompt and no scheduled recording.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::calendar {

struct CalendarState {
  velto_base::sync::Mutex prompt_lock;
  std::optional<std::string> shown_prompt_key VELTO_GUARDED_BY(prompt_lock);
  std::uint8_t prompt_status VELTO_GUARDED_BY(prompt_lock) = 0;
  std::atomic<std::uint32_t> refresh_requests{0};
};

std::shared_ptr<CalendarState> calendar_runtime_init();
void reset_calendar_prompt_state(shell::App& app);
void load_calendar_accounts(shell::App& app);
void calendar_prompt_tick(shell::App& app, std::uint64_t now_ms);
// One round of the watcher; returns the delay to the next.
std::chrono::milliseconds calendar_watcher_round(shell::App& app);
std::chrono::milliseconds scheduled_recording_tick(shell::App& app, std::uint64_t now_ms);
void withdraw_calendar_prompt(shell::App& app);
void request_calendar_refresh(shell::App& app);
void cancel_scheduled_recording(shell::App& app);
// A click on the calendar prompt's notice, on the main loop.
void on_calendar_prompt_click(shell::App& app, const std::string& event_key);

}  // namespace velto_app_lib::calendar
