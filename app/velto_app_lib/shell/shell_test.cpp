/*
 * Drives the shell's start-up, quit, window events, power events, notices and page commands
 * against a FakeApp, whose desktop services record what they are asked to do. A test first puts
 * files, flags or failures in place, then runs setup_hook, and then checks the recorded calls, the
 * captured logs and the states registered on the app. Callbacks handed to the fakes, such as the
 * answer to a question or a click on a notice, are called by the test itself in place of the user.
 * Tests on the Running fixture begin with start-up already done.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>
#include <thread>

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/commands/dispatch.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/level_meter/level_meter.hpp"
#include "velto_app_lib/meeting/meeting_state.hpp"
#include "velto_app_lib/notice/notice.hpp"
#include "velto_app_lib/power/power.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/diagnostics.hpp"
#include "velto_app_lib/shell/helpers.hpp"
#include "velto_app_lib/shell/quit.hpp"
#include "velto_app_lib/shell/startup.hpp"
#include "velto_app_lib/shell/states.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/tray/tray.hpp"
#include "velto_app_lib/updater/updater_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/crash_report/panic.hpp"
#include "velto_core/capture/live.hpp"

namespace velto_app_lib::shell {
namespace {

namespace desk = velto_platform::desktop;
using namespace std::chrono_literals;

// Creates the parent folders, so a test can place files in the data folder before start-up has
// run. The temporary stream closes at the end of its statement, so the text is on disk when this
// returns.
void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The payload of the last "app-navigate": background jobs emit their own events meanwhile.
std::string last_navigation(desk::FakeWindowShell& shell) {
  std::lock_guard lock(shell.mutex);
  // Searched from the newest event back. The payload is JSON, so a page name comes with its
  // quotes, as in "\"home\""; an empty result means that no navigation was emitted.
  for (auto it = shell.emitted.rbegin(); it != shell.emitted.rend(); ++it) {
    if (it->first == "app-navigate") return it->second;
  }
  return {};
}

// Start-up logs each step under one message with the name in a field, so the log gives the order
// in which the steps ran. The capture has to exist before setup_hook is called.
std::vector<std::string> steps(const velto_base::logging::CaptureSink& logs) {
  std::vector<std::string> out;
  for (const auto& e : logs.find("startup step")) out.push_back(e.field("step"));
  return out;
}

TEST(StartUp, RunsItsStepsInOrderAndRegistersTheStates) {
  testing::FakeApp fx;
  fx.desk.shell->monitor_list = {{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}};
  fx.desk.shell->primary_index = 0;
  velto_base::logging::CaptureSink logs;
  ASSERT_TRUE(setup_hook(*fx.app));
  // The whole list is compared, so a step that is added, dropped or moved fails here, even if the
  // states below still come out right.
  EXPECT_EQ(steps(logs), (std::vector<std::string>{
                             "app state", "start-up facts", "shared states", "sleep and wake watch", "local profile",
                             "included models", "main window", "overlay", "assistant connection", "calendar",
                             "old relay copies", "window appearance", "local model server orphans",
                             "dictation hotkeys", "settings changed", "speed check", "meeting shortcut", "tray",
                             "attention", "setup resumed", "first show", "launch at login", "update announcements",
                             "crash reports"}));
  EXPECT_TRUE(fx.app->state<settings::AppState>());
  EXPECT_TRUE(fx.app->state<meeting::MeetingState>());
  EXPECT_TRUE(fx.app->state<calendar::CalendarState>());
  EXPECT_TRUE(fx.app->state<OverlayPresent>());
  EXPECT_TRUE(fx.app->state<hotkey::HotkeyState>());
  EXPECT_TRUE(fx.app->state<tray::TrayState>());
  EXPECT_EQ(fx.app->state<AppliedWindowMaterial>()->material, WindowMaterial::Solid);
  // Start-up has handed its handler to the sleep watch; the sleep and wake test calls this same
  // callback.
  EXPECT_TRUE(fx.desk.sleep->callback);
  // A first start: setup is in progress, so the window shows without navigating, and the
  // login entry is written because the setting is on.
  EXPECT_TRUE(fx.desk.shell->fake("main")->visible);
  // The overlay is created during start-up but stays hidden, and it lets the pointer through to
  // what lies beneath.
  EXPECT_TRUE(fx.desk.shell->fake("overlay")->ignore_cursor);
  EXPECT_FALSE(fx.desk.shell->fake("overlay")->visible);
  EXPECT_EQ(fx.desk.login->enables, 1);
}

// Three starts, each with one thing broken: no overlay window and no data folder end start-up with
// an error, while an unsupported sleep watch costs only a warning.
TEST(StartUp, FailuresThatStopItAndOnesThatDoNot) {
  {
    testing::FakeApp fx;
    fx.desk.shell->failing.insert("create:overlay");
    EXPECT_FALSE(setup_hook(*fx.app));
    // The state is registered only once the overlay exists, so its absence tells other code that
    // there is no overlay.
    EXPECT_FALSE(fx.app->state<OverlayPresent>());
  }
  {
    testing::FakeApp fx;
    fx.desk.sleep->fail = desk::SleepWatchError{desk::SleepWatchError::Kind::Unsupported, {}};
    velto_base::logging::CaptureSink logs;
    ASSERT_TRUE(setup_hook(*fx.app));
    // Exactly one warning is expected, and its error field carries the readable text of the
    // Unsupported kind.
    auto warned = logs.find("could not watch sleep and wake; a meeting keeps recording through a sleep");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("err"), "sleep notifications are not supported in this build");
  }
  {
    testing::FakeApp fx;
    // Replaces the fixture's app with one whose data and log folders are both unknown.
    fx.app = std::make_unique<App>(fx.desk.services(), testing::test_context(), AppPaths{std::nullopt, std::nullopt, {}},
                                   std::vector<std::string>{});
    auto r = setup_hook(*fx.app);
    ASSERT_FALSE(r);
    // Start-up gave up before it reached the main window, so the fake shell never made one.
    EXPECT_FALSE(fx.desk.shell->fake("main"));
  }
}

TEST(StartUp, BackgroundStartsStayHiddenUnlessSetupOrWhatsNewNeedTheUser) {
  // A null setup step stands for a finished setup, which is what allows a background start to stay
  // hidden. Launch at login is off, so a login entry written in these cases cannot come from the
  // setting.
  const char* finished = R"({"version":1,"setup_step":null,"launch_at_login":false})";
  {
    testing::FakeApp fx({"--background"});
    write_file(fx.dir.path() / "data" / "config.json", finished);
    ASSERT_TRUE(setup_hook(*fx.app));
    EXPECT_FALSE(fx.desk.shell->fake("main")->visible);
    EXPECT_EQ(fx.desk.login->enables, 0);
  }
  {
    testing::FakeApp fx({"--background"});
    write_file(fx.dir.path() / "data" / "config.json", finished);
    // The stored version equals the running one, 2.10.4, so the page about the new version is due
    // and the window has to show despite --background.
    write_file(fx.dir.path() / "data" / "updater-state.json", R"({"reopen_whats_new":"2.10.4"})");
    ASSERT_TRUE(setup_hook(*fx.app));
    EXPECT_TRUE(fx.desk.shell->fake("main")->visible);
    EXPECT_EQ(last_navigation(*fx.desk.shell), "\"home\"");
  }
  {
    // A stale what's-new version is cleared from the file; the start stays hidden.
    testing::FakeApp fx({"--background"});
    write_file(fx.dir.path() / "data" / "config.json", finished);
    // 2.9.0 is not the running version, so nothing is left to show for it.
    write_file(fx.dir.path() / "data" / "updater-state.json", R"({"reopen_whats_new":"2.9.0"})");
    // The setting is off but an entry already exists, which is the case that separates refreshing
    // an entry from creating one.
    fx.desk.login->enabled = true;
    ASSERT_TRUE(setup_hook(*fx.app));
    EXPECT_FALSE(fx.desk.shell->fake("main")->visible);
    EXPECT_EQ(updater::read_updater_state(fx.dir.path() / "data" / "updater-state.json").reopen_whats_new, std::nullopt);
    // An entry that exists is written again on every start.
    EXPECT_EQ(fx.desk.login->enables, 1);
  }
}

// Both starts are in the middle of setup, but only the first has a stored step in a config file,
// so only that one counts as resumed.
TEST(StartUp, TheSetupResumedSignalGoesOnlyWithAStoredStepAndAFile) {
  testing::FakeApp fx;
  write_file(fx.dir.path() / "data" / "config.json", R"({"version":1,"setup_step":{"step":"models"}})");
  velto_base::logging::CaptureSink logs;
  ASSERT_TRUE(setup_hook(*fx.app));
  EXPECT_EQ(logs.find("usage_signal").size(), 1u);

  testing::FakeApp fresh;  // no config.json on disk
  velto_base::logging::CaptureSink logs2;
  ASSERT_TRUE(setup_hook(*fresh.app));
  // The default settings also have setup in progress; without a file this is a first start and no
  // signal goes out.
  EXPECT_EQ(logs2.find("usage_signal").size(), 0u);
}

// A sink that counts what reaches it.
class CountingSink final : public velto_core::telemetry::TraceSink {
 public:
  // The other records are dropped, so a count can only come from a usage signal.
  void record_dictation(velto_core::trace::DictationTrace) override {}
  void record_meeting(const velto_core::trace::MeetingTrace&) override {}
  void record_notes(const velto_core::trace::MeetingNotesReport&) override {}
  void record_crash(const velto_core::crash_report::CrashTrace&) override {}
  void record_calendar_signal(const velto_core::telemetry::CalendarSignal&) override {}
  void record_usage_signal(const velto_core::telemetry::UsageSignal&) override { ++usage; }
  void record_speed_check(const velto_core::telemetry::SpeedCheckReport&) override {}
  std::atomic<int> usage{0};
};

// Runs start-up once with the default settings and once with telemetry switched off and another
// endpoint. Each run checks what the sink factory was asked for, that the crash reporter starts
// after the tray, and that the reporter's sink follows later changes.
TEST(StartUp, TelemetryFollowsTheSettingAndTheCrashReporterFollowsTheCurrentSink) {
  struct Case {
    std::optional<std::string> config;
    bool enabled;
    std::string endpoint;
  };
  const Case cases[] = {
      {std::nullopt, true, "https://telemetry.velto.app"},  // a first start: the default
      {R"({"version":1,"setup_step":null,"telemetry_enabled":false,"telemetry_endpoint":"http://127.0.0.1:4318"})",
       false, "http://127.0.0.1:4318"},
  };
  const velto_core::telemetry::UsageSignal signal{velto_core::telemetry::UsageSignal::Feature{
      velto_core::telemetry::FeatureUse::Repaste}};
  for (const auto& c : cases) {
    testing::FakeApp fx;
    if (c.config) write_file(fx.dir.path() / "data" / "config.json", *c.config);
    // The factory returns this known sink, so the test can tell by pointer and by count whether
    // start-up really uses it.
    auto chosen = std::make_shared<CountingSink>();
    std::vector<std::string> order;
    std::vector<std::tuple<bool, std::string, std::string>> asked;
    std::optional<std::pair<std::filesystem::path, std::string>> reporter;
    velto_core::telemetry::SharedTraceSink reporter_sink;
    // The two factories are swapped in this copy before the app is built from it.
    auto services = fx.desk.services();
    services.make_trace_sink = [&](bool enabled, const std::string& endpoint, const std::string& release) {
      order.push_back("trace sink");
      asked.emplace_back(enabled, endpoint, release);
      return velto_core::telemetry::SharedTraceSink(chosen);
    };
    services.start_crash_reporter = [&](const std::filesystem::path& dir, const std::string& release,
                                        velto_core::telemetry::SharedTraceSink sink) {
      // Last of all: the tray is in and the first show has been decided.
      order.push_back(fx.app->state<tray::TrayState>() ? "crash reporter after the tray" : "crash reporter too early");
      reporter = {dir, release};
      reporter_sink = std::move(sink);
    };
    // Assigned to fx.app, so the reporter callback above, which looks at fx.app when it is called,
    // sees the app under test.
    fx.app = std::make_unique<App>(services, testing::test_context(),
                                   AppPaths{fx.dir.path() / "data", fx.dir.path() / "logs", {}}, std::vector<std::string>{});
    // The rebuilt app starts without the dictation platform, so one is managed by hand, with the
    // fixture's fake shortcuts, before start-up sets up the hotkeys.
    auto platform = std::make_shared<hotkey::DictationPlatform>();
    platform->shortcuts = fx.shortcuts;
    fx.app->manage(platform);
    ASSERT_TRUE(setup_hook(*fx.app));

    const std::string release = release_text();
    // "2.10.4+" has 7 characters and 7 more follow, so the whole text has 14.
    ASSERT_EQ(release.size(), std::string("2.10.4+").size() + 7);
    EXPECT_TRUE(release.starts_with("2.10.4+"));
    EXPECT_EQ(order, (std::vector<std::string>{"trace sink", "crash reporter after the tray"}));
    ASSERT_EQ(asked.size(), 1u);
    // The factory is called even when telemetry is off; the flag it receives carries the choice.
    EXPECT_EQ(asked[0], std::make_tuple(c.enabled, c.endpoint, release));
    auto hotkeys = fx.app->state<hotkey::HotkeyState>();
    ASSERT_TRUE(hotkeys);
    EXPECT_EQ(hotkeys->sink(), chosen);
    ASSERT_TRUE(reporter);
    EXPECT_EQ(reporter->first, fx.dir.path() / "logs" / "crashes");
    EXPECT_EQ(reporter->second, release);

    // The reporter's sink is the current one at each call: a telemetry switch replaces it.
    ASSERT_TRUE(reporter_sink);
    reporter_sink->record_usage_signal(signal);
    EXPECT_EQ(chosen->usage.load(), 1);
    auto switched = std::make_shared<CountingSink>();
    {
      // The sink is swapped under its own lock, since the reporter's sink may be reading it from
      // another thread.
      std::lock_guard lock(hotkeys->sink_lock);
      hotkeys->trace_sink = switched;
    }
    reporter_sink->record_usage_signal(signal);
    // The old sink stays at 1 and the new one reaches 1, so the record went to one sink and not to
    // both.
    EXPECT_EQ(chosen->usage.load(), 1);
    EXPECT_EQ(switched->usage.load(), 1);
    // After the run the reporter's records go nowhere, and nothing breaks.
    hotkeys.reset();
    // The test's own reference to the hotkey state was dropped just before; had it been kept, the
    // state would outlive the app and could still hand out a sink.
    fx.app.reset();
    reporter_sink->record_usage_signal(signal);
    EXPECT_EQ(switched->usage.load(), 1);
  }
}

// Start-up must have installed the panic handling for the whole process, since the panic here
// happens on a thread that the shell did not start.
TEST(StartUp, APanicFromHereOnLeavesACrashReportInTheLogFolder) {
  testing::FakeApp fx;
  ASSERT_TRUE(setup_hook(*fx.app));
  auto t = velto_base::thread::spawn("velto-test-panic", [] { velto_core::crash_report::panic("a test panic"); });
  ASSERT_TRUE(t);
  // The panic ends only its own thread: join reports the failure and the test process goes on.
  EXPECT_FALSE(t->join());
  std::vector<std::filesystem::path> reports;
  for (const auto& e : std::filesystem::directory_iterator(fx.dir.path() / "logs" / "crashes")) {
    // Counts only names with the report prefix, so other files in the folder do not disturb the
    // count.
    if (e.path().filename().string().starts_with("crash-")) reports.push_back(e.path());
  }
  ASSERT_EQ(reports.size(), 1u);
  std::ifstream in(reports[0]);
  std::stringstream text;
  text << in.rdbuf();
  auto report = nlohmann::json::parse(text.str(), nullptr, false);
  EXPECT_EQ(report["message"], "a test panic");
  EXPECT_EQ(report["thread_name"], "velto-test-panic");
  // The report carries the same release text that telemetry gets, so the two can be matched.
  EXPECT_EQ(report["build"], release_text());
}

TEST(ProgramEntry, OnlyAnExactFirstMcpRunsTheRelay) {
  struct Case {
    std::vector<const char*> argv;
    bool relay;
  };
  // Only the first argument after the program name counts, compared byte for byte: a later
  // position, other capitals, a longer word or a stray byte inside it all start the normal
  // program. Arguments after an exact match do not matter.
  const Case cases[] = {
      {{"velto_app", "--mcp"}, true},         {{"velto_app", "--mcp", "x"}, true}, {{"velto_app", "x", "--mcp"}, false},
      {{"velto_app", "--MCP"}, false},        {{"velto_app", "--mcpx"}, false},    {{"velto_app"}, false},
      {{"velto_app", "--mc\xffp"}, false},
  };
  // The message on failure is the argument count, which narrows down the case.
  for (const auto& c : cases) EXPECT_EQ(is_relay_launch(int(c.argv.size()), c.argv.data()), c.relay) << c.argv.size();
  EXPECT_TRUE(background_start({"--background"}));
  // The background switch takes no value, so a form with one is not recognised.
  EXPECT_FALSE(background_start({"--background=1"}));
  EXPECT_TRUE(build_line().starts_with("velto-app 2.10.4 ("));
}

// Start-up has succeeded before the body of each test on this fixture runs. The control codes a
// meeting receives gather in `sent`, and `sealed` is what its wait reports.
struct Running : ::testing::Test {
  testing::FakeApp fx;
  std::vector<meeting::MeetingControlCode> sent;
  bool sealed = true;
  void SetUp() override { ASSERT_TRUE(setup_hook(*fx.app)); }
  void live() {
    auto m = fx.app->state<meeting::MeetingState>();
    std::lock_guard lock(m->lock);
    // Puts a meeting in place without a session thread behind it. The control function only
    // records the code and the wait returns at once, so the tests do not spend the real time
    // limits.
    m->live = meeting::LiveMeeting{"m-42", [this](meeting::MeetingControlCode c) { sent.push_back(c); },
                                   [this](std::chrono::nanoseconds) { return sealed; }};
  }
};

// With no meeting the exit is asked for without a question. The fake shell runs no loop, so the
// test calls the loop's exit handler itself.
TEST_F(Running, QuitWhileIdleExitsAndTheExitSavesTheWindow) {
  quit_velto(*fx.app);
  EXPECT_EQ(fx.desk.shell->exit_status, 0);
  on_run_exit(*fx.app);
  EXPECT_TRUE(std::filesystem::exists(fx.dir.path() / "data" / "window-state.json"));
  EXPECT_TRUE(app_exiting().load());
}

TEST_F(Running, QuitDuringAMeetingAsksFirst) {
  live();
  velto_base::logging::CaptureSink logs;
  quit_velto(*fx.app);
  // The status is still empty: asking the question does not end the program.
  EXPECT_FALSE(fx.desk.shell->exit_status);
  ASSERT_EQ(fx.desk.shell->questions.size(), 1u);
  const auto& q = fx.desk.shell->questions[0];
  EXPECT_EQ(q.message, "Stop the meeting and quit?");
  EXPECT_EQ(q.first, "Stop and quit");
  EXPECT_EQ(q.second, "Keep recording");
  EXPECT_EQ(q.title, "Velto");
  // The Recorder page was opened along with the question, so the user sees the meeting it is
  // about.
  EXPECT_EQ(last_navigation(*fx.desk.shell), "\"meetings_recorder\"");

  // The recorded question is answered twice, first with no and then with yes, to show that a
  // refusal leaves the meeting untouched.
  q.answer(false);  // keep recording
  EXPECT_TRUE(sent.empty());

  q.answer(true);
  // The stop and the exit happen on a thread of their own, so the test polls for up to 200 times
  // 10 ms, or 2 s.
  for (int i = 0; i < 200 && !fx.desk.shell->exit_status; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fx.desk.shell->exit_status, 0);
  // Exactly one stop was sent, and the earlier refusal added none.
  EXPECT_EQ(sent, std::vector{meeting::MeetingControlCode::Stop});
  auto stopped = logs.find("the meeting was stopped to quit");
  ASSERT_EQ(stopped.size(), 1u);
  // Captured log fields are compared as text, hence "true" and not the boolean.
  EXPECT_EQ(stopped[0].field("sealed"), "true");
  EXPECT_EQ(stopped[0].field("meeting_id"), "m-42");
}

// A close request hides either window. The main one is also saved, and a second launch then brings
// it back.
TEST_F(Running, ClosingHidesAndSavesTheMainWindow) {
  auto main = fx.desk.shell->fake("main");
  on_window_event(*fx.app, "main", desk::WindowEventKind::CloseRequested);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(std::filesystem::exists(fx.dir.path() / "data" / "window-state.json"));
  auto overlay = fx.desk.shell->fake("overlay");
  // Start-up leaves the overlay hidden, so it is shown first; otherwise the check after the close
  // would pass without any hiding.
  overlay->visible = true;
  on_window_event(*fx.app, "overlay", desk::WindowEventKind::CloseRequested);
  EXPECT_FALSE(overlay->visible);
  // The arguments and the folder of the second launch are ignored: whatever they are, the main
  // window shows.
  on_second_instance(*fx.app, {"--whatever"}, "/tmp");
  EXPECT_TRUE(main->visible);
}

// Calls the handler registered at start-up with sleep and wake events, first without a meeting and
// then with one.
TEST_F(Running, SleepStopsTheMeetingAndWakeTellsItAndTheCalendar) {
  velto_base::logging::CaptureSink logs;
  // Without a meeting the sleep only withdraws the prompt.
  fx.desk.sleep->callback(desk::PowerEvent::Sleep);
  EXPECT_FALSE(logs.contains("the computer is going to sleep"));
  live();
  fx.desk.sleep->callback(desk::PowerEvent::Sleep);
  auto slept = logs.find("the computer is going to sleep");
  ASSERT_EQ(slept.size(), 1u);
  EXPECT_EQ(slept[0].field("sealed"), "true");
  fx.desk.sleep->callback(desk::PowerEvent::Wake);
  // Exactly two codes: the sleep before the meeting sent nothing, the one during it used its own
  // stop code, and the wake was passed on.
  EXPECT_EQ(sent, (std::vector{meeting::MeetingControlCode::StopForSleep, meeting::MeetingControlCode::Woke}));
  EXPECT_TRUE(logs.contains("the computer woke"));
  // Of the three events only the wake asked the calendar to refresh.
  EXPECT_EQ(fx.app->state<calendar::CalendarState>()->refresh_requests.load(), 1u);
  // A second installation in the same run is refused.
  auto again = power::install_power_watch(*fx.app);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "sleep notifications are already watched");
}

// Checks two separate signs of a running dictation, the capture counter and the chord tracker's
// phase, each while the other is at rest. Then it checks that preemption both moves the generation
// and frees the notes job.
TEST_F(Running, RecordingFlagsAndPreemption) {
  EXPECT_FALSE(is_recording_active(*fx.app));
  velto_core::capture::capture_in_flight().store(1);
  EXPECT_TRUE(is_recording_active(*fx.app));
  // The counter goes back to zero so that the next check can be true only because of the chord
  // phase.
  velto_core::capture::capture_in_flight().store(0);
  {
    auto h = fx.app->state<hotkey::HotkeyState>();
    std::lock_guard lock(h->chord_tracker->mu);
    h->chord_tracker->tracker.phase = velto_core::hotkey::ChordPhase::Capturing;
  }
  EXPECT_TRUE(is_recording_active(*fx.app));
  {
    auto h = fx.app->state<hotkey::HotkeyState>();
    std::lock_guard lock(h->chord_tracker->mu);
    h->chord_tracker->tracker.phase = velto_core::hotkey::ChordPhase::Idle;
  }

  // Kept as a starting point, since the counter may already have moved; the checks below are
  // relative to it.
  const auto before = llm_preemption_generation();
  int freed = 0;
  {
    auto m = fx.app->state<meeting::MeetingState>();
    std::lock_guard lock(m->lock);
    // The job's one function stands in for freeing the model and only counts its calls.
    m->notes_job = std::make_shared<meeting::NotesJob>(meeting::NotesJob{[&] { ++freed; }});
  }
  preempt_background_llm_work(*fx.app);
  EXPECT_EQ(llm_preemption_generation(), before + 1);
  // With a timeout of zero the wait can succeed only because the generation already differs from
  // `before`.
  EXPECT_TRUE(wait_llm_preemption(before, 0ms));
  EXPECT_EQ(freed, 1);
}

// A key store whose reads check that nobody holds the settings lock (the read can wait on an
// unlock prompt for as long as the user takes).
class LockCheckingKeyStore final : public velto_core::keystore::KeyStore {
 public:
  explicit LockCheckingKeyStore(settings::AppState& s, std::optional<std::string> key) : state_(s), key_(std::move(key)) {}
  std::expected<void, velto_core::keystore::KeyStoreError> keystore_set_secret(velto_core::keystore::KeyStoreSlot,
                                                                                std::string_view) const override {
    return {};
  }
  std::expected<std::optional<std::string>, velto_core::keystore::KeyStoreError> keystore_get_secret(
      velto_core::keystore::KeyStoreSlot) const override {
    // Tries the lock without waiting and gives it back on return; the outcome is kept so the test
    // can read it after the call.
    std::unique_lock lock(state_.settings_lock, std::try_to_lock);
    lock_was_free = lock.owns_lock();
    return key_;
  }
  std::expected<void, velto_core::keystore::KeyStoreError> keystore_clear_secret(
      velto_core::keystore::KeyStoreSlot) const override {
    return {};
  }
  // Mutable because the key store's reads are const.
  mutable bool lock_was_free = false;

 private:
  settings::AppState& state_;
  std::optional<std::string> key_;
};

// Walks through the cloud, own-server and local modes, with and without a key and at different
// memory sizes, and checks the kind and the detail text of the answer.
TEST_F(Running, NotesModelStatusReadsTheKeyStoreWithoutTheSettingsLock) {
  namespace cfg = velto_core::config;
  auto state = fx.app->state<settings::AppState>();
  auto set = [&](cfg::CleanupMode mode, std::optional<std::uint32_t> ctx) {
    // Held only while the settings change. It is released before cloud_key_status runs, or the key
    // store's check would find the test's own lock.
    std::lock_guard lock(state->settings_lock);
    state->config.meeting_notes_use_cleanup_provider = true;
    state->config.cleanup_mode = mode;
    state->config.cleanup_primary_provider = cfg::CloudProvider::Anthropic;
    // Set in all modes, so an answer about the own server depends on the mode and not on whether a
    // server is configured.
    state->config.own_server = cfg::OwnServerConfig{"http://127.0.0.1:8080/v1", "m", ctx};
  };
  set(cfg::CleanupMode::Cloud, std::nullopt);
  LockCheckingKeyStore with_key(*state, "sk-test");
  // 32ull << 30 is 32 GiB, enough that memory plays no part in the cloud cases.
  EXPECT_EQ(cloud_key_status(*fx.app, with_key, 32ull << 30), (NotesModelStatus{NotesModelKind::Remote, "anthropic"}));
  EXPECT_TRUE(with_key.lock_was_free);
  LockCheckingKeyStore without(*state, std::nullopt);
  EXPECT_EQ(cloud_key_status(*fx.app, without, 32ull << 30),
            (NotesModelStatus{NotesModelKind::Refused, "hosted_key_missing"}));

  set(cfg::CleanupMode::OwnServer, std::nullopt);
  // The same store without a key: the own server is refused for its unknown context size, not for
  // the key.
  EXPECT_EQ(cloud_key_status(*fx.app, without, 32ull << 30),
            (NotesModelStatus{NotesModelKind::Refused, "own_server_context_unknown"}));
  set(cfg::CleanupMode::OwnServer, 8192);
  // With a context size of 8192 given, the same setup is accepted.
  EXPECT_EQ(cloud_key_status(*fx.app, without, 32ull << 30), (NotesModelStatus{NotesModelKind::Remote, "own_server"}));

  set(cfg::CleanupMode::Local, std::nullopt);
  // 7.9 GiB in whole bytes: 7516192768 plus 966367641 gives 8482560409. The answer says "7", so
  // the size is rounded down and does not appear as 8.
  const std::uint64_t seven_nine = 7ull * (1ull << 30) + (9ull << 30) / 10;
  EXPECT_EQ(cloud_key_status(*fx.app, without, seven_nine), (NotesModelStatus{NotesModelKind::TooLittleMemory, "7"}));
  // 16 GiB passes the memory check, so the next obstacle shows: the local model is not there.
  EXPECT_EQ(cloud_key_status(*fx.app, without, 16ull << 30).kind, NotesModelKind::LocalMissing);
}

TEST_F(Running, NoticesGoOutUnderTheAppIdentityAndTheirClicksOpenThePage) {
  ASSERT_TRUE(notice::show_notice(*fx.app, "Meeting saved", "Weekly sync", notice::AppPage::MeetingsRecorder));
  ASSERT_EQ(fx.desk.notifier->shown.size(), 1u);
  const auto& shown = fx.desk.notifier->shown[0];
  EXPECT_EQ(shown.notice.title, "Meeting saved");
  EXPECT_EQ(shown.app_id, "ai.velto.app");
  auto main = fx.desk.shell->fake("main");
  // Hidden first, so that its return can be put down to the click.
  main->visible = false;
  shown.on_activated("default");
  EXPECT_FALSE(main->visible);  // the click waits for the main loop
  // Runs what was posted to the main loop, where the click's work of showing the window and
  // navigating is done.
  fx.desk.shell->run_posted();
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(last_navigation(*fx.desk.shell), "\"meetings_recorder\"");

  ASSERT_TRUE(notice::show_notice(*fx.app, "Plain", "no page", std::nullopt));
  // Without a page there is nothing to open, so the notice gets no click handler at all.
  EXPECT_FALSE(fx.desk.notifier->shown.back().on_activated);
}

TEST(Notices, DevelopmentBuildsShowUnderTheirOwnIdentity) {
  // Build folders are matched as whole path parts: "target/debug" counts, "mytarget/debug" does
  // not. A bare program name with no folder is taken as a development build too.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/velto/target/debug/velto_app", "ai.velto.app.dev"},
      {"/home/u/velto/target/release/velto_app", "ai.velto.app.dev"},
      {"/home/u/velto/build/release/app/velto_app", "ai.velto.app.dev"},
      {"/home/u/velto/mytarget/debug/velto_app", "ai.velto.app"},
      {"/usr/bin/velto_app", "ai.velto.app"},
      {"velto_app", "ai.velto.app.dev"},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(notice::notice_app_id(path), id) << path;
}

// Covers a directory with an image's name, a regular file, a link to that file and a name that
// does not exist; only the regular file is accepted.
TEST(Notices, ImagesMustBeRegularFiles) {
  velto_base::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "icons" / "notice-hero.png");
  write_file(dir.path() / "icons" / "notice-thumb.png", "png");
  std::filesystem::create_symlink(dir.path() / "icons" / "notice-thumb.png", dir.path() / "icons" / "link.png");
  EXPECT_EQ(notice::notice_image_path(dir.path(), "notice-hero.png"), std::nullopt);
  EXPECT_EQ(notice::notice_image_path(dir.path(), "notice-thumb.png"), dir.path() / "icons" / "notice-thumb.png");
  // Refused although its target is a regular file, so the check looks at the link itself and does
  // not follow it.
  EXPECT_EQ(notice::notice_image_path(dir.path(), "link.png"), std::nullopt);
  EXPECT_EQ(notice::notice_image_path(dir.path(), "missing.png"), std::nullopt);
}

// Sends page calls through the dispatcher as either window would, and checks the JSON reply or the
// exact error text. What is allowed depends on the calling window as well as on the command.
TEST_F(Running, CommandsAndShellOperationsThroughTheBridge) {
  auto call = [&](std::string label, std::string cmd, std::string args) {
    // The reply comes through a callback, possibly from another thread; the promise turns it into
    // a value to wait for.
    std::promise<desk::ShellResult<std::string>> p;
    auto f = p.get_future();
    commands::dispatch(*fx.app, desk::PageCall{label, cmd, args}, [&](auto r) { p.set_value(std::move(r)); });
    return f.get();
  };
  EXPECT_EQ(call("main", "get_applied_window_material", "{}"), "\"solid\"");
  EXPECT_EQ(call("overlay", "get_applied_overlay_material", "{}"), "\"solid\"");
  EXPECT_EQ(call("overlay", "plugin:event|listen", R"({"event":"x"})"), "null");
  EXPECT_EQ(call("main", "plugin:opener|open_url", R"({"url":"https://updates.velto.ai/download"})"), "null");
  EXPECT_EQ(fx.desk.opener->opened, std::vector<std::string>{"https://updates.velto.ai/download"});
  // The opener itself is allowed for the main window, so this refusal concerns the address and
  // names it.
  EXPECT_EQ(call("main", "plugin:opener|open_url", R"({"url":"https://evil.example/"})").error(),
            "Not allowed to open url https://evil.example/");
  // The same address that the main window may open: here the command is refused because the
  // overlay is calling.
  EXPECT_EQ(call("overlay", "plugin:opener|open_url", R"({"url":"https://updates.velto.ai/download"})").error(),
            "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(call("main", "plugin:window|set_position", "{}").error(), "Command plugin:window|set_position not allowed by ACL");
  EXPECT_EQ(call("main", "no_such_command", "{}").error(), "command no_such_command not found");
  EXPECT_EQ(call("main", "set_show_in_dock_while_open", R"({"value":false})"), "null");
  EXPECT_EQ(call("main", "show_overlay", "{}"), "null");
  EXPECT_TRUE(fx.desk.shell->fake("overlay")->visible);
  // [1] is valid JSON but an array, and arguments have to be an object even for a command that
  // needs none.
  EXPECT_EQ(call("main", "get_applied_window_material", "[1]").error(), "the arguments are not a JSON object");

  // The level meter: no microphone host here, and a stop tells a registered monitor to end.
  EXPECT_EQ(call("main", "start_level_monitor", "{}").error(), "the mic level monitor is not available this session");
  auto monitors = fx.app->state<level_meter::LevelMonitorState>();
  ASSERT_TRUE(monitors);
  // Shared with the state, so the test can still read the flag after the stop has dropped the
  // state's reference.
  auto running = std::make_shared<std::atomic<bool>>(true);
  {
    std::lock_guard lock(monitors->flag_lock);
    monitors->running = running;
  }
  EXPECT_EQ(call("main", "stop_level_monitor", "{}"), "null");
  EXPECT_FALSE(running->load());
  std::lock_guard lock(monitors->flag_lock);
  // The stop did both parts: it cleared the flag that the monitor reads and removed the flag from
  // the state, leaving room for a new monitor.
  EXPECT_FALSE(monitors->running);
}

}  // namespace
}  // namespace velto_app_lib::shell
