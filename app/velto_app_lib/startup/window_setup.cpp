/*
 * Builds the application context and opens the GTK window shell whose callbacks lead into the app.
 * The shell serves page assets from that context, passes page calls through the call gate to a
 * command dispatcher, and hands window events straight to on_window_event. Both routes look at the
 * caller's app pointer when they run, so the shell can be opened before the app exists.
 */
#include "velto_app_lib/startup/linux_desktop.hpp"

#include <cstdio>
#include <cstdlib>

#include "velto_app_lib/commands/dispatch.hpp"
#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/startup/call_gate.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/startup/window_events.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_platform/desktop/gtk_shell.hpp"

namespace velto_app_lib::startup {

namespace desk = velto_platform::desktop;

// Runs the generator on a thread with a stack of 8u << 20 = 8,388,608 bytes and waits for it. It
// returns a filled pointer or ends the process, so callers need no null check.
std::shared_ptr<context::ApplicationContext> generated_context_on_large_stack() {
  std::shared_ptr<context::ApplicationContext> ctx;
  auto t = velto_base::thread::spawn(
      "velto-context",
      [&ctx] { ctx = std::make_shared<context::ApplicationContext>(context::generated_context(context::EmbeddedAssetTable::builtin())); },
      velto_base::thread::SpawnOptions{8u << 20});
  if (!t) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", t.error().c_str());
    std::abort();
  }
  // The join must come before ctx is read: the thread writes it through a reference to this frame,
  // with no lock.
  if (auto joined = t->join(); !joined || !ctx) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::exit(101);
  }
  return ctx;
}

// The callbacks keep a reference to the caller's shared_ptr, not a copy, so that variable itself
// must outlive them; a value assigned later is seen by the next callback.
std::shared_ptr<desk::GtkWindowShell> open_window_shell(std::shared_ptr<context::ApplicationContext> ctx,
                                                        std::shared_ptr<App>& app, std::shared_ptr<CallGate> calls,
                                                        std::function<void(std::string_view label)> page_painted,
                                                        bool software_rendering,
                                                        const std::filesystem::path& program) {
  const std::string csp = ctx->config.security.csp;
  desk::GtkShellOptions options;
  // Holding ctx by value keeps the assets alive as long as the handler.
  options.assets = [ctx, csp](std::string_view path) {
    return context::serve_asset(*ctx->assets, csp, "velto://localhost", path);
  };
  options.bridge_script = std::string(context::bridge_script());
  options.software_rendering = software_rendering;
  // The web process's extension sits beside the program (not in the sanitizer trees).
  if (std::error_code ec; std::filesystem::is_directory(program.parent_path() / "web-process", ec)) {
    // For a program at /opt/app/velto_app this is /opt/app/web-process.
    options.web_process_extensions = (program.parent_path() / "web-process").string();
  }
  // The command table is built once, here, and shared by all page calls.
  options.on_call = [&app, calls, table = std::make_shared<commands::Dispatcher>(std::make_shared<const commands::Registry>(application_commands()))](
                        desk::PageCall call, desk::PageReply reply) {
    // The job is mutable so that call and reply can be moved on into the dispatcher.
    calls->pass([&app, table, call = std::move(call), reply = std::move(reply)]() mutable {
      if (app) table->dispatch(*app, std::move(call), std::move(reply));
    });
  };
  options.on_window_event = [&app](std::string_view label, desk::WindowEventKind kind) {
    if (app) on_window_event(*app, label, kind);
  };
  options.on_refused_navigation = [](std::string_view label, std::string_view uri) {
    velto_base::logging::warn("velto_app::window", "navigation away from the interface refused",
                              {{"window", label}, {"uri", uri}});
  };
  options.on_page_loaded = [](std::string_view label, std::string_view uri) {
    velto_base::logging::info("velto_app::window", "page loaded", {{"window", label}, {"uri", uri}});
  };
  options.on_page_painted = [page_painted = std::move(page_painted)](std::string_view label) {
    velto_base::logging::debug("velto_app::window", "page painted", {{"window", label}});
    // The caller may pass an empty function, which would throw if called.
    if (page_painted) page_painted(label);
  };
  return desk::gtk_window_shell(std::move(options));
}

}  // namespace velto_app_lib::startup
