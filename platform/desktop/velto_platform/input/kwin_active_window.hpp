#pragma once
// Which program KWin has active, as KWin itself tells it: KWin gives Wayland programs no list
// of windows, but its scripting interface on the session bus runs a script of ours, which calls
// back with the active window's class (its app id) at once and whenever another window becomes
// active. For a terminal's own paste keys.
#include <memory>
#include <optional>
#include <string>

namespace velto_platform::input {

class ActiveWindow {
 public:
  virtual ~ActiveWindow() = default;
  // The active window's app id; none while KWin has not said.
  virtual std::optional<std::string> app_id() = 0;
};

// Whether the session bus has KWin's scripting interface.
bool kwin_scripting_offered();
// Loads the script (written into `folder`, a folder of the user's alone); none when KWin refused it.
std::shared_ptr<ActiveWindow> watch_kwin_active_window(const std::string& folder);

}  // namespace velto_platform::input
