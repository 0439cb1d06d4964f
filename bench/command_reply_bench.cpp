// How long a page waits for `get_settings` through the dispatcher of a started application:
// idle, and while an update downloads (its package held for the whole run) and a check of an
// own server that never answers has just begun (a fresh one before every call). Reports p50,
// p99 and the longest of single calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "velto_app_lib/commands/dispatch.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/updater/program_folder.hpp"
#include "velto_app_lib/updater/update_test_support.hpp"

namespace {

namespace desk = velto_platform::desktop;
namespace upd = velto_app_lib::updater;
using Outcome = std::expected<std::string, std::string>;
using Clock = std::chrono::steady_clock;

struct ReplyRig {
  upd::testing::UpdateServer updates;
  upd::testing::TestSigner signer;
  upd::testing::SilentServer dead;
  velto_app_lib::testing::FakeApp fx{{}, velto_app_lib::testing::test_context_updating_from(updates.endpoint_template(),
                                                                                            signer.public_key_base64())};
  velto_app_lib::commands::Dispatcher dispatcher{
      std::make_shared<velto_app_lib::commands::Registry>(velto_app_lib::startup::application_commands())};
  std::vector<std::future<Outcome>> held;
  int checks = 0;

  ReplyRig() {
    const auto dir = fx.app->paths().program.parent_path();
    std::filesystem::create_directories(dir);
    std::ofstream(dir / std::string(upd::kProgramMarkFile)) << upd::program_mark_text();
    if (!velto_app_lib::startup::setup_hook(*fx.app)) {
      std::fprintf(stderr, "the application did not start\n");
      std::abort();
    }
    // The start-up's own background jobs settle first, so that both runs measure the calls alone.
    for (int i = 0; i < 500; ++i) (void)call("get_settings", "{}").get();
  }
  ~ReplyRig() {
    dead.release();
    {
      std::lock_guard lock(updates.mutex);
      updates.hold_package = false;
    }
    updates.released.notify_all();
    for (auto& f : held) f.wait();
  }

  std::future<Outcome> call(std::string command, std::string args) {
    auto p = std::make_shared<std::promise<Outcome>>();
    auto f = p->get_future();
    dispatcher.dispatch(*fx.app, desk::PageCall{"main", std::move(command), std::move(args)},
                        [p](desk::ShellResult<std::string> r) { p->set_value(std::move(r)); });
    return f;
  }

  // An update downloading, its package held.
  void hold_download() {
    const auto package =
        upd::testing::make_zip({{"velto_app", "new", 0755}, {std::string(upd::kProgramMarkFile), upd::program_mark_text()}});
    updates.offer("2.11.0", package, signer.sign(package, "version:2.11.0"));
    {
      std::lock_guard lock(updates.mutex);
      updates.hold_package = true;
    }
    held.push_back(call("install_update", "{}"));
    if (!updates.wait_for_package_requests(1)) {
      std::fprintf(stderr, "the update did not begin to download\n");
      std::abort();
    }
  }
  // A check of the silent server, once its first request has arrived there.
  void begin_dead_check() {
    held.push_back(call("verify_own_server", R"({"draft":{"baseUrl":")" + dead.url("/v1") +
                                                 R"(","model":"m","credential":{"kind":"none"},"checkStructured":false}})"));
    if (!dead.wait_for_requests(++checks)) {
      std::fprintf(stderr, "the check did not reach the server\n");
      std::abort();
    }
  }
};

void report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
}

double timed_get_settings(ReplyRig& rig, benchmark::State& state) {
  const auto t0 = Clock::now();
  auto reply = rig.call("get_settings", "{}").get();
  if (!reply) state.SkipWithError(reply.error().c_str());
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void BM_GetSettingsIdle(benchmark::State& state) {
  ReplyRig rig;
  std::vector<double> us;
  for (auto _ : state) us.push_back(timed_get_settings(rig, state));
  report(state, us);
}
BENCHMARK(BM_GetSettingsIdle)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Each call is made while the download runs and a dead-server check has just begun; the checks
// add up (each holds its thread until its own time limits end it), so the run stays short.
void BM_GetSettingsBesideADownloadAndADeadServerCheck(benchmark::State& state) {
  ReplyRig rig;
  rig.hold_download();
  std::vector<double> us;
  for (auto _ : state) {
    state.PauseTiming();
    rig.begin_dead_check();
    state.ResumeTiming();
    us.push_back(timed_get_settings(rig, state));
  }
  report(state, us);
}
BENCHMARK(BM_GetSettingsBesideADownloadAndADeadServerCheck)->Iterations(40)->Unit(benchmark::kMicrosecond);

}  // namespace
