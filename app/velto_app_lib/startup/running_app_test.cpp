/*
 * Drives the application's command line, window, power, meeting, notice and page-command code
 * against fakes and checks what comes out. The TEST cases call free functions directly, while the
 * TEST_F cases build on Running, whose SetUp has run setup_hook, so their bodies begin with a
 * started application in fx. Those tests push an event in through a handler or a fake's callback,
 * then read the outcome from the fake shell, notifier or opener, from captured logs, from files
 * under fx.dir or from `sent`. Much of that state sits behind a mutex, which a test holds briefly
 * and gives back before it calls into the application again.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <thread>

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/commands/dispatch.hpp"
#include "velto_app_lib/level_meter/level_meter.hpp"
#include "velto_app_lib/meeting/live/level_check.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/notice/notice.hpp"
#include "velto_app_lib/power/power.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/startup/launch_action.hpp"
#include "velto_app_lib/startup/running_app_test_support.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/startup/window_events.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/window_lifecycle/meeting_windows.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/testing/scoped_env.hpp"

namespace velto_app_lib::startup {
namespace {

namespace desk = velto_platform::desktop;
using namespace std::chrono_literals;
using window_lifecycle::quit_velto;

// The relay is chosen by argv[1] alone, compared byte for byte: later arguments do not matter once
// it matches, and --mcp in second place does not count.
TEST(ProgramEntry, OnlyAnExactFirstMcpRunsTheRelay) {
  struct Case {
    std::vector<const char*> argv;
    bool relay;
  };
  // In the last row the \xff escape ends before the p, which is no hex digit, so the argument
  // holds a byte that is not valid UTF-8. It has to compare unequal without upsetting the check.
  const Case cases[] = {
      {{"velto_app", "--mcp"}, true},         {{"velto_app", "--mcp", "x"}, true}, {{"velto_app", "x", "--mcp"}, false},
      {{"velto_app", "--MCP"}, false},        {{"velto_app", "--mcpx"}, false},    {{"velto_app"}, false},
      {{"velto_app", "--mc\xffp"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_relay_launch(int(c.argv.size()), c.argv.data()), c.relay) << c.argv.size();
  // background_start takes the arguments without the program name, unlike the argv readers around
  // it, and wants the option spelled whole: a value after = makes it something else.
  EXPECT_TRUE(background_start({"--background"}));
  EXPECT_FALSE(background_start({"--background=1"}));
  // The version is spelled out here, so a new version of the program needs this line changed with
  // it.
  EXPECT_TRUE(build_line().starts_with("velto-app 2.10.4 ("));
  // --help and --version as the first argument answer and end the program; anything else starts it.
  const char* version[] = {"velto_app", "--version"};
  EXPECT_EQ(command_line_answer(2, version), build_line() + "\n");
  const char* help[] = {"velto_app", "--help"};
  // value_or turns a missing answer into an ordinary failed expectation instead of reading an
  // empty optional.
  EXPECT_TRUE(command_line_answer(2, help).value_or("").starts_with("Usage: velto_app [--background]\n"));
  // The first element names its type because the loop deduces the list's element type from it; the
  // bare braces after it then convert to the same vector.
  for (const std::vector<const char*>& starts : {std::vector<const char*>{"velto_app"}, {"velto_app", "--background"},
                                                 {"velto_app", "--background", "--help"}, {"velto_app", "--versions"}}) {
    EXPECT_FALSE(command_line_answer(int(starts.size()), starts.data())) << starts.size();
  }
}

// The commands a desktop's own shortcut settings run; one asked wrongly ends the launch with a
// sentence, before it could reach the running program.
TEST(ProgramEntry, TheDesktopsCommandsAreReadExactly) {
  // One row goes through four readers of the same arguments, launch_action, forwarded_action,
  // command_line_refusal and background_start, which must agree. A row with neither action nor
  // refusal is accepted and asks for nothing special, as {} and --background do.
  struct Case {
    std::vector<std::string> args;
    std::optional<LaunchAction> action;
    std::string refusal;  // empty: accepted
  };
  // Values are case-sensitive and belong to their option: "Toggle" is refused where "toggle"
  // passes, and "start" is good for --dictate but not for --meeting.
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{"--background"}, std::nullopt, ""},
      {{"--dictate", "toggle"}, LaunchAction::DictateToggle, ""},
      {{"--dictate", "start"}, LaunchAction::DictateStart, ""},
      {{"--dictate", "stop"}, LaunchAction::DictateStop, ""},
      {{"--dictate", "cancel"}, LaunchAction::DictateCancel, ""},
      {{"--meeting", "toggle"}, LaunchAction::MeetingToggle, ""},
      {{"--background", "--dictate", "start"}, LaunchAction::DictateStart, ""},
      {{"--dictate"}, std::nullopt, "--dictate takes toggle, start, stop or cancel"},
      {{"--dictate", "Toggle"}, std::nullopt, "--dictate takes toggle, start, stop or cancel"},
      {{"--meeting", "start"}, std::nullopt, "--meeting takes toggle"},
      {{"--dictate", "start", "--meeting", "toggle"}, std::nullopt, "one action at a time: --dictate or --meeting, not both"},
  };
  // What the whole program answers is not handed over ("--help" after the action is refused there).
  for (const std::vector<const char*>& answered : {std::vector<const char*>{"velto_app", "--help", "--dictate", "toggle"},
                                                  {"velto_app", "--dictate", "toggle", "--help"},
                                                  {"velto_app", "--mcp", "--dictate", "toggle"}}) {
    EXPECT_FALSE(forwarded_action(int(answered.size()), answered.data())) << answered[1];
  }
  // An option it does not know starts nothing: its usage, on standard error.
  for (const std::vector<const char*>& unknown : {std::vector<const char*>{"velto_app", "--bogus"},
                                                 {"velto_app", "--background", "-x"},
                                                 {"velto_app", "--dictate", "toggle", "--backgrounds"}}) {
    // The unknown option stands last in these rows, so unknown.back() is the one the refusal must
    // name. In the third row a complete --dictate toggle comes before it, and still nothing may be
    // forwarded.
    const auto refusal = command_line_refusal(int(unknown.size()), unknown.data());
    ASSERT_TRUE(refusal) << unknown.back();
    EXPECT_FALSE(forwarded_action(int(unknown.size()), unknown.data())) << unknown.back();
    EXPECT_TRUE(refusal->starts_with(fmt::format("velto_app: unknown option {}\n\nUsage: velto_app [--background]\n", unknown.back())))
        << *refusal;
  }
  for (const auto& c : cases) {
    // The result has two layers: an error carries the refusal sentence, and a success carries an
    // optional action. No arguments therefore give a success that holds nullopt, not an error.
    const auto got = launch_action(c.args);
    std::vector<const char*> argv{"velto_app"};
    // argv borrows its pointers from c.args, which outlives it.
    for (const auto& a : c.args) argv.push_back(a.c_str());
    const auto refusal = command_line_refusal(int(argv.size()), argv.data());
    // The launcher hands over only an action the whole program would take as it is.
    EXPECT_EQ(forwarded_action(int(argv.size()), argv.data()), c.refusal.empty() ? c.action : std::nullopt) << argv.size();
    if (c.refusal.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.action) << argv.size();
      EXPECT_FALSE(refusal);
      // An action implies a background start even when --background is not given: {"--dictate",
      // "start"} yields true, while {} yields false.
      EXPECT_EQ(background_start(c.args), c.action.has_value() || c.args == std::vector<std::string>{"--background"});
      if (c.action) {
        // The text given to the desktop's settings reads back as the same action.
        const std::string text(launch_action_arguments(*c.action));
        // Cuts the text at its first space into option and value, so "--dictate toggle" splits at
        // position 9 into "--dictate" and "toggle", the two arguments a shell would pass.
        const auto space = text.find(' ');
        EXPECT_EQ(launch_action({text.substr(0, space), text.substr(space + 1)}), got);
      }
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.refusal);
      // The whole program wraps the bare sentence of launch_action, so "--meeting takes toggle"
      // comes out with the program name before it and the pointer to --help behind it.
      EXPECT_EQ(refusal, "velto_app: " + c.refusal + " (velto_app --help says more)\n");
    }
  }
}

// quit_velto gives the shell its exit code, and on_run_exit does the work at the end of the run.
// No real main loop joins the two here, so the test calls them itself in that order.
TEST_F(Running, QuitWhileIdleExitsAndTheExitSavesTheWindow) {
  quit_velto(*fx.app);
  EXPECT_EQ(fx.desk.shell->exit_code(), 0);
  on_run_exit(*fx.app);
  EXPECT_TRUE(std::filesystem::exists(fx.dir.path() / "data" / "window-state.json"));
  EXPECT_TRUE(fx.app->process().exiting.load());
}

// A check still listening would hold the program's end for its whole length.
TEST_F(Running, TheRunsEndStopsTheMeetingLevelTest) {
  ASSERT_TRUE(meeting::live::test_meeting_levels(*fx.app));
  auto m = fx.app->states().meetings;
  {
    // The inner scope gives the lock back before on_run_exit, which has to clear this same field.
    velto_base::sync::LockGuard lock(m->lock);
    ASSERT_TRUE(m->level_test_stop);
  }
  on_run_exit(*fx.app);
  velto_base::sync::LockGuard lock(m->lock);
  EXPECT_FALSE(m->level_test_stop);
}

// Remove all data quits; neither closing the window meanwhile nor the exit writes anything back.
TEST_F(Running, NothingIsWrittenAfterRemoveAllData) {
  // Points the Hugging Face cache variable into the test's own folder before the command runs, so
  // code that honours it cannot reach the real cache of the machine.
  velto_base::testing::ScopedEnv hub{"HF_HUB_CACHE", (fx.dir.path() / "hub").string()};
  const auto data = *fx.app->paths().data_dir;
  // Without this check the test would also pass if the folder had not been there to begin with.
  ASSERT_TRUE(std::filesystem::exists(data));
  auto registry = application_commands();
  auto wiped = registry.run(*fx.app, "remove_all_data", velto_base::json::Value{});
  ASSERT_TRUE(wiped) << wiped.error();
  ASSERT_FALSE(std::filesystem::exists(data));
  // Both calls save window-state.json in an ordinary run, as other tests here show. After the wipe
  // they must not even recreate the folder, which is why the last check looks at the folder and
  // not at the file.
  on_window_event(*fx.app, "main", desk::WindowEventKind::CloseRequested);
  on_run_exit(*fx.app);
  EXPECT_FALSE(std::filesystem::exists(data));
}

TEST_F(Running, QuitDuringAMeetingAsksFirst) {
  live();
  // Has to exist before the quit, since it is searched below for the line logged when the meeting
  // stops.
  velto_base::logging::CaptureSink logs;
  quit_velto(*fx.app);
  // With a meeting live, quit_velto returns with a question pending and no exit code; the answer
  // decides what follows.
  EXPECT_FALSE(fx.desk.shell->exit_code());
  const auto questions = fx.desk.shell->asked();
  ASSERT_EQ(questions.size(), 1u);
  const auto& q = questions[0];
  EXPECT_EQ(q.message, "Stop the meeting and quit?");
  EXPECT_EQ(q.first, "Stop and quit");
  EXPECT_EQ(q.second, "Keep recording");
  EXPECT_EQ(q.title, "Velto");
  // The payload is JSON text, so the inner quotes belong to the expected value.
  EXPECT_EQ(last_navigation(*fx.desk.shell), "\"meetings_recorder\"");

  // The same question is answered twice, first no and then yes. The refusal must leave the meeting
  // without a control code, so the single Stop found in `sent` below comes from the second answer.
  q.answer(false);  // keep recording
  EXPECT_TRUE(sent.empty());

  q.answer(true);
  // Waits for the exit instead of reading the code at once, because stopping the meeting may
  // finish after answer has returned.
  EXPECT_EQ(fx.desk.shell->wait_exit(), 0);
  EXPECT_EQ(sent, std::vector{meeting::MeetingControlCode::Stop});
  auto stopped = logs.find("the meeting was stopped to quit");
  ASSERT_EQ(stopped.size(), 1u);
  // Both fields come from the meeting that live() plants: `sealed` is true by default in Running,
  // and the id is m-42.
  EXPECT_EQ(stopped[0].field("sealed"), "true");
  EXPECT_EQ(stopped[0].field("meeting_id"), "m-42");
}

TEST_F(Running, ClosingHidesAndSavesTheMainWindow) {
  auto main = fx.desk.shell->fake("main");
  on_window_event(*fx.app, "main", desk::WindowEventKind::CloseRequested);
  EXPECT_FALSE(main->visible_now());
  EXPECT_TRUE(std::filesystem::exists(fx.dir.path() / "data" / "window-state.json"));
  auto overlay = fx.desk.shell->fake("overlay");
  // Shown first, so that being hidden afterwards is a real change made by the close request.
  overlay->make_visible(true);
  on_window_event(*fx.app, "overlay", desk::WindowEventKind::CloseRequested);
  EXPECT_FALSE(overlay->visible_now());
  // An argument that names no action still brings the hidden main window back.
  on_second_instance(*fx.app, {"--whatever"}, "/tmp");
  EXPECT_TRUE(main->visible_now());
}

TEST_F(Running, SleepStopsTheMeetingAndWakeTellsItAndTheCalendar) {
  velto_base::logging::CaptureSink logs;
  // Without a meeting the sleep only withdraws the prompt.
  fx.desk.sleep->callback(desk::PowerEvent::Sleep);
  EXPECT_FALSE(logs.contains("the computer is going to sleep"));
  // The meeting begins after the first sleep, so the one log line counted below belongs to the
  // second.
  live();
  fx.desk.sleep->callback(desk::PowerEvent::Sleep);
  auto slept = logs.find("the computer is going to sleep");
  ASSERT_EQ(slept.size(), 1u);
  EXPECT_EQ(slept[0].field("sealed"), "true");
  fx.desk.sleep->callback(desk::PowerEvent::Wake);
  // The meeting gets its own code for sleep, not the plain Stop of a quit, and it still hears Woke
  // after it was stopped.
  EXPECT_EQ(sent, (std::vector{meeting::MeetingControlCode::StopForSleep, meeting::MeetingControlCode::Woke}));
  EXPECT_TRUE(logs.contains("the computer woke"));
  // Two sleeps and one wake have happened by now, so a count of one means that sleeping asks for
  // no refresh.
  EXPECT_EQ(fx.app->states().calendar->refresh_requests.load(), 1u);
  // A second installation in the same run is refused.
  auto again = power::install_power_watch(*fx.app);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "sleep notifications are already watched");
}

TEST_F(Running, NoticesGoOutUnderTheAppIdentityAndTheirClicksOpenThePage) {
  ASSERT_TRUE(notice::show_notice(*fx.app, "Meeting saved", "Weekly sync", notice::AppPage::MeetingsRecorder));
  // Copies the list under the notifier's lock, so the callers can look at it after the lock is
  // gone.
  auto notices = [&] {
    velto_base::sync::LockGuard lock(fx.desk.notifier->mutex);
    return fx.desk.notifier->shown;
  };
  ASSERT_EQ(notices().size(), 1u);
  // Must be a copy: notices() returns a temporary vector, and a reference to its first element
  // would dangle after this line.
  const auto shown = notices()[0];
  EXPECT_EQ(shown.notice.title, "Meeting saved");
  EXPECT_EQ(shown.app_id, "ai.velto.app");
  auto main = fx.desk.shell->fake("main");
  main->make_visible(false);
  shown.on_activated("default");
  EXPECT_FALSE(main->visible_now());  // the click waits for the main loop
  fx.desk.shell->run_posted();
  EXPECT_TRUE(main->visible_now());
  EXPECT_EQ(last_navigation(*fx.desk.shell), "\"meetings_recorder\"");

  ASSERT_TRUE(notice::show_notice(*fx.app, "Plain", "no page", std::nullopt));
  // Without a page to open the callback itself is left empty, so whoever handles the click has to
  // test it before calling.
  EXPECT_FALSE(notices().back().on_activated);
}

// The identity follows from the folders in the program's path, matched as whole names:
// target/debug, target/release and build/release/app mean a development build, while
// mytarget/debug does not. A bare name without a folder counts as development too.
TEST(Notices, DevelopmentBuildsShowUnderTheirOwnIdentity) {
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

// The name is looked up under icons in the given folder. The link points at an image that is
// accepted under its own name and is refused all the same, so the entry itself is judged and not
// what it leads to.
TEST(Notices, ImagesMustBeRegularFiles) {
  velto_base::testing::TempDir dir;
  // Makes a folder with an image's name, and with it the icons folder that the link below needs.
  std::filesystem::create_directories(dir.path() / "icons" / "notice-hero.png");
  write_file(dir.path() / "icons" / "notice-thumb.png", "png");
  std::filesystem::create_symlink(dir.path() / "icons" / "notice-thumb.png", dir.path() / "icons" / "link.png");
  EXPECT_EQ(notice::notice_image_path(dir.path(), "notice-hero.png"), std::nullopt);
  EXPECT_EQ(notice::notice_image_path(dir.path(), "notice-thumb.png"), dir.path() / "icons" / "notice-thumb.png");
  EXPECT_EQ(notice::notice_image_path(dir.path(), "link.png"), std::nullopt);
  EXPECT_EQ(notice::notice_image_path(dir.path(), "missing.png"), std::nullopt);
}

TEST_F(Running, CommandsAndShellOperationsThroughTheBridge) {
  auto table = std::make_shared<commands::Dispatcher>(std::make_shared<const commands::Registry>(application_commands()));
  // Turns the dispatcher's callback into a plain return value by way of a promise. The get()
  // blocks until the callback has run, which keeps the captured p alive that long; a command that
  // did not answer would hang the test here.
  auto call = [&](std::string label, std::string cmd, std::string args) {
    std::promise<desk::ShellResult<std::string>> p;
    auto f = p.get_future();
    table->dispatch(*fx.app, desk::PageCall{label, cmd, args}, [&](auto r) { p.set_value(std::move(r)); });
    return f.get();
  };
  // Replies are JSON text: a string keeps its quotes, and a command with nothing to return answers
  // null.
  EXPECT_EQ(call("main", "get_applied_window_material", "{}"), "\"solid\"");
  EXPECT_EQ(call("overlay", "get_applied_overlay_material", "{}"), "\"solid\"");
  EXPECT_EQ(call("overlay", "plugin:event|listen", R"({"event":"x"})"), "null");
  EXPECT_EQ(call("main", "plugin:opener|open_url", R"({"url":"https://updates.velto.ai/download"})"), "null");
  {
    velto_base::sync::LockGuard lock(fx.desk.opener->mutex);
    EXPECT_EQ(fx.desk.opener->opened, std::vector<std::string>{"https://updates.velto.ai/download"});
  }
  EXPECT_EQ(call("main", "plugin:opener|open_url", R"({"url":"https://evil.example/"})").error(),
            "Not allowed to open url https://evil.example/");
  // The same address opened for the main window above. Permission depends on the calling window as
  // well as on the address, and the two refusals read differently.
  EXPECT_EQ(call("overlay", "plugin:opener|open_url", R"({"url":"https://updates.velto.ai/download"})").error(),
            "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(call("main", "plugin:window|set_position", "{}").error(), "Command plugin:window|set_position not allowed by ACL");
  // A name that does not exist is told apart from one that exists but is not allowed.
  EXPECT_EQ(call("main", "no_such_command", "{}").error(), "Command no_such_command not found");
  // The switch answers with the settings view, so the page shows the stored value.
  auto dock = call("main", "set_show_in_dock_while_open", R"({"value":false})");
  ASSERT_TRUE(dock) << dock.error();
  // Searches for the one field because the reply holds the whole settings view.
  EXPECT_NE(dock->find(R"("showInDockWhileOpen":false)"), std::string::npos) << *dock;
  EXPECT_EQ(call("main", "show_overlay", "{}"), "null");
  EXPECT_TRUE(fx.desk.shell->fake("overlay")->visible_now());
  // A command without arguments takes any argument value; a shell operation wants an object.
  EXPECT_EQ(call("main", "get_applied_window_material", "[1]"), "\"solid\"");
  EXPECT_EQ(call("main", "plugin:opener|open_url", "[1]").error(), "the arguments are not a JSON object");

  // The level meter: no microphone host here, and a stop tells a registered monitor to end.
  EXPECT_EQ(call("main", "start_level_monitor", "{}").error(), "the mic level monitor is not available this session");
  auto monitors = fx.app->states().level_monitor;
  ASSERT_TRUE(monitors);
  // Stands in for a running monitor. The test keeps its own pointer to the flag, so it can still
  // read it after the stop has dropped the registered one.
  auto running = std::make_shared<std::atomic<bool>>(true);
  {
    velto_base::sync::LockGuard lock(monitors->flag_lock);
    monitors->running = running;
  }
  EXPECT_EQ(call("main", "stop_level_monitor", "{}"), "null");
  // Stopping takes two steps: the flag turns false, which is how a monitor learns that it should
  // end, and the registration is cleared.
  EXPECT_FALSE(running->load());
  velto_base::sync::LockGuard lock(monitors->flag_lock);
  EXPECT_FALSE(monitors->running);
}

}  // namespace
}  // namespace velto_app_lib::startup
