#pragma once
// Stops the local model servers the dictation side holds, so that the next local cleanup starts
// afresh with the plan of the settings and profile in force.
namespace velto_app_lib::dictation {
struct HotkeyState;
}

namespace velto_app_lib::settings_commands {

// Unloads the start-up runtime, then takes the lazily made one out of its slot and unloads it
// outside the slot's lock (the unload waits for the server's threads).
void stop_local_cleanup_runtime(dictation::HotkeyState& state);

}  // namespace velto_app_lib::settings_commands
