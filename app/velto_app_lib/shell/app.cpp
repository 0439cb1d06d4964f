#include "velto_app_lib/shell/app.hpp"

#include <chrono>

#include "velto_app_lib/shell/events.hpp"
#include "velto_base/logging/log.hpp"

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
  // Last handed in, first ended. An end may hand in another (a meeting it stops asks for its
  // notes pass, whose job is made then): that one ends next, before the parts go.
  for (;;) {
    std::function<void()> end;
    {
      velto_base::sync::LockGuard lock(teardown_lock_);
      if (teardown_.empty()) break;
      end = std::move(teardown_.back());
      teardown_.pop_back();
    }
    end();
  }
}

void App::end_before_teardown(std::function<void()> end) {
  velto_base::sync::LockGuard lock(teardown_lock_);
  teardown_.push_back(std::move(end));
}

namespace detail {

std::expected<void, std::string> send_event(const App& app, std::string_view event,
                                            std::expected<std::string, std::string> payload) {
  if (!payload) {
    velto_base::logging::warn("velto_app::events", "an event's payload could not be written",
                              {{"event", event}, {"err", payload.error()}});
    return std::unexpected(std::move(payload.error()));
  }
  return app.shell().emit(event, *payload);
}

}  // namespace detail

void exit_after_wipe(App& app) {
  app.runtime().after("exit-after-wipe", std::chrono::milliseconds(600), [&app] { app.shell().exit(0); });
}

}  // namespace velto_app_lib::shell
