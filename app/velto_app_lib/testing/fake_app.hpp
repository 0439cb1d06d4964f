#pragma once
// An application over the fake desktop services, with its files in a temporary folder.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_app_lib/shell/app.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_platform/desktop/fake_file_chooser.hpp"
#include "velto_platform/desktop/fake_notifier.hpp"
#include "velto_platform/desktop/fake_opener.hpp"
#include "velto_platform/desktop/fake_window_shell.hpp"
#include "velto_platform/desktop/launch_at_login.hpp"
#include "velto_platform/desktop/notifier.hpp"
#include "velto_platform/desktop/sleep_watch.hpp"
#include "velto_platform/desktop/tray_host.hpp"

namespace velto_platform::hotkeys {
class FakeGlobalShortcuts;
}

namespace velto_app_lib::testing {

class FakeSleepWatcher final : public velto_platform::desktop::SleepWatcher {
 public:
  [[nodiscard]] std::expected<void, velto_platform::desktop::SleepWatchError> watch(
      std::function<void(velto_platform::desktop::PowerEvent)> on_event) override;
  std::optional<velto_platform::desktop::SleepWatchError> fail;
  std::function<void(velto_platform::desktop::PowerEvent)> callback;
};

class FakeLaunchAtLogin final : public velto_platform::desktop::LaunchAtLogin {
 public:
  [[nodiscard]] std::expected<bool, std::string> is_enabled() override;
  [[nodiscard]] std::expected<void, std::string> enable() override;
  [[nodiscard]] std::expected<void, std::string> disable() override;
  bool enabled = false;
  bool read_fails = false;
  int enables = 0;
};

struct FakeDesktop {
  FakeDesktop();

  std::shared_ptr<velto_platform::desktop::FakeWindowShell> shell;
  std::shared_ptr<velto_platform::desktop::FakeNotifier> notifier;
  std::shared_ptr<FakeSleepWatcher> sleep;
  std::shared_ptr<FakeLaunchAtLogin> login;
  std::shared_ptr<velto_platform::desktop::FakeOpener> opener;
  std::shared_ptr<velto_platform::desktop::FakeFileChooser> chooser;
  // The tray the application makes; the test reads it after installation.
  velto_platform::desktop::FakeTrayHost* tray = nullptr;
  std::vector<std::string> tray_failing;
  std::optional<bool> light;

  shell::DesktopServices services();
};

// The generated context, made once for the whole test program.
std::shared_ptr<const context::ApplicationContext> test_context();
// The same with the update service at `endpoint_template` and packages signed by `public_key`.
std::shared_ptr<const context::ApplicationContext> test_context_updating_from(const std::string& endpoint_template,
                                                                              const std::string& public_key);

struct FakeApp {
  velto_base::testing::TempDir dir;
  FakeDesktop desk;
  std::shared_ptr<velto_platform::hotkeys::FakeGlobalShortcuts> shortcuts;
  std::unique_ptr<shell::App> app;

  // The context is the tests' own unless one is given (another update endpoint, say).
  explicit FakeApp(std::vector<std::string> args = {}, std::shared_ptr<const context::ApplicationContext> ctx = nullptr);
  ~FakeApp();
  // Dictation's keys come from the fake shortcuts; nothing else of the machine is used.
  void use_fake_shortcuts();
  // Creates the two windows as start-up does.
  void create_windows();
  // Builds the program's services as start-up does, over the registered machine, after the
  // settings (read from the data folder when none are loaded yet).
  void start_services();
};

}  // namespace velto_app_lib::testing
