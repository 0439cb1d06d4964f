#pragma once
// What a test of the interface may do to the core host besides calling commands: put rows in the
// real stores through the stores' own writers (past meetings, saved voices, dictations), move
// the machine's edges (a microphone that falls silent or goes, the model hub failing or
// holding a download, a key pressed, keystrokes or the clipboard refused, the dictation's clock
// moved on), and call the program's own operations the way the tray,
// a notice or the window would (show a page, open what's new). None writes a reply or an event:
// what the pages see comes from the program's bodies and emitters.
#include <expected>
#include <string>
#include <string_view>

namespace velto_app_lib::testing::core_host {

class CoreHost;

// Runs the call `name` with its JSON arguments; its JSON answer, or a sentence.
[[nodiscard]] std::expected<std::string, std::string> run_host_control(CoreHost& host, std::string_view name,
                                                                       std::string_view args_json);

}  // namespace velto_app_lib::testing::core_host
