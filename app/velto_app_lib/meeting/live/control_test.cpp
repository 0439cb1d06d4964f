#include <gtest/gtest.h>

#include <algorithm>

#include "velto_platform/hotkeys/fake_hotkeys.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/meeting/state/levels.hpp"
#include "velto_app_lib/meeting/state/live_transcript.hpp"
#include "velto_app_lib/meeting/live/control.hpp"
#include "velto_app_lib/meeting/live/level_check.hpp"
#include "velto_app_lib/dictation/meeting_shortcut.hpp"
#include "velto_app_lib/window_lifecycle/meeting_windows.hpp"
#include "velto_app_lib/dictation/chord_keys.hpp"
#include "velto_app_lib/meeting/live/live_test_support.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_core/meeting/session/handle.hpp"

namespace velto_app_lib::meeting::live {
namespace {

using testing::LiveRig;

// What the start left in the meeting state.
struct Left {
  bool live = false;
  bool starting = false;
  bool session = false;
  bool levels = false;
  bool store_opened = false;
  std::string description;
};
Left left(meeting::MeetingState& s) {
  velto_base::sync::LockGuard lock(s.lock);
  return {s.live.has_value(), s.starting, s.session != nullptr, s.meeting_levels != nullptr, s.meeting_store != nullptr, s.pending_description};
}

TEST(MeetingStart, RefusalsSayWhyAndLeaveWhatTheUserPrepared) {
  struct Case {
    const char* what;
    std::function<void(LiveRig&)> arrange;
    MeetingStartRefusal want;
    bool store_opened;
  };
  const Case cases[] = {
      {"a meeting is live", [](LiveRig& r) {
         velto_base::sync::LockGuard lock(r.state().lock);
         r.state().live = meeting::LiveMeeting{"01HX", nullptr, nullptr};
       },
       {"A meeting is already being recorded.", RefusalExit::Dismiss}, false},
      {"data is being removed",
       [](LiveRig& r) { r.app().states().services->wipe_in_progress->store(true); },
       {"Velto is removing your data. Try again when it has finished.", RefusalExit::Dismiss}, false},
      {"no speech model", [](LiveRig& r) { r.use_source(std::string(meeting::kSpeechModelMissing)); },
       {"The meeting speech model isn't downloaded yet.", RefusalExit::Models}, true},
      {"unreadable speech model", [](LiveRig& r) { r.use_source(std::string("the model folder is damaged")); },
       {"the model folder is damaged", RefusalExit::Dismiss}, true},
      {"no transcription this run", [](LiveRig& r) { r.use_source(std::nullopt, std::string("Transcription is not available this session.")); },
       {"Transcription is not available this session.", RefusalExit::Dismiss}, true},
      {"a dictation runs", [](LiveRig& r) { r.use_source(std::nullopt, std::nullopt, true); },
       {"A dictation is in progress. Try again in a moment.", RefusalExit::Dismiss}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveRig rig;
    {
      velto_base::sync::LockGuard lock(rig.state().lock);
      rig.state().pending_description = "Budget review";
      rig.state().pending_project = "Apollo";
    }
    c.arrange(rig);
    const bool was_live = left(rig.state()).live;
    auto started = start_meeting_from(rig.app(), MeetingStartOrigin::Window, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.want);
    const auto after = left(rig.state());
    EXPECT_EQ(after.live, was_live);
    EXPECT_FALSE(after.starting);
    EXPECT_FALSE(after.session);
    EXPECT_FALSE(after.levels);  // a levels thread begun for the start was stopped
    EXPECT_EQ(after.store_opened, c.store_opened);
    EXPECT_EQ(after.description, "Budget review");
    velto_base::sync::LockGuard lock(rig.state().lock);
    EXPECT_EQ(rig.state().pending_project, "Apollo");
  }
  LiveRig bare;
  bare.app().states().meetings.reset();
  auto started = start_meeting_from(bare.app(), MeetingStartOrigin::Tray, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().sentence, "Meetings are not available this session.");
}

TEST(MeetingStart, ControlWithoutAMeeting) {
  LiveRig rig;
  for (auto r : {meeting::stop_live_meeting(rig.app()), meeting::request_meeting_pause(rig.app()), meeting::request_meeting_resume(rig.app())}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No meeting is being recorded.");
  }
  EXPECT_FALSE(meeting::request_meeting_stop(rig.app(), meeting::MeetingControlCode::Stop));
}

// A window start through the command, one stored utterance reaching the page, a pause, and the
// stop: the meeting ends, the live entries are gone before the saved meeting is handed on, and
// the next start is not refused.
TEST(MeetingStart, StartEventsStopAndSavedHandling) {
  LiveRig rig;
  rig.workers->microphone = {testing::final_utterance("", 1, "Good morning", msession::MeetingTrack::Microphone)};
  velto_base::sync::Mutex mu;
  std::vector<std::pair<std::string, bool>> saved;  // meeting id, whether it was still live then
  StartHooks hooks;
  hooks.saved = [&](shell::App& app, const meeting::FinishedMeeting& f) {
    velto_base::sync::LockGuard lock(mu);
    saved.emplace_back(f.meeting_id, meeting::meeting_is_live(app));
  };
  {
    velto_base::sync::LockGuard lock(rig.state().lock);
    rig.state().pending_project = "Apollo";
  }
  ASSERT_TRUE(start_meeting_from(rig.app(), MeetingStartOrigin::Window, std::nullopt, hooks));
  const auto id = meeting::live_meeting_control(rig.state())->id;
  std::shared_ptr<velto_core::meeting::store::MeetingStore> store;
  {
    velto_base::sync::LockGuard lock(rig.state().lock);
    EXPECT_FALSE(rig.state().pending_project) << "the held project went to this meeting";
    store = rig.state().meeting_store;
  }
  EXPECT_TRUE(meeting::live_session_for_meeting(rig.state(), id));
  EXPECT_EQ(rig.app().process().meeting_session_active.load(), 1u);

  // A second start while this one records is refused by the state, before anything opens.
  auto again = start_meeting_from(rig.app(), MeetingStartOrigin::Chord, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().sentence, "A meeting is already being recorded.");

  ASSERT_TRUE(rig.wait_for("meeting-transcript"));
  ASSERT_TRUE(store);
  auto row = store->get_meeting(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->filing.project, "Apollo");
  EXPECT_EQ(rig.emitted("meeting-transcript")[0],
            fmt::format(R"({{"kind":"utterance","row":{{"id":"{}:1","track":"microphone","atMs":1000,"durationMs":500,"label":"Me","provisional":true,"partial":false,"displayName":null,"linkName":null,"revision":0,"text":"Good morning"}}}})",
                        id));
  ASSERT_TRUE(meeting::request_meeting_pause(rig.app()));
  auto commands = startup::application_commands();
  auto stopped = commands.run(rig.app(), "stop_meeting", velto_base::json::Value::object({}));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, "null");
  ASSERT_TRUE(rig.wait_for("meeting-ended"));
  // The forwarder lets the quit flow go as its last step; its thread's end is that signal.
  end_live_meeting_threads(rig.state());
  EXPECT_EQ(rig.app().process().meeting_session_active.load(), 0u);
  {
    velto_base::sync::LockGuard lock(mu);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], std::make_pair(id, false));
  }
  const auto ended = rig.emitted("meeting-ended");
  EXPECT_NE(ended[0].find(R"("meetingId":")" + id + "\""), std::string::npos) << ended[0];
  EXPECT_NE(rig.emitted("meeting-phase").back().find(R"("phase":"ended","live":false)"), std::string::npos);
  const auto after = left(rig.state());
  EXPECT_FALSE(after.live);
  EXPECT_FALSE(after.session);
  EXPECT_FALSE(after.levels);
  EXPECT_FALSE(meeting::live_session_for_meeting(rig.state(), id));

  rig.workers->microphone.clear();
  // The forwarder joined the ended session before it ended, so its claim is back.
  EXPECT_TRUE(start_meeting_from(rig.app(), MeetingStartOrigin::Tray, std::nullopt));
  EXPECT_TRUE(meeting::meeting_is_live(rig.app()));
}

