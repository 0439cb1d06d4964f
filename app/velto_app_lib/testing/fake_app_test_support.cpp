/*
 * Builds the fakes that let a whole application run inside a test process. A FakeDesktop holds the
 * fake platform services and hands them out as DesktopServices, and FakeApp feeds those, a test
 * context and paths under its own folder to shell::App. Services and windows are not made by the
 * constructor: a test asks for them through start_services and create_windows.
 */
#include "velto_app_lib/testing/fake_app.hpp"

#include <nlohmann/json.hpp>

#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_platform/hotkeys/fake_hotkeys.hpp"

namespace velto_app_lib::testing {

namespace desk = velto_platform::desktop;

std::expected<void, desk::SleepWatchError> FakeSleepWatcher::watch(std::function<void(desk::PowerEvent)> on_event) {
  // A set failure is returned before the callback is stored, so an earlier callback stays in
  // place.
  if (fail) return std::unexpected(*fail);
  callback = std::move(on_event);
  return {};
}

std::expected<bool, std::string> FakeLaunchAtLogin::is_enabled() {
  if (read_fails) return std::unexpected(std::string("cannot read"));
  return enabled;
}

std::expected<void, std::string> FakeLaunchAtLogin::enable() {
  ++enables;
  enabled = true;
  return {};
}

std::expected<void, std::string> FakeLaunchAtLogin::disable() {
  enabled = false;
  return {};
}

FakeDesktop::FakeDesktop()
    : shell(std::make_shared<desk::FakeWindowShell>()),
      notifier(std::make_shared<desk::FakeNotifier>()),
      sleep(std::make_shared<FakeSleepWatcher>()),
      login(std::make_shared<FakeLaunchAtLogin>()),
      opener(std::make_shared<desk::FakeOpener>()),
      chooser(std::make_shared<desk::FakeFileChooser>()) {}

shell::DesktopServices FakeDesktop::services() {
  shell::DesktopServices s;
  s.shell = shell;
  s.notifier = notifier;
  // The tray and theme lambdas hold this, so the FakeDesktop must stay at its address for as long
  // as the services are in use.
  s.make_tray = [this] {
    auto t = std::make_unique<desk::FakeTrayHost>();
    t->failing = tray_failing;
    // The caller owns the host; this pointer is borrowed for inspection and dangles once that
    // owner lets go.
    tray = t.get();
    return std::unique_ptr<desk::TrayHost>(std::move(t));
  };
  s.sleep = sleep;
  s.launch_at_login = login;
  s.opener = opener;
  s.file_chooser = chooser;
  s.light_theme = [this] { return light; };
  return s;
}

std::shared_ptr<const context::ApplicationContext> test_context() {
  // Built on the first call and shared afterwards, which is sound because it is handed out as
  // const.
  static auto ctx = [] {
    auto c = context::generated_context(context::EmbeddedAssetTable::builtin());
    // Tests stay on this machine: the update check of a started application finds nothing
    // listening here instead of asking the real update host.
    c.config.services["updater"]["endpoints"] = nlohmann::json::array({"http://127.0.0.1:9/stable/latest.json"});
    return std::make_shared<const context::ApplicationContext>(std::move(c));
  }();
  return ctx;
}

// Makes a fresh context on each call, so the endpoint and key of one test never reach the shared
// test_context.
std::shared_ptr<const context::ApplicationContext> test_context_updating_from(const std::string& endpoint_template,
                                                                              const std::string& public_key) {
  auto c = context::generated_context(context::EmbeddedAssetTable::builtin());
  c.config.services["updater"]["endpoints"] = nlohmann::json::array({endpoint_template});
  c.config.services["updater"]["pubkey"] = public_key;
  return std::make_shared<const context::ApplicationContext>(std::move(c));
}

// The fake shortcuts are made before the body runs, because use_fake_shortcuts puts them into the
// machine state. A null ctx selects the shared test context.
FakeApp::FakeApp(std::vector<std::string> args, std::shared_ptr<const context::ApplicationContext> ctx)
    : shortcuts(std::make_shared<velto_platform::hotkeys::FakeGlobalShortcuts>()) {
  app = std::make_unique<shell::App>(desk.services(), ctx ? std::move(ctx) : test_context(),
                                     shell::AppPaths{dir.path() / "data", dir.path() / "logs", dir.path() / "bin" / "velto_app"},
                                     std::move(args));
  use_fake_shortcuts();
}

FakeApp::~FakeApp() = default;

void FakeApp::use_fake_shortcuts() {
  auto platform = std::make_shared<machine::Machine>();
  platform->shortcuts = shortcuts;
  app->states().machine.set(platform);
}

// Keeps settings that a test has already placed. On failure the assertion returns from this helper
// and leaves states.services as it was.
void FakeApp::start_services() {
  auto& states = app->states();
  if (!states.settings) states.settings = settings::app_state_init(dir.path() / "data");
  auto built = services::start_app_services(*app, *states.machine.get());
  ASSERT_TRUE(built) << built.error();
  states.services = *built;
}

void FakeApp::create_windows() {
  for (const char* label : {"main", "overlay"}) {
    // Both labels must be defined in the context, since the result is dereferenced directly.
    const auto* def = context::find_window(app->context(), label);
    (void)desk.shell->create_window(context::window_options(*def, {}));
  }
}

}  // namespace velto_app_lib::testing
