#pragma once
// The machine's local profile in the running application: classified once at start-up (or at
// the first use), re-decided on a new speed verdict, and announced when it changes.
#include <optional>

#include "velto_app_lib/settings_commands/profile_classify.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::settings_commands {

// Fills the profile cell unless it holds a profile already; the cell stays empty while the
// local runtime is not installed.
void classify_local_profile(shell::App& app);
// The profile in force, classifying first when the cell is empty.
settings::ProfileInForce current_local_profile(shell::App& app);
// Re-decides level and size of the profile in the cell with these verdicts.
void apply_speed_verdict(shell::App& app, const settings::SpeedCheckStore& verdicts);
// Whether the cleanup model in force or the notes model differs between the two.
bool cleanup_choice_changed(const settings::ProfileInForce& before, velto_core::trace::LocalProfileLevel before_level,
                            const settings::ProfileInForce& after, velto_core::trace::LocalProfileLevel after_level,
                            std::optional<velto_core::config::LocalCleanupSize> configured);

}  // namespace velto_app_lib::settings_commands
