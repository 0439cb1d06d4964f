// The desktop shell under an X server (run under scripts/with_services.sh, which starts a
// private Xvfb): cold start of the program to its main page and to the page's first paint on
// the screen, on an empty profile with nothing else running and in a session as a user has it
// (window manager, tray host, notification daemon, PulseAudio, a profile of 1,000 dictations
// and 50 meetings), and a command's round trip from the page to the core and back.
// VELTO_BENCH_PROGRAM names the program to start (an installed velto_app), else the build's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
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
#include "velto_core/config/config_file.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/meeting/store/database.hpp"
#include "velto_platform/testing/private_pulse.hpp"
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

// A program of the machine, started with the bench's environment and stopped at the end.
struct Helper {
  pid_t pid = 0;
  explicit Helper(std::vector<std::string> argv, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    for (const auto& v : extra_env) env_text.push_back(v);
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    if (!pid) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// What a session has beside the program; each part on its own so that its cost shows.
enum SessionPart : int {
  kWindowManager = 1,
  kTrayHost = 2,
  kNotificationDaemon = 4,
  kPulseAudio = 8,
  kProfile = 16,
};

// A returning user's data folder: setup done, 1,000 dictations and 50 meetings of 200 utterances.
const std::string& filled_profile() {
  static const std::string folder = [] {
    const std::string dir = temp_folder() + "/ai.velto.app";
    std::filesystem::create_directories(dir);
    // Every setting written, as the program writes them: a partial file is a damaged one, which
    // the start reports.
    velto_core::config::AppConfig settings;
    settings.telemetry_enabled = false;
    settings.first_dictation_pending = false;
    std::ofstream(dir + "/config.json") << velto_core::config::config_text(settings);
    auto history = velto_core::history::open_trace_store(dir + "/history.redb");
    for (int i = 0; history && i < 1000; ++i) {
      velto_core::history::HistoryEntry e;
      e.trace.trace_id = "trace-" + std::to_string(i);
      e.trace.build = "bench";
      e.trace.machine.os = "linux";
      e.trace.engine = {"nemotron-streaming", "nemotron-speech-streaming-en-0.6b", "cpu"};
      e.trace.outcome = velto_core::trace::DictationOutcome::Pasted;
      e.trace.timings_ms.e2e = 250;
      e.trace.audio.duration_ms = 4000;
      e.trace.words_dictated = 12;
      e.raw_text = "this is the raw text of dictation number " + std::to_string(i);
      e.cleaned_text = "This is the cleaned text of dictation number " + std::to_string(i) + ".";
      e.inserted_at_unix_ms = 1'760'000'000'000ull + static_cast<std::uint64_t>(i) * 600'000;
      (void)(*history)->insert(e);
    }
    namespace ms = velto_core::meeting::store;
    // Where the program reads them: the meeting store's folder under the data folder.
    std::filesystem::create_directories(dir + "/meetings");
    auto meetings = ms::open_meeting_database(dir + "/meetings");
    for (std::uint64_t n = 1; meetings && n <= 50; ++n) {
      ms::MeetingRecord r;
      r.id = fmt::format("01J{:023}", n);
      r.started_at_unix_ms = 1'760'000'000'000ull + n * 86'400'000;
      r.ended_at_unix_ms = r.started_at_unix_ms + 3'600'000;
      r.state = ms::MeetingState::complete();
      r.duration_ms = 3'600'000;
      r.notes = ms::NotesState::Written;
      r.title = "Planning " + std::to_string(n);
      (void)(*meetings)->insert_meeting(r);
      auto batch = (*meetings)->begin_utterance_batch(r.id);
      if (!batch) continue;
      for (int i = 0; i < 200; ++i) {
        ms::Utterance u;
        const std::uint64_t seq = batch->take_seq();
        u.id = {r.id, seq};
        u.track = seq % 2 ? ms::MeetingTrack::Microphone : ms::MeetingTrack::System;
        u.attribution = ms::Attribution::attributed(seq % 2 ? "mic" : "sys-1");
        u.text = u.raw_text = "so the next thing on the list is the release date and who will write the notes";
        u.samples = {seq * 57600, seq * 57600 + 48000};
        u.host_ms = {seq * 3600, seq * 3600 + 3000};
        u.slots = ms::slots_of(u.samples);
        batch->utterances.push_back(std::move(u));
      }
      (void)(*meetings)->put_utterance_batch(*batch, {});
    }
    return dir;
  }();
  return folder;
}

// The program started with fresh folders, its output on a pipe; stopped and its folders gone
// at the end. With `profile` its data folder starts as a copy of the filled one.
struct StartedProgram {
  std::string home = temp_folder();
  pid_t pid = 0;
  int out = -1;
  Clock::time_point start;
  bool profile = false;
  std::vector<std::string> extra_env;

  bool spawn() {
    std::filesystem::create_directories(home + "/run");
    std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home + "/data/ai.velto.app");
    if (profile) {
      std::filesystem::copy(filled_profile(), home + "/data/ai.velto.app", std::filesystem::copy_options::recursive);
    } else {
      // A first start but for telemetry, which would reach beyond this machine; the other
      // settings are filled in with their defaults as on any first start.
      std::ofstream(home + "/data/ai.velto.app/config.json")
          << "{\"version\":" << velto_core::config::kSchemaVersion << ",\"telemetry_enabled\":false}\n";
    }
    start = Clock::now();
    const auto spawned = velto_bench::spawn_program(VELTO_APP_PATH, home, extra_env);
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
// background), and when it first shows more than one colour (the page). The argument names the
// parts of a session running beside it (SessionPart), 0 for none.
void BM_ColdStartToFirstPaint(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X server");
  bench::XWindowProbe probe;
  if (!probe.ok()) {
    fmt::print(stderr, "the bench could not open the display\n");
    return state.SkipWithError("no display");
  }
  const int parts = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<Helper>> session;
  if (parts & kWindowManager) session.push_back(std::make_unique<Helper>(std::vector<std::string>{"openbox", "--sm-disable"}));
  if (parts & kTrayHost) session.push_back(std::make_unique<Helper>(std::vector<std::string>{"tint2"}));
  if (parts & kNotificationDaemon) session.push_back(std::make_unique<Helper>(std::vector<std::string>{"dunst"}));
  std::optional<velto_platform::testing::PrivatePulse> pulse;
  std::vector<std::string> extra_env;
  if (parts & kPulseAudio) {
    pulse.emplace();
    extra_env = {"PULSE_SERVER=" + pulse->server()};
  }
  if (parts & kProfile) (void)filled_profile();
  // The helpers are up before the first start (a session's are there long before the program),
  // and the previous repetition's program has let go of the machine: without the pause the empty
  // case started while the last one's web processes were still ending, and read half a second
  // slower than any session.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  constexpr int kMainWindowWidth = 1000;
  struct Times {
    std::optional<double> mapped, background, painted, loaded;
  };
  // One start; the reason when it did not paint.
  auto attempt = [&](Times& t) -> std::optional<std::string> {
    StartedProgram program;
    program.profile = (parts & kProfile) != 0;
    program.extra_env = extra_env;
    if (!program.spawn()) return "could not start the program";
    ::fcntl(program.out, F_SETFL, O_NONBLOCK);
    std::string seen;
    char buf[4096];
    while (!t.painted && Clock::now() - program.start < std::chrono::seconds(30)) {
      // The program must never block on a full pipe.
      for (ssize_t n; (n = ::read(program.out, buf, sizeof buf)) > 0;) {
        if (!t.loaded) seen.append(buf, static_cast<std::size_t>(n));
      }
      const auto look = probe.look(program.pid, kMainWindowWidth);
      const double at = std::chrono::duration<double, std::milli>(Clock::now() - program.start).count();
      if (!t.loaded && seen.find("page loaded window=main") != std::string::npos) t.loaded = at;
      if (look != bench::WindowLook::Absent && !t.mapped) t.mapped = at;
      if ((look == bench::WindowLook::Flat || look == bench::WindowLook::Painted) && !t.background) t.background = at;
      if (look == bench::WindowLook::Painted) t.painted = at;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (t.painted) return std::nullopt;
    int status = 0;
    if (::waitpid(program.pid, &status, WNOHANG) == program.pid) {
      program.pid = 0;
      return fmt::format("the program ended before its window painted (status {}): {}", status, seen.substr(seen.size() > 2000 ? seen.size() - 2000 : 0));
    }
    return fmt::format("the main window never painted (mapped: {}); the program said: {}", t.mapped.has_value(),
                       seen.substr(seen.size() > 3000 ? seen.size() - 3000 : 0));
  };
  for (auto _ : state) {
    // A start that fails is tried again, and said: a skipped repetition would end the whole run.
    Times t;
    std::optional<std::string> failed = attempt(t);
    for (int tries = 1; failed && tries < 3; ++tries) {
      fmt::print(stderr, "a cold start failed: {}\n", *failed);
      t = {};
      failed = attempt(t);
    }
    if (failed) return state.SkipWithError(failed->c_str());
    state.SetIterationTime(*t.painted / 1000.0);
    state.counters["mapped_ms"] = t.mapped.value_or(0);
    state.counters["background_ms"] = t.background.value_or(0);
    state.counters["painted_ms"] = *t.painted;
    // The window is mapped as soon as it is created: from there to the page drawn.
    state.counters["mapped_to_painted_ms"] = t.mapped ? *t.painted - *t.mapped : 0;
    // When the program heard that the page had loaded (0 when not yet at the paint).
    state.counters["page_loaded_ms"] = t.loaded.value_or(0);
  }
}
// Empty; each part of a session alone; the whole session.
BENCHMARK(BM_ColdStartToFirstPaint)
    ->ArgName("session")
    ->Arg(0)
    ->Arg(kWindowManager)
    ->Arg(kTrayHost | kWindowManager)
    ->Arg(kNotificationDaemon)
    ->Arg(kPulseAudio)
    ->Arg(kProfile)
    ->Arg(kWindowManager | kTrayHost | kNotificationDaemon | kPulseAudio | kProfile)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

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
