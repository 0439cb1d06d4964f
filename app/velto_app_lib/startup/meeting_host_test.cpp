// The program's side of the meeting: the host's services are the program's, and what follows a
// meeting (the tray, the notices) hears the meeting's phases.
#include "velto_app_lib/startup/meeting_host.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/meeting/library/after_meeting_test_support.hpp"
#include "velto_app_lib/meeting/state/host.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/tray/tray.hpp"
#include "velto_app_lib/tray/tray_test_support.hpp"
#include "velto_core/capture/live.hpp"

namespace velto_app_lib::startup {
namespace {

// The running application's meeting host is the program's, with or without the dictation keys:
// its sink in force, its gateway and its wipe flag.
TEST(ProgramMeetingHost, IsTheProgramsWithoutTheDictationKeys) {
  velto_app_lib::testing::FakeApp fake;
  fake.start_services();
  auto& program = *fake.app->states().services;
  ASSERT_FALSE(fake.app->states().dictation_keys.get());
  const auto host = program_meeting_host(*fake.app);
  auto sink = std::make_shared<meeting::library::testing::RecordingTraceSink>();
  (void)program.replace_sink(sink);
  EXPECT_EQ(host->trace_sink(), std::optional<velto_core::telemetry::SharedTraceSink>(sink));
  auto notes = host->notes();
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->trace_sink, sink);
  EXPECT_EQ(notes->gateway, program.llm_gateway);
  EXPECT_EQ(notes->local_cleanup, program.local_cleanup);
  EXPECT_TRUE(host->recovers());
  EXPECT_FALSE(host->wiping());
  program.wipe_in_progress->store(true);
  EXPECT_TRUE(host->wiping());
}

// Whether something records, as the notes job asks before a pass. A meeting's session is still
// counted while its saved meeting is handed on, and that hand-on requests the meeting's notes:
// they must not wait for the next maintenance tick.
TEST(ProgramMeetingHost, AMeetingRecordsWhileItIsLiveAndNoLongerWhenItsSavedMeetingIsHandedOn) {
  velto_app_lib::testing::FakeApp fake;
  auto& app = *fake.app;
  fake.start_services();
  app.states().meetings = std::make_shared<meeting::MeetingState>();
  auto& m = *app.states().meetings;
  connect_meeting_host(app);
  const auto host = meeting::meeting_host(app);
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->recording_active());
  {
    velto_base::sync::LockGuard lock(m.lock);
    m.live = meeting::LiveMeeting{"01J0000000000000000000LIVE"};
  }
  app.process().meeting_session_active = 1;
  EXPECT_TRUE(host->recording_active());
  {
    velto_base::sync::LockGuard lock(m.lock);
    m.live.reset();
  }
  EXPECT_FALSE(host->recording_active());
  EXPECT_TRUE(services::is_recording_active(app));  // the session is still counted
  app.process().capture->in_flight = 1;
  EXPECT_TRUE(host->recording_active());
}

// The tray follows the meeting's phases, and its warnings and notices reach the desktop's.
TEST(ProgramMeetingPhases, TheTrayAndTheNoticesFollowAMeeting) {
  velto_app_lib::testing::FakeApp fake;
  auto& app = *fake.app;
  fake.start_services();
  app.states().meetings = std::make_shared<meeting::MeetingState>();
  auto fake_tray = tray::testing::make_fake_tray();
  ASSERT_TRUE(app.states().tray.set(fake_tray.state));
  const auto phases = program_meeting_phases(app);
  const auto line = [&] {
    fake.desk.shell->run_posted();
    return fake_tray.host->items["status"].text;
  };
  phases->meeting_activity(meeting::MeetingActivity::Recording, std::nullopt, 65'000);
  EXPECT_EQ(line(), "Recording \u00b7 01:05");
  phases->meeting_warning("Can't hear the call", "The computer's sound is silent.");
  EXPECT_EQ(line(), "Recording \u00b7 01:05 \u00b7 Can't hear the call");
  phases->meeting_ended(false);
  EXPECT_EQ(line(), "Ready");
  phases->meeting_notice("Velto: meeting saved", "It was saved as the computer went to sleep.", "meeting-sleep");
  const auto shown = fake.desk.notifier->wait_shown(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Velto: Can't hear the call");
  EXPECT_EQ(shown[0].body, "The computer's sound is silent.");
  EXPECT_EQ(shown[1].title, "Velto: meeting saved");
}

}  // namespace
}  // namespace velto_app_lib::startup
