// The desktop shell under an X server (run under scripts/with_services.sh, which starts a
// private Xvfb): cold start of the program to its main page and to the page's first paint on
// the screen, and a command's round trip from the page to the core and back.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "spawn_program.hpp"
#include "velto_app_lib/commands/dispatch.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/gtk_shell.hpp"
#include "velto_platform/desktop/fake_notifier.hpp"
#include "velto_platform/desktop/tray_host.hpp"
#include "velto_base/json/value.hpp"
#include "velto_core/config/app_config.hpp"
#include "x_window_probe.hpp"

namespace {

namespace desk = velto_platform::desktop;
using Clock = std::chrono::steady_clock;

// A number of the page's report; JSON.stringify writes a whole number without a fraction.
double report_number(const velto_base::json::Value& report, std::string_view key) {
  const auto* v = report.find(key);
  if (!v) return 0;
  switch (v->kind()) {
    case velto_base::json::Value::Kind::Unsigned: return static_cast<double>(v->as_unsigned());
    case velto_base::json::Value::Kind::Signed: return static_cast<double>(v->as_signed());
    case velto_base::json::Value::Kind::Float: return v->as_float();
    default: return 0;
  }
}

std::string temp_folder() {
  std::string pattern = "/tmp/velto_bench_XXXXXX";
  return ::mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
}

// The program started with fresh folders, its output on a pipe; stopped and its folders gone
// at the end.
struct StartedProgram {
  std::string home = temp_folder();
  pid_t pid = 0;
  int out = -1;
  Clock::time_point start;

  bool spawn() {
    std::filesystem::create_directories(home + "/run");
    std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
    // A first start but for telemetry, which would reach beyond this machine; the other
    // settings are filled in with their defaults as on any first start.
    std::filesystem::create_directories(home + "/data/ai.velto.app");
    std::ofstream(home + "/data/ai.velto.app/config.json")
        << "{\"version\":" << velto_core::config::kSchemaVersion << ",\"telemetry_enabled\":false}\n";
    start = Clock::now();
    const auto spawned = velto_bench::spawn_program(VELTO_APP_PATH, home);
    pid = spawned.pid;
    out = spawned.out;
    return pid != 0;
  }

