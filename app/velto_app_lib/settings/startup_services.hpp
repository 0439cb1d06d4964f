#pragma once
// What start-up asks of the settings side.
#include <expected>
#include <string>

#include "velto_app_lib/settings/included_downloads.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::settings {

struct AppState;

// Starts the included-model runner or wakes it (defined with the settings commands, which may
// refresh the attention items after each publication).
void start_included_downloads(shell::App& app);
// Wakes the runner when the user's model pins changed since it last started: a model added by
// `velto_app --add-model` while this program runs, which only the runner's pass puts in force.
void take_up_changed_model_pins(shell::App& app);
std::string meeting_shortcut_setting(AppState& state);

}  // namespace velto_app_lib::settings
