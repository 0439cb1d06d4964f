#pragma once
// The application handle that the application's parts hold: the window shell and the desktop
// services the program chose, the generated context, and the states built at start-up.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/shell/app_states.hpp"
#include "velto_app_lib/shell/process_state.hpp"
#include "velto_app_lib/shell/runtime.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/telemetry/trace_sink_fwd.hpp"
#include "velto_platform/desktop/desktop_facts.hpp"
#include "velto_platform/desktop/file_chooser.hpp"
#include "velto_platform/desktop/launch_at_login.hpp"
#include "velto_platform/desktop/notifier.hpp"
#include "velto_platform/desktop/sleep_watch.hpp"
#include "velto_platform/desktop/tray_host.hpp"
#include "velto_platform/desktop/window_shell.hpp"

namespace velto_app_lib::context {
struct ApplicationContext;
}

namespace velto_app_lib::shell {

// The operating-system services of one run; the program passes the Linux backends, tests the
// fakes.
struct DesktopServices {
  std::shared_ptr<velto_platform::desktop::WindowShell> shell;
  std::shared_ptr<velto_platform::desktop::Notifier> notifier;
  // Made on the main thread by the tray's installation.
  std::function<std::unique_ptr<velto_platform::desktop::TrayHost>()> make_tray;
  std::shared_ptr<velto_platform::desktop::SleepWatcher> sleep;
  std::shared_ptr<velto_platform::desktop::LaunchAtLogin> launch_at_login;
  std::shared_ptr<velto_platform::desktop::Opener> opener;
  std::shared_ptr<velto_platform::desktop::FileChooser> file_chooser;
  std::function<std::optional<bool>()> light_theme;
  // Telemetry and crash reports. The program hands in the exporter and the reporter; tests
  // leave them empty (the local log sink alone, no reporter) or record the calls.
  std::function<velto_core::telemetry::SharedTraceSink(bool telemetry_enabled, const std::string& endpoint,
                                                       const std::string& release)>
      make_trace_sink;
  // `after` posts a job that may block, a delay from now, on the application's runtime.
  std::function<void(const std::filesystem::path& crashes_dir, const std::string& release,
                     velto_core::telemetry::SharedTraceSink sink,
                     std::function<void(std::chrono::milliseconds delay, std::function<void()> job)> after)>
      start_crash_reporter;
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
};

// Where the program keeps its files; empty when the folder cannot be resolved.
struct AppPaths {
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> log_dir;
  // The running program's path, for the autostart entry.
  std::filesystem::path program;
};

class App {
 public:
  App(DesktopServices services, std::shared_ptr<const context::ApplicationContext> ctx, AppPaths paths,
      std::vector<std::string> args);
  // Runs what was handed to end_before_teardown, then lets the parts go.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // A thread that posts to the application hands in how to end it (within its own bound): the
  // application runs it when it goes, before any of its parts, the last handed in first.
  void end_before_teardown(std::function<void()> end);

  velto_platform::desktop::WindowShell& shell() const { return *services_.shell; }
  const DesktopServices& services() const { return services_; }
  const context::ApplicationContext& context() const { return *context_; }
  const AppPaths& paths() const { return paths_; }
  const std::vector<std::string>& args() const { return args_; }
  const velto_base::clock::Clock& clock() const { return *services_.clock; }
  Runtime& runtime() const { return *runtime_; }
  AppStates& states() { return states_; }
  const AppStates& states() const { return states_; }
  ProcessState& process() const { return *process_; }

  // Sends an event with a JSON payload to the pages; failures are the shell's.
  void emit(std::string_view event, std::string_view payload_json) const;

 private:
  DesktopServices services_;
  std::shared_ptr<const context::ApplicationContext> context_;
  AppPaths paths_;
  std::vector<std::string> args_;
  AppStates states_;
  velto_base::sync::Mutex teardown_lock_;
  std::vector<std::function<void()>> teardown_ VELTO_GUARDED_BY(teardown_lock_);
  std::unique_ptr<ProcessState> process_;
  // Last, so its jobs stop before anything they use goes.
  std::unique_ptr<Runtime> runtime_;
};

// Waits 600 ms, then ends the application with status 0.
void exit_after_wipe(App& app);

}  // namespace velto_app_lib::shell