  ~StartedProgram() {
    if (pid) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    if (out >= 0) {
      // The program's web processes end a moment after it and may still be writing in its
      // folders. They share its output: the pipe's end comes once the last of them is gone.
      const auto limit = Clock::now() + std::chrono::seconds(20);
      char buf[4096];
      for (pollfd p{out, POLLIN, 0}; Clock::now() < limit;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::read(out, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      }
      ::close(out);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

// Starts the program with fresh folders and times it until its main page has loaded.
void BM_ColdStartToMainPage(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X server");
  for (auto _ : state) {
    StartedProgram program;
    if (!program.spawn()) return state.SkipWithError("could not start the program");
    std::string seen;
    char buf[4096];
    bool loaded = false;
    while (!loaded) {
      ssize_t n = ::read(program.out, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      loaded = seen.find("page loaded window=main") != std::string::npos;
    }
    const auto elapsed = Clock::now() - program.start;
    if (!loaded) return state.SkipWithError("the main page never loaded");
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}
BENCHMARK(BM_ColdStartToMainPage)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// Starts the program with fresh folders and watches its main window from outside until the page
// has painted on it: when the window is mapped, when it first shows more than black (its
// background), and when it first shows more than one colour (the page).
void BM_ColdStartToFirstPaint(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X server");
  bench::XWindowProbe probe;
  if (!probe.ok()) return state.SkipWithError("no display");
  constexpr int kMainWindowWidth = 1000;
  for (auto _ : state) {
    StartedProgram program;
    if (!program.spawn()) return state.SkipWithError("could not start the program");
    ::fcntl(program.out, F_SETFL, O_NONBLOCK);
    std::optional<double> mapped, background, painted, loaded;
    std::string seen;
    char buf[4096];
    while (!painted && Clock::now() - program.start < std::chrono::seconds(30)) {
      // The program must never block on a full pipe.
      for (ssize_t n; (n = ::read(program.out, buf, sizeof buf)) > 0;) {
        if (!loaded) seen.append(buf, static_cast<std::size_t>(n));
      }
      const auto look = probe.look(kMainWindowWidth);
      const double at = std::chrono::duration<double, std::milli>(Clock::now() - program.start).count();
      if (!loaded && seen.find("page loaded window=main") != std::string::npos) loaded = at;
      if (look != bench::WindowLook::Absent && !mapped) mapped = at;
      if ((look == bench::WindowLook::Flat || look == bench::WindowLook::Painted) && !background) background = at;
      if (look == bench::WindowLook::Painted) painted = at;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!painted) return state.SkipWithError("the main window never painted");
    state.SetIterationTime(*painted / 1000.0);
    state.counters["mapped_ms"] = mapped.value_or(0);
    state.counters["background_ms"] = background.value_or(0);
    state.counters["painted_ms"] = *painted;
    // The window is mapped as soon as it is created: from there to the page drawn.
    state.counters["mapped_to_painted_ms"] = mapped ? *painted - *mapped : 0;
    // When the program heard that the page had loaded (0 when not yet at the paint).
    state.counters["page_loaded_ms"] = loaded.value_or(0);
  }
}
BENCHMARK(BM_ColdStartToFirstPaint)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// A trivial command from the page to the core and back, timed in the page.
void BM_CommandRoundTrip(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X server");
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  using namespace velto_app_lib;
  auto ctx = std::make_shared<const context::ApplicationContext>(context::generated_context(context::EmbeddedAssetTable::builtin()));
  std::unique_ptr<shell::App> app;
  velto_base::sync::Mutex m;
  std::optional<velto_base::json::Value> report;
  int loaded = 0;
  desk::GtkShellOptions o;
  const std::string csp = ctx->config.security.csp;
  o.assets = [ctx, csp](std::string_view p) { return context::serve_asset(*ctx->assets, csp, "velto://localhost", p); };
  o.bridge_script = std::string(context::bridge_script());
  auto table = std::make_shared<commands::Dispatcher>(std::make_shared<const commands::Registry>(startup::application_commands()));
  o.on_call = [&](desk::PageCall call, desk::PageReply reply) {
    if (call.command == "bench_report") {
      velto_base::sync::LockGuard lock(m);
      // Not JSON: an empty report, whose figures read as 0.
      report = velto_base::json::parse(call.args_json).value_or(velto_base::json::Value{});
      return reply(std::string("null"));
    }
    table->dispatch(*app, std::move(call), std::move(reply));
  };
  o.on_page_loaded = [&](std::string_view, std::string_view) { ++loaded; };
  std::shared_ptr<desk::GtkWindowShell> gtk = desk::gtk_window_shell(std::move(o));
  shell::DesktopServices services;
  services.shell = gtk;
  services.notifier = std::make_shared<desk::FakeNotifier>();
  services.make_tray = [] { return std::unique_ptr<desk::TrayHost>(std::make_unique<desk::FakeTrayHost>()); };
  const std::string home = temp_folder();
  app = std::make_unique<shell::App>(services, ctx, shell::AppPaths{home + "/data", home + "/logs", home + "/velto_app"},
                                     std::vector<std::string>{});
  if (!startup::setup_hook(*app)) return state.SkipWithError("start-up failed");
  auto spin = [&](auto done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  spin([&] { return loaded >= 2; });
  constexpr int kCalls = 500;
  for (auto _ : state) {
    {
      velto_base::sync::LockGuard lock(m);
      report.reset();
    }
    (void)gtk->run_script("main", R"((async () => {
        const t = [];
        for (let i = 0; i < 500; i++) {
          const s = performance.now();
          await velto.invoke("get_applied_window_material");
          t.push(performance.now() - s);
        }
        t.sort((a, b) => a - b);
        await velto.invoke("bench_report", {p50: t[250], p90: t[450], p99: t[495]});
      })())");
    spin([&] {
      velto_base::sync::LockGuard lock(m);
      return report.has_value();
    });
    velto_base::sync::LockGuard lock(m);
    if (!report) return state.SkipWithError("the page never answered");
    state.SetIterationTime(report_number(*report, "p50") / 1000.0);
    state.counters["p50_ms"] = report_number(*report, "p50");
    state.counters["p90_ms"] = report_number(*report, "p90");
    state.counters["p99_ms"] = report_number(*report, "p99");
    state.counters["calls"] = kCalls;
  }
  app->runtime().stop();
  app.reset();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace
