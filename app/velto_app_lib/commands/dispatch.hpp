#pragma once
// The bridge's core side: every call of a page arrives here. Shell operations are checked
// against the grants; the program's own commands are matched against the command table, then
// run on the runtime's blocking pool: sync ones in call order on one lane, async ones each on a
// thread of their own, replying as they end.
#include <memory>
#include <string_view>

#include "velto_app_lib/shell/lane.hpp"
#include "velto_platform/desktop/window_shell.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::commands {

class Registry;

// Whether the page of window `window` may call `command`. The overlay shows the dictation
// and asks for little; a fault in its page must not reach settings, keys or data removal.
bool window_may_call(std::string_view window, std::string_view command);

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<const Registry> registry);

  void dispatch(shell::App& app, velto_platform::desktop::PageCall call, velto_platform::desktop::PageReply reply);

  const Registry& registry() const { return *registry_; }

 private:
  std::shared_ptr<const Registry> registry_;
  shell::OrderedLane lane_{"command lane"};
};

}  // namespace velto_app_lib::commands
