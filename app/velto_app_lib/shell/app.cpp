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

void App::emit(std::string_view event, std::string_view payload_json) const {
  (void)services_.shell->emit(event, payload_json);
}

void exit_after_wipe(App& app) {
  app.runtime().after("exit-after-wipe", std::chrono::milliseconds(600), [&app] { app.shell().exit(0); });
}

}  // namespace velto_app_lib::shell
