#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/startup/call_gate.hpp"
#include "velto_app_lib/startup/launch_action.hpp"
#include "velto_app_lib/startup/linux_desktop.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/startup/window_events.hpp"
#include "velto_app_lib/updater/update_restart.hpp"
#include "velto_app_lib/updater/update_trial.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/logging/setup.hpp"
#include "velto_base/memory/heap.hpp"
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

// The program as the desktop and the updater start it: velto_app, the small launcher beside
// this program that starts it.
std::filesystem::path program_path(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return p.parent_path() / "velto_app";
  return std::filesystem::absolute(argv0 ? argv0 : "velto_app", ec);
}

// The log folder beside the data, in the user's profile.
std::optional<std::filesystem::path> log_dir_of(const std::optional<std::filesystem::path>& data) {
  if (!data) return std::nullopt;
  return *data / "logs";
}

using namespace std::chrono_literals;

// How long the rest of start-up waits for the main page when it does not paint; a busy
// machine paints late, and the rest should not compete with that paint.
constexpr auto kFirstPaintWait = 5000ms;

// The steps of start-up that the main window does not need, run on the main loop one at a time
// at idle priority, so that the pages' loading and painting go first. Main thread only.
struct RestOfStartup : std::enable_shared_from_this<RestOfStartup> {
  StartupSequence* sequence = nullptr;
  // Runs before the first step.
  std::function<void()> prepare;
  std::function<void()> finished;
  std::function<void(const std::string&)> failed;
  bool started = false;
  bool failure = false;

