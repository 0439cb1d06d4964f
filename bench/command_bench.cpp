// In-process command dispatch: a trivial command's name matched, its argument read, its body
// run and its reply written, without the page. Reports p50 and p99 of single calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "velto_app_lib/commands/dispatch.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_platform/desktop/fake_notifier.hpp"
#include "velto_platform/desktop/fake_window_shell.hpp"
#include "velto_platform/desktop/notifier.hpp"
#include "velto_platform/desktop/tray_host.hpp"

namespace {

namespace json = velto_base::json;
namespace desk = velto_platform::desktop;
using namespace velto_app_lib;
using Clock = std::chrono::steady_clock;

struct NameArgs {
  std::string name;
};
// Ties the JSON key "name" to the struct's field, so {"name":"Ada"} arrives in the command's body
// as a.name == "Ada".
constexpr auto kNameArgs = json::Fields{json::req("name", &NameArgs::name)};

// Builds the app on fake desktop services, with default paths and an empty argument list, so no
// real window, tray or notification enters the timings.
std::unique_ptr<shell::App> bench_app() {
  shell::DesktopServices services;
  services.shell = std::make_shared<desk::FakeWindowShell>();
  services.notifier = std::make_shared<desk::FakeNotifier>();
  services.make_tray = [] { return std::unique_ptr<desk::TrayHost>(std::make_unique<desk::FakeTrayHost>()); };
  auto ctx = std::make_shared<const context::ApplicationContext>(
      context::generated_context(context::EmbeddedAssetTable::builtin()));
  return std::make_unique<shell::App>(services, ctx, shell::AppPaths{}, std::vector<std::string>{});
}

// Registers a single command whose body ignores the app and returns its argument, leaving almost
// nothing but dispatch cost to measure. The name must be one that find_command also knows, because
// the direct benchmark dereferences that lookup's index unchecked and runs the registry with it.
std::shared_ptr<commands::Registry> bench_registry() {
  auto r = std::make_shared<commands::Registry>();
  r->add<NameArgs, std::string>("set_user_name", kNameArgs,
                                [](shell::App&, NameArgs a) -> std::expected<std::string, std::string> { return a.name; });
  return r;
}

// Sorts the caller's samples in place and picks percentiles by index: 20000 samples give p50 from
// index 10000 and p99 from index 19800. The p99 index stays below the size for any non-empty
// vector, and an empty one returns early without counters.
void report(benchmark::State& state, std::vector<double>& ns) {
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  state.counters["p50_us"] = ns[ns.size() / 2] / 1000.0;
  state.counters["p99_us"] = ns[ns.size() * 99 / 100] / 1000.0;
}

// Match, argument text parsed and read, body, reply written: what every call costs before any
// thread hop.
void BM_DispatchTrivialCommand(benchmark::State& state) {
  auto app = bench_app();
  auto registry = bench_registry();
  const std::string args = R"({"name":"Ada"})";
  std::vector<double> ns;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto index = commands::find_command("set_user_name");
    auto parsed = json::parse(args);
    // Text that fails to parse would reach the command as an empty JSON value; the fixed text here
    // parses.
    commands::CommandArgs in{parsed ? std::move(*parsed) : json::Value{}, false};
    auto reply = registry->run(*app, *index, in);
    benchmark::DoNotOptimize(reply);
    // The clock is read before push_back runs, so growth of the vector stays out of the samples,
    // though not out of the benchmark's own time.
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  report(state, ns);
}
BENCHMARK(BM_DispatchTrivialCommand)->Iterations(20000);

// The same through the dispatcher: the call handed to the sync lane and answered from it.
void BM_DispatchThroughTheLane(benchmark::State& state) {
  auto app = bench_app();
  // Declared after the app, so it is destroyed first and the app outlives it.
  commands::Dispatcher dispatcher(bench_registry());
  std::vector<double> ns;
  for (auto _ : state) {
    // A promise can be fulfilled only once, so each call gets a new one, made before the clock
    // starts.
    std::promise<void> done;
    auto f = done.get_future();
    const auto t0 = Clock::now();
    dispatcher.dispatch(*app, desk::PageCall{"main", "set_user_name", R"({"name":"Ada"})"},
                        [&](desk::ShellResult<std::string>) { done.set_value(); });
    // The callback holds the promise by reference, so the iteration must not end before it has
    // answered. The sample therefore also includes waking this thread, and an error reply ends the
    // wait just as a success does.
    f.wait();
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  report(state, ns);
}
BENCHMARK(BM_DispatchThroughTheLane)->Iterations(5000);

}  // namespace