// A meeting whose events nobody can follow is stopped and forgotten at once, so that later
// starts and the idle-time recovery are not shut out for the rest of the run.
TEST(MeetingStart, AForwarderThatCannotStartIsARefusedStart) {
  LiveRig rig;
  StartHooks hooks;
  hooks.spawn_forwarder = [](shell::App&, const meeting::LiveMeetingHandle&, msession::EventReceiver, std::uint64_t, SavedHandler) {
    return std::optional<ForwarderThread>();
  };
  auto started = start_meeting_from(rig.app(), MeetingStartOrigin::Window, std::nullopt, hooks);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().exit, RefusalExit::Dismiss);
  const auto after = left(rig.state());
  EXPECT_FALSE(after.live);
  EXPECT_FALSE(after.session);
  EXPECT_FALSE(after.levels);
  EXPECT_FALSE(meeting::meeting_is_live(rig.app()));
  EXPECT_EQ(rig.app().process().meeting_session_active.load(), 0u);
}

// An application that goes while a meeting records (a test that failed half-way, for one)
// first ends the meeting's threads: the session is stopped and its row finished, and the event
// forwarder has posted its last before the tray and windows it posts to are gone.
TEST(MeetingStart, AnApplicationThatGoesMidMeetingEndsTheMeetingsThreadsFirst) {
  LiveRig rig;
  ASSERT_TRUE(start_meeting_from(rig.app(), MeetingStartOrigin::Window, std::nullopt));
  const auto id = meeting::live_meeting_control(rig.state())->id;
  std::shared_ptr<velto_core::meeting::store::MeetingStore> store;
  {
    velto_base::sync::LockGuard lock(rig.state().lock);
    store = rig.state().meeting_store;
  }
  ASSERT_TRUE(store);
  auto shell = rig.fake.desk.shell;
  const auto emitted_before = [&] {
    velto_base::sync::LockGuard lock(shell->mutex);
    return shell->emitted.size();
  }();
  rig.fake.app.reset();
  const auto row = store->get_meeting(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->state, velto_core::meeting::store::MeetingState::complete());
  // The forwarder handed the meeting's end to the pages while they were still there.
  velto_base::sync::LockGuard lock(shell->mutex);
  EXPECT_GT(shell->emitted.size(), emitted_before);
  EXPECT_TRUE(std::ranges::any_of(shell->emitted, [](const auto& e) { return e.first == "meeting-ended"; }));
}