  void start() {
    if (started || !sequence) return;
    started = true;
    auto* self = new std::shared_ptr<RestOfStartup>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &RestOfStartup::step, self,
                    [](gpointer p) { delete static_cast<std::shared_ptr<RestOfStartup>*>(p); });
  }

  static gboolean step(gpointer p) {
    auto& self = **static_cast<std::shared_ptr<RestOfStartup>*>(p);
    if (!self.sequence) return G_SOURCE_REMOVE;
    if (auto prepare = std::exchange(self.prepare, nullptr)) {
      prepare();
      return G_SOURCE_CONTINUE;
    }
    if (!self.sequence->done()) {
      if (auto r = self.sequence->next(); !r) {
        self.failure = true;
        self.failed(r.error());
        return G_SOURCE_REMOVE;
      }
      if (!self.sequence->done()) return G_SOURCE_CONTINUE;
    }
    self.finished();
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A desktop's command goes to the running Velto before anything else of a start is done: a
  // key's press or release waits on it. With none running, this start becomes Velto and acts
  // once it is up.
  const auto action = launch_action(args).value_or(std::nullopt);
  if (auto status = hand_action_to_running(argc, argv)) return *status;
  // Before any thread allocates: the program's many threads share a few arenas.
  velto_base::memory::limit_heap_arenas();
  ::setenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "0x00FFFFFF", 1);
  const bool software_rendering = choose_rendering();
  desk::choose_display_backend();
  std::fprintf(stderr, "%s\n", build_line().c_str());
  // A new version just installed says so once it is up; the previous one waits until then.
  auto started_signal = std::make_shared<updater::StartedSignal>(updater::StartedSignal::from_environment());
  // Before anything else: a new version whose earlier start never finished gives way to the
  // previous one, whether or not the process that installed it is still there.
  auto trial = updater::begin_update_trial(program_path(argv[0]), std::vector<std::string>(argv, argv + argc), started_signal);
  if (trial.entry == updater::TrialEntry::WentBack) {
    ::execv(program_path(argv[0]).c_str(), argv);
    std::fprintf(stderr, "the previous version could not be started again: %s\n", std::strerror(errno));
    return 1;
  }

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
      // A Velto of this version already runs: the update has started, if by another start.
      if (trial.watch) trial.watch->withdraw();
      started_signal->say_started();
      return 0;
    } else if (auto* unanswered = std::get_if<desk::Unanswered>(&*claim)) {
      std::fprintf(stderr,
                   "[single-instance] Velto is already running but did not answer (%s); quit it or end its process, "
                   "then start Velto again.\n",
                   unanswered->reason.c_str());
      if (trial.watch) trial.watch->withdraw();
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

  auto data_dir = velto_base::paths::app_data_dir();
  AppPaths paths{data_dir ? std::optional(*data_dir) : std::nullopt, log_dir_of(data_dir ? std::optional(*data_dir) : std::nullopt),
                 program_path(argv[0])};
  // Logging goes to the log folder for the life of the process. Its writer takes a while to set
  // up, so it does so while GTK opens the display; nothing logs before both are done.
  static std::optional<velto_base::logging::LogGuard> log_guard;
  std::optional<std::string> log_failure;
  auto start_logging = [&log_failure, log_dir = paths.log_dir] {
    if (!log_dir) return;
    // Private from the first start: the shell makes the folder before any store does.
    (void)velto_core::config::make_private_folder(*log_dir);
    auto guard = velto_base::logging::init_logging(*log_dir);
    if (guard) {
      log_guard.emplace(std::move(*guard));
    } else {
      log_failure = guard.error().message();
    }
  };
  auto logging_thread = velto_base::thread::spawn("velto-log-setup", start_logging);
  if (!logging_thread) start_logging();
  const bool display = gtk_init_check(&argc, &argv);
  if (logging_thread) (void)logging_thread->join();
  if (!display) {
    std::fprintf(stderr, "the application could not be built: no display to open windows on\n");
    return 1;
  }
  if (log_failure) {
    std::fprintf(stderr, "[settings] failed to initialize app state: %s\n", log_failure->c_str());
    return 1;
  }

  std::shared_ptr<App> app;
  auto calls = std::make_shared<CallGate>();
  auto rest = std::make_shared<RestOfStartup>();
  std::shared_ptr<desk::GtkWindowShell> gtk =
      open_window_shell(ctx, app, calls, [rest](std::string_view label) {
        if (label == "main") rest->start();
      }, software_rendering, paths.program);
  if (!gtk) {
    std::fprintf(stderr, "the application could not be built: no display to open windows on\n");
    return 1;
  }

  DesktopServices services = linux_desktop_services(gtk, paths, sampler);

  app = std::make_shared<App>(std::move(services), ctx, std::move(paths), std::move(args));
  app->process().update_on_trial.store(trial.entry == updater::TrialEntry::OnTrial || started_signal->on_trial());
  StartupSequence sequence(*app);
  if (auto built = sequence.begin(); !built) {
    std::fprintf(stderr, "the application could not be built: %s\n", built.error().c_str());
    return 1;
  }
  // The rest of start-up waits until the main page has painted, so that the paint does not
  // wait for the rest; a page that never paints holds it back only a moment.
  rest->sequence = &sequence;
  // The microphone, the keyboard and the clipboard: dictation's, which the window does not need.
  rest->prepare = [&app, &core_services, &sampler] { manage_desktop_dictation(*app, core_services, sampler); };
  rest->finished = [&app, &listener, calls, started_signal, &trial, action] {
    if (trial.watch) trial.watch->finished();
    started_signal->say_started();
    // The pages' calls and the launches that came during start-up were held; from here on
    // each is served as it comes, after this start's own command.
    calls->open();
    if (action) perform_launch_action(*app, *action);
    if (listener) serve_later_launches(*app, *listener);
  };
  rest->failed = [gtk](const std::string& error) {
    std::fprintf(stderr, "the application could not be built: %s\n", error.c_str());
    gtk->exit(1);
  };
  if (sequence.main_shown()) {
    app->runtime().after("start-up after the first paint", kFirstPaintWait,
                         [gtk, rest] { (void)gtk->post([rest] { rest->start(); }); });
  } else {
    rest->start();
  }
  int status = gtk->run();
  rest->sequence = nullptr;
  // A start-up that failed ends the program as it did before the loop ran: nothing to save.
  if (!rest->failure) on_run_exit(*app);
  listener.reset();
  app->runtime().stop();
  const bool restart = app->process().restart_after_exit.load();
  const std::filesystem::path program = app->paths().program;
  app.reset();
  gtk.reset();
  // The exit drain gave queued telemetry its chance; a sink let go just now still tears its
  // exporter down, and must finish before what it uses goes.
  (void)velto_core::telemetry::wait_for_released_sinks(velto_core::telemetry::kSpanShutdownLimit);
  // An installed update replaced the program's folder: the same path now starts the new
  // version, and this process waits until it has started; one that does not start is taken
  // out again and the previous version starts in its place.
  bool previous_back = false;
  if (restart) {
    const auto restarted = updater::start_new_version(program, std::vector<std::string>(argv, argv + argc));
    if (restarted.outcome == updater::RestartOutcome::Started) status = 0;
    // A new version that went back by itself starts the previous one itself.
    previous_back = restarted.outcome == updater::RestartOutcome::WentBack;
    if (restarted.outcome == updater::RestartOutcome::WentBackByItself) status = 0;
    if (restarted.outcome == updater::RestartOutcome::Stuck) {
      std::fprintf(stderr, "the updated program could not be started: %s\n", restarted.detail.c_str());
    }
  }
  // The file writer must go before the logging library's own statics do.
  log_guard.reset();
  if (previous_back) {
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "the previous version could not be started again: %s\n", std::strerror(errno));
    return 1;
  }
  return rest->failure ? 1 : status;
}

}  // namespace velto_app_lib::startup
