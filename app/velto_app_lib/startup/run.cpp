#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/startup/linux_desktop.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/startup/window_events.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/logging/setup.hpp"
#include "velto_base/paths/app_data.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/config/config_file.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"
#include "velto_core/telemetry/sinks.hpp"
#include "velto_platform/desktop/gtk_shell.hpp"
#include "velto_platform/desktop/single_instance.hpp"
#include "velto_platform/linux_services.hpp"

namespace velto_app_lib::startup {

namespace desk = velto_platform::desktop;

namespace {

std::filesystem::path program_path(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return p;
  return std::filesystem::absolute(argv0 ? argv0 : "velto_app", ec);
}

// The log folder beside the data, in the user's profile.
std::optional<std::filesystem::path> log_dir_of(const std::optional<std::filesystem::path>& data) {
  if (!data) return std::nullopt;
  return *data / "logs";
}

}  // namespace

int run(int argc, char** argv) {
  ::setenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "0x00FFFFFF", 1);
  std::fprintf(stderr, "%s\n", build_line().c_str());
  std::vector<std::string> args(argv + 1, argv + argc);

  // One instance per user: a later launch hands over and ends here. A running instance that
  // cannot be reached ends this start too: two instances would fight over the same files.
  std::unique_ptr<desk::InstanceListener> listener;
  if (auto dir = desk::instance_dir(context::kIdentifier)) {
    std::error_code ec;
    desk::SecondLaunch me{args, std::filesystem::current_path(ec).string()};
    auto claim = desk::claim_single_instance(*dir, me);
    if (!claim) {
      std::fprintf(stderr, "[single-instance] %s\n", claim.error().c_str());
    } else if (std::holds_alternative<desk::HandedOver>(*claim)) {
      return 0;
    } else if (auto* unanswered = std::get_if<desk::Unanswered>(&*claim)) {
      std::fprintf(stderr,
                   "[single-instance] Velto is already running but did not answer (%s); quit it or end its process, "
                   "then start Velto again.\n",
                   unanswered->reason.c_str());
      return 1;
    } else {
      listener = std::move(std::get<std::unique_ptr<desk::InstanceListener>>(*claim));
    }
  } else {
    std::fprintf(stderr, "[single-instance] %s\n", dir.error().c_str());
  }

  const auto ctx = generated_context_on_large_stack();

  // The core's operating-system services: the Linux backends, handed to whatever the core
  // starts (capture takes its audio host from here).
  const auto core_services = velto_platform::linux_services();
  // One reader of this machine's and this process's facts, for telemetry and crash records.
  const auto sampler = std::make_shared<velto_core::sysinfo::Sampler>(core_services.processes);

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "the application could not be built: no display to open windows on\n");
    return 1;
  }

  auto data_dir = velto_base::paths::app_data_dir();
  AppPaths paths{data_dir ? std::optional(*data_dir) : std::nullopt, log_dir_of(data_dir ? std::optional(*data_dir) : std::nullopt),
                 program_path(argv[0])};
  // Logging goes to the log folder for the life of the process.
  static std::optional<velto_base::logging::LogGuard> log_guard;
  if (paths.log_dir) {
    // Private from the first start: the shell makes the folder before any store does.
    (void)velto_core::config::make_private_folder(*paths.log_dir);
    auto guard = velto_base::logging::init_logging(*paths.log_dir);
    if (!guard) {
      std::fprintf(stderr, "[settings] failed to initialize app state: %s\n", guard.error().message().c_str());
      return 1;
    }
    log_guard.emplace(std::move(*guard));
  }

  std::shared_ptr<App> app;
  std::shared_ptr<desk::GtkWindowShell> gtk = open_window_shell(ctx, app);
  if (!gtk) {
    std::fprintf(stderr, "the application could not be built: no display to open windows on\n");
    return 1;
  }

  DesktopServices services = linux_desktop_services(gtk, paths, sampler);

  app = std::make_shared<App>(std::move(services), ctx, std::move(paths), std::move(args));
  manage_desktop_dictation(*app, core_services, sampler);
  if (auto built = setup_hook(*app); !built) {
    std::fprintf(stderr, "the application could not be built: %s\n", built.error().c_str());
    return 1;
  }
  // Launches that came during start-up were held; from here on each brings the window forward.
  if (listener) {
    listener->deliver_to([app = app.get()](desk::SecondLaunch launch) {
      (void)app->shell().post([app, launch = std::move(launch)] { on_second_instance(*app, launch.args, launch.cwd); });
    });
  }
  const int status = gtk->run();
  on_run_exit(*app);
  listener.reset();
  app->runtime().stop();
  const bool restart = app->process().restart_after_exit.load();
  const std::filesystem::path program = app->paths().program;
  app.reset();
  gtk.reset();
  // The exit drain gave queued telemetry its chance; a sink let go just now still tears its
  // exporter down, and must finish before what it uses goes.
  (void)velto_core::telemetry::wait_for_released_sinks(velto_core::telemetry::kSpanShutdownLimit);
  // The file writer must go before the logging library's own statics do.
  log_guard.reset();
  // An installed update replaced the program's folder: the same path now starts the new version.
  if (restart) {
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "the updated program could not be started: %s\n", std::strerror(errno));
  }
  return status;
}

}  // namespace velto_app_lib::startup