TEST(MeetingStart, TheShortcutStartsStopsAndExplainsARefusal) {
  LiveRig rig;
  EXPECT_TRUE(dictation::on_meeting_shortcut(rig.app(), dictation::ShortcutState::Released));
  EXPECT_FALSE(meeting::meeting_is_live(rig.app()));

  rig.use_source(std::string(meeting::kSpeechModelMissing));
  auto refused = dictation::on_meeting_shortcut(rig.app(), dictation::ShortcutState::Pressed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The meeting speech model isn't downloaded yet.");
  EXPECT_EQ(rig.emitted("meeting-start-refused"),
            std::vector<std::string>{R"({"sentence":"The meeting speech model isn't downloaded yet.","exit":"models"})"});
  EXPECT_EQ(rig.notice_titles(1), std::vector<std::string>{"Velto: the meeting didn't start"});

  rig.use_source();
  ASSERT_TRUE(dictation::on_meeting_shortcut(rig.app(), dictation::ShortcutState::Pressed));
  EXPECT_TRUE(meeting::meeting_is_live(rig.app()));
  ASSERT_TRUE(dictation::on_meeting_shortcut(rig.app(), dictation::ShortcutState::Pressed));
  EXPECT_TRUE(rig.wait_for("meeting-ended"));
}

TEST(MeetingStart, TheStartCommandAnswersTheRefusalAsItsRecord) {
  LiveRig rig;
  rig.use_source(std::string(meeting::kSpeechModelMissing));
  auto commands = startup::application_commands();
  auto reply = commands.run(rig.app(), "start_meeting", velto_base::json::Value::object({}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), R"({"sentence":"The meeting speech model isn't downloaded yet.","exit":"models"})");
}

TEST(MeetingStart, ATrayStartThatIsRefusedOpensTheRecorder) {
  LiveRig rig;
  rig.use_source(std::string(meeting::kSpeechModelMissing));
  window_lifecycle::open_recorder_and_start_meeting(rig.app(), MeetingStartOrigin::Tray, std::nullopt);
  EXPECT_EQ(rig.emitted("meeting-start-refused").size(), 1u);
  const auto navigated = rig.emitted("app-navigate");
  ASSERT_FALSE(navigated.empty());
  EXPECT_NE(navigated.back().find("meetings_recorder"), std::string::npos) << navigated.back();
}

}  // namespace
}  // namespace velto_app_lib::meeting::live

namespace velto_app_lib::meeting::live {
namespace {

// Each call starts the level test or stops the running one; nothing starts while anything
// records, though a running test is still stopped then.
TEST(MeetingLevelCheck, CallsToggleAndARecordingRefusesAStart) {
  LiveRig rig;
  auto running = [&] {
    velto_base::sync::LockGuard lock(rig.state().lock);
    return static_cast<bool>(rig.state().level_test_stop);
  };
  ASSERT_TRUE(test_meeting_levels(rig.app()));
  EXPECT_TRUE(running());
  rig.app().process().meeting_session_active.store(1);
  ASSERT_TRUE(test_meeting_levels(rig.app()));
  EXPECT_FALSE(running());
  auto refused = test_meeting_levels(rig.app());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A recording is in progress. Try again in a moment.");
  EXPECT_FALSE(running());
  rig.app().process().meeting_session_active.store(0);
  rig.app().states().meetings.reset();
  auto missing = test_meeting_levels(rig.app());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Meetings are not available this session.");
}

}  // namespace
}  // namespace velto_app_lib::meeting::live

namespace velto_app_lib::meeting::live {
namespace {

// The meeting shortcut is held on the desktop's shortcuts; pressing it starts a meeting and
// pressing it again stops it; binding the same chord again leaves it as it was.
TEST(MeetingShortcut, TheBoundChordStartsAndStopsAMeeting) {
  LiveRig rig;
  ASSERT_TRUE(dictation::install_meeting_shortcut(rig.app(), "Ctrl+Shift+M"));
  auto chord = dictation::parse_shortcut_chord("Ctrl+Shift+M");
  ASSERT_TRUE(chord);
  const auto bound = dictation::platform_chord(*chord);
  EXPECT_TRUE(rig.fake.shortcuts->registered(bound));
  const auto calls = rig.fake.shortcuts->register_calls();
  ASSERT_TRUE(dictation::install_meeting_shortcut(rig.app(), "Ctrl+Shift+M"));
  EXPECT_EQ(rig.fake.shortcuts->register_calls(), calls);

  ASSERT_TRUE(rig.fake.shortcuts->press(bound));
  ASSERT_TRUE(rig.fake.shortcuts->release(bound));
  // The press starts the meeting on the blocking pool; its forwarder's first phase says it began.
  ASSERT_TRUE(rig.wait_for("meeting-phase"));
  EXPECT_TRUE(meeting::meeting_is_live(rig.app()));
  ASSERT_TRUE(rig.fake.shortcuts->press(bound));
  EXPECT_TRUE(rig.wait_for("meeting-ended"));

  rig.fake.shortcuts->fail_next_register("the chord is taken");
  auto failed = dictation::install_meeting_shortcut(rig.app(), "Ctrl+Shift+K");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "That shortcut could not be registered: the chord is taken");
  EXPECT_FALSE(rig.fake.shortcuts->registered(bound));
}

}  // namespace
}  // namespace velto_app_lib::meeting::live
