#include "velto_app_lib/shell/app.hpp"

#include <chrono>

namespace velto_app_lib::shell {

App::App(DesktopServices services, std::shared_ptr<const context::ApplicationContext> ctx, AppPaths paths,
         std::vector<std::string> args)
    : services_(std::move(services)),
      context_(std::move(ctx)),
      paths_(std::move(paths)),
      args_(std::move(args)),
      process_(std::make_unique<ProcessState>()),
      runtime_(std::make_unique<Runtime>()) {}

App::~App() {
  std::vector<std::function<void()>> ends;
  {
    velto_base::sync::LockGuard lock(teardown_lock_);
    ends = std::move(teardown_);
  }
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) (*it)();
}

void App::end_before_teardown(std::function<void()> end) {
  velto_base::sync::LockGuard lock(teardown_lock_);
  teardown_.push_back(std::move(end));
}

void App::emit(std::string_view event, std::string_view payload_json) const {
  (void)services_.shell->emit(event, payload_json);
}

void exit_after_wipe(App& app) {
  app.runtime().after("exit-after-wipe", std::chrono::milliseconds(600), [&app] { app.shell().exit(0); });
}

}  // namespace velto_app_lib::shell
