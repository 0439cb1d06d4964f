#pragma once
// "Remove all data": refuses while anything records, brings every part that holds files or
// secrets to rest, wipes every local surface and the stored secrets, and quits shortly after.
#include <expected>
#include <string>
#include <string_view>

#include "velto_app_lib/settings/remove_all_data.hpp"

namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::settings_commands {

inline constexpr std::string_view kStopMeetingFirst = "Stop the meeting first.";
inline constexpr std::string_view kFinishDictationFirst = "Finish the dictation first.";

// Everything but the quit: what was freed and what stayed. The stops stand even when the
// folders cannot be resolved and nothing is deleted.
[[nodiscard]] std::expected<settings::WipeOutcome, std::string> remove_all_data(shell::App& app);
// {"freedBytes":N,"notRemoved":[...]}

void add_remove_all_data_command(commands::Registry& registry);

}  // namespace velto_app_lib::settings_commands
