#include "velto_app_lib/startup/crash_reports.hpp"

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/crash_report/panic.hpp"
#include "velto_core/telemetry/forwarding_sink.hpp"

namespace velto_app_lib::startup {

void install_crash_capture(const std::filesystem::path& crashes_dir) {
  velto_core::crash_report::install_panic_hook(context::release_text(), crashes_dir);
}

void start_crash_reports(shell::App& app) {
  if (!app.paths().log_dir) {
    velto_base::logging::warn("velto_app::settings", "no log dir; crash reports are not sent",
                              {{"err", "the log folder is unknown"}});
    return;
  }
  if (!app.services().start_crash_reporter) return;
  // The reporter runs for a minute or more; it follows the program's sink in force, which a
  // change of the telemetry setting replaces.
  auto sink = std::make_shared<velto_core::telemetry::ForwardingTraceSink>(
      [weak = std::weak_ptr<services::AppServices>(app.states().services)]() -> velto_core::telemetry::SharedTraceSink {
        auto s = weak.lock();
        return s ? s->sink() : nullptr;
      });
  // Its steps wait on the runtime's timers and read the disk on its blocking pool.
  auto after = [&app](std::chrono::milliseconds delay, std::function<void()> job) {
    app.runtime().after("crash reports", delay, [&app, job = std::move(job)]() mutable {
      app.runtime().spawn_blocking("crash reports", std::move(job));
    });
  };
  app.services().start_crash_reporter(*app.paths().log_dir / "crashes", context::release_text(), std::move(sink),
                                      std::move(after));
}

}  // namespace velto_app_lib::startup
