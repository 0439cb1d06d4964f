#pragma once
// Sleep and wake: a meeting that records when the machine sleeps is stopped in time, and on
// waking the meeting and the calendar catch up.
#include <expected>

#include "velto_platform/desktop/sleep_watch.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::power {

using velto_platform::desktop::PowerEvent;
using velto_platform::desktop::SleepWatchError;

// Subscribes once per process; a second call is AlreadyWatched.
[[nodiscard]] std::expected<void, SleepWatchError> install_power_watch(shell::App& app);
void on_power_event(shell::App& app, PowerEvent event);

}  // namespace velto_app_lib::power
