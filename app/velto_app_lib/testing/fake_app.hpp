#pragma once
// An application over the fake desktop services, with its files in a temporary folder.
#include <memory>

#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/hotkey/dictation_platform.hpp"
#include "velto_platform/hotkeys/fake_hotkeys.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_platform/desktop/fake_window_shell.hpp"
#include "velto_platform/desktop/notifier.hpp"
#include "velto_platform/desktop/tray_host.hpp"

namespace velto_app_lib::testing {

class FakeSleepWatcher final : public velto_platform::desktop::SleepWatcher {
 public:
  [[nodiscard]] std::expected<void, velto_platform::desktop::SleepWatchError> watch(
      std::function<void(velto_platform::desktop::PowerEvent)> on_event) override {
    if (fail) return std::unexpected(*fail);
    callback = std::move(on_event);
    return {};
  }
  std::optional<velto_platform::desktop::SleepWatchError> fail;
  std::function<void(velto_platform::desktop::PowerEvent)> callback;
};

class FakeLaunchAtLogin final : public velto_platform::desktop::LaunchAtLogin {
 public:
  [[nodiscard]] std::expected<bool, std::string> is_enabled() override {
    if (read_fails) return std::unexpected(std::string("cannot read"));
    return enabled;
  }
  [[nodiscard]] std::expected<void, std::string> enable() override {
    ++enables;
    enabled = true;
    return {};
  }
  [[nodiscard]] std::expected<void, std::string> disable() override {
    enabled = false;
    return {};
  }
  bool enabled = false;
  bool read_fails = false;
  int enables = 0;
};

struct FakeDesktop {
  std::shared_ptr<velto_platform::desktop::FakeWindowShell> shell = std::make_shared<velto_platform::desktop::FakeWindowShell>();
  std::shared_ptr<velto_platform::desktop::FakeNotifier> notifier = std::make_shared<velto_platform::desktop::FakeNotifier>();
  std::shared_ptr<FakeSleepWatcher> sleep = std::make_shared<FakeSleepWatcher>();
  std::shared_ptr<FakeLaunchAtLogin> login = std::make_shared<FakeLaunchAtLogin>();
  std::shared_ptr<velto_platform::desktop::FakeOpener> opener = std::make_shared<velto_platform::desktop::FakeOpener>();
  // The tray the application makes; the test reads it after installation.
  velto_platform::desktop::FakeTrayHost* tray = nullptr;
  std::vector<std::string> tray_failing;
  std::optional<bool> light;

  shell::DesktopServices services() {
    shell::DesktopServices s;
    s.shell = shell;
    s.notifier = notifier;
    s.make_tray = [this] {
      auto t = std::make_unique<velto_platform::desktop::FakeTrayHost>();
      t->failing = tray_failing;
      tray = t.get();
      return std::unique_ptr<velto_platform::desktop::TrayHost>(std::move(t));
    };
    s.sleep = sleep;
    s.launch_at_login = login;
    s.opener = opener;
    s.light_theme = [this] { return light; };
    return s;
  }
};

inline std::shared_ptr<const context::ApplicationContext> test_context() {
  static auto ctx = std::make_shared<const context::ApplicationContext>(
      context::generated_context(context::EmbeddedAssetTable::builtin()));
  return ctx;
}

struct FakeApp {
  velto_base::testing::TempDir dir;
  FakeDesktop desk;
  std::shared_ptr<velto_platform::hotkeys::FakeGlobalShortcuts> shortcuts =
      std::make_shared<velto_platform::hotkeys::FakeGlobalShortcuts>();
  std::unique_ptr<shell::App> app;

  explicit FakeApp(std::vector<std::string> args = {}) {
    app = std::make_unique<shell::App>(desk.services(), test_context(),
                                       shell::AppPaths{dir.path() / "data", dir.path() / "logs", dir.path() / "bin" / "velto_app"},
                                       std::move(args));
    // Dictation's keys come from the fake shortcuts; nothing else of the machine is used.
    auto platform = std::make_shared<hotkey::DictationPlatform>();
    platform->shortcuts = shortcuts;
    app->manage(platform);
  }
  // Creates the two windows as start-up does.
  void create_windows() {
    for (const char* label : {"main", "overlay"}) {
      const auto* def = context::find_window(app->context(), label);
      (void)desk.shell->create_window(context::window_options(*def, {}));
    }
  }
};

}  // namespace velto_app_lib::testing
