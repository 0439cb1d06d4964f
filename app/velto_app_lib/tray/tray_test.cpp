/*
 * Tests the tray in three layers: the functions that derive texts and variants from a status, the
 * updates sent to a fake host, and the pixels of the drawn pictures. The TrayFixture tests start
 * from an idle menu that make_fake_tray has already applied, then feed statuses through
 * set_tray_icon and look at the host's menu, its items and its list of calls.
 */
#include "velto_app_lib/tray/tray.hpp"
#include "velto_app_lib/tray/tray_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_app_lib::tray {
namespace {

namespace desk = velto_platform::desktop;

TEST(TrayModel, ElapsedTimes) {
  // The cases sit on both sides of the hour: 3'599'999 ms still reads "59:59", one millisecond
  // more gives "1:00:00". The last one, 108'000'000 ms, shows that hours run past 24.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "00:00"}, {425'000, "07:05"}, {3'599'999, "59:59"}, {3'600'000, "1:00:00"}, {3'729'000, "1:02:09"},
      {36'000'000 * 3, "30:00:00"}};
  for (const auto& [ms, want] : cases) EXPECT_EQ(elapsed_text(ms), want) << ms;
}

TEST(TrayModel, StatusLineTooltipAndIconFollowTheStatus) {
  struct Case {
    const char* name;
    TrayStatus status;
    StatusLine line;
    const char* tooltip;
    std::uint8_t variant;
  };
  TrayStatus rec;
  rec.phase = MeetingPhase::Recording;
  rec.elapsed_ms = 723'000;
  rec.meeting_title = "Weekly sync";
  TrayStatus paused = rec;
  paused.phase = MeetingPhase::Paused;
  TrayStatus notes;
  notes.phase = MeetingPhase::WritingNotes;
  notes.notes_percent = 40;
  TrayStatus notes_no_pct;
  notes_no_pct.phase = MeetingPhase::WritingNotes;
  TrayStatus scheduled;
  scheduled.scheduled = "Recording at 14:00";
  // The update is added to show the two rankings apart: the line gives the schedule, while the
  // tooltip and icon follow the update.
  scheduled.update_version = "2.11.0";
  TrayStatus needs;
  needs.needs_you = std::pair{std::string("Microphone blocked"), AppPage::SettingsDevices};
  TrayStatus fetching;
  fetching.model_download = std::pair{std::string("Fetching model"), AppPage::SettingsModels};
  TrayStatus update;
  update.update_version = "2.11.0";
  const Case cases[] = {
      {"recording", rec, {"Recording \u00b7 12:03 \u00b7 Weekly sync", StatusDot::Recording, AppPage::MeetingsRecorder},
       "Velto \u00b7 Recording 12:03", 1},
      {"paused", paused, {"Paused \u00b7 12:03", StatusDot::None, AppPage::MeetingsRecorder}, "Velto", 0},
      {"notes", notes, {"Writing notes \u00b7 40%", StatusDot::None, AppPage::MeetingsRecorder}, "Velto", 0},
      {"notes without percent", notes_no_pct, {"Writing notes\u2026", StatusDot::None, AppPage::MeetingsRecorder}, "Velto",
       0},
      {"scheduled with update", scheduled, {"Recording at 14:00", StatusDot::None, AppPage::MeetingsRecorder},
       "Velto \u00b7 Update ready", 2},
      {"needs you", needs, {"Microphone blocked", StatusDot::Attention, AppPage::SettingsDevices},
       "Velto \u00b7 Needs you", 2},
      {"model download", fetching, {"Fetching model", StatusDot::None, AppPage::SettingsModels}, "Velto", 0},
      {"idle", TrayStatus{}, {"Ready", StatusDot::None, std::nullopt}, "Velto", 0},
      {"update", update, {"Update ready", StatusDot::Attention, AppPage::SettingsAbout}, "Velto \u00b7 Update ready", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_line(c.status), c.line) << c.name;
    EXPECT_EQ(tray_tooltip(c.status), c.tooltip) << c.name;
    EXPECT_EQ(icon_variant(c.status), c.variant) << c.name;
  }
}

TEST(TrayModel, TitleCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"Record meeting", "Record Meeting"},
      {"Stop recording", "Stop Recording"},
      {"the end of the day", "The End of the Day"},
      {"  spaced   out  ", "Spaced Out"},
      {"\u00dfig and \u00e9t\u00e9", "SSig and \u00c9t\u00e9"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(title_case_label(in), want) << in;
}

// The tray state owns the host, and both are reached through fake, which is declared first because
// the two members after it are initialized from it. apply takes the lock that set_tray_icon
// requires.
struct TrayFixture : ::testing::Test {
  testing::FakeTray fake = testing::make_fake_tray();
  TrayState& tray = *fake.state;
  desk::FakeTrayHost* host = fake.host;
  void apply(const TrayStatus& s) {
    velto_base::sync::LockGuard lock(tray.lock);
    set_tray_icon(tray, s);
  }
};

TEST_F(TrayFixture, IdleMenuAndTheScheduledWithUpdateMenu) {
  EXPECT_EQ(host->menu_texts(),
            (std::vector<std::string>{"Ready", "Open Velto", "-", "Record meeting", "-", "Settings\u2026", "Quit Velto"}));
  // "Ready" leads to no page, so the item is disabled and carries no dot.
  EXPECT_FALSE(host->items["status"].enabled);
  EXPECT_FALSE(host->items["status"].icon);

  TrayStatus s;
  s.scheduled = "Recording at 14:00 \u00b7 Standup";
  s.update_version = "2.11.0";
  apply(s);
  // Ten entries: the cancel item joins the record group, and the update brings a second separator
  // of its own.
  EXPECT_EQ(host->menu_texts(),
            (std::vector<std::string>{"Recording at 14:00 \u00b7 Standup", "Open Velto", "-", "Record meeting",
                                      "Cancel scheduled recording", "-", "Update to Velto 2.11.0", "-", "Settings\u2026",
                                      "Quit Velto"}));
  EXPECT_EQ(host->tooltip, "Velto \u00b7 Update ready");
  EXPECT_EQ(host->icon, tray.icons.attention);
}

TEST_F(TrayFixture, RecordingSwapsItemsAndPausingOnlyRetitles) {
  TrayStatus rec;
  rec.phase = MeetingPhase::Recording;
  apply(rec);
  EXPECT_EQ(host->menu_texts(), (std::vector<std::string>{"Recording \u00b7 00:00", "Open Velto", "-", "Pause meeting",
                                                          "Stop recording", "-", "Settings\u2026", "Quit Velto"}));
  // Ids are checked besides the texts, because the pause item keeps its id when its text turns to
  // "Resume meeting".
  EXPECT_EQ(host->menu[3], "pause");
  EXPECT_EQ(host->menu[4], "stop");
  EXPECT_EQ(host->items["status"].icon, tray.icons.recording_dot);
  EXPECT_TRUE(host->items["status"].enabled);
  // The app menu label is derived from the status directly, without the host, and is title-cased.
  EXPECT_EQ(app_menu_meeting_label(rec).first, "Stop Recording");

  // Clears the calls made for the recording, so that the loop below sees those of the pause alone.
  host->calls.clear();
  TrayStatus paused = rec;
  paused.phase = MeetingPhase::Paused;
  apply(paused);
  EXPECT_EQ(host->menu_texts()[3], "Resume meeting");
  // Only the pause item and the status line change; nothing is inserted or removed.
  for (const auto& c : host->calls) {
    EXPECT_TRUE(c == "set_text:pause" || c == "set_text:status" || c == "set_item_icon:status" || c == "set_icon" ||
                c == "set_tooltip")
        << c;
  }

  // Returning to idle must take out both Pause and Stop and put Record back at position 3.
  apply(TrayStatus{});
  EXPECT_EQ(host->menu_texts()[3], "Record meeting");
  EXPECT_EQ(app_menu_meeting_label(TrayStatus{}).first, "Record Meeting");
}

// Updates are decided by comparing derived texts, dots and variants, not the raw status, so a
// differing field that nothing displays causes no host call.
TEST_F(TrayFixture, AStatusThatChangesNothingVisibleTouchesNothing) {
  TrayStatus same;
  same.elapsed_ms = 5000;  // idle: the elapsed time is not shown
  apply(same);
  EXPECT_TRUE(host->calls.empty());
}

TEST_F(TrayFixture, FailuresAreLoggedAndTheRefreshGoesOn) {
  // One failure hits the menu and one the icon, to show that neither stops the steps after it.
  host->failing = {"insert:cancel_scheduled", "set_icon"};
  velto_base::logging::CaptureSink logs;
  TrayStatus s;
  s.scheduled = "Recording at 9:00";
  s.update_version = "3.0.0";
  apply(s);
  EXPECT_TRUE(logs.contains("could not insert a tray item"));
  EXPECT_TRUE(logs.contains("could not set the tray icon"));
  // The list follows the wanted state; the variant keeps its old value so the next status retries.
  velto_base::sync::LockGuard lock(tray.lock);
  // Status, Open, Record, CancelScheduled, Update, Settings, Quit and three separators make ten,
  // the failed cancel item included.
  EXPECT_EQ(tray.current.size(), 10u);
  EXPECT_EQ(tray.variant, 0);
  // The host's own menu lacks the cancel item, so a separator stands where it would have been.
  EXPECT_EQ(host->menu_texts()[4], "-");
}

TEST(TrayPictures, BadgeAndDots) {
  RgbaImage base{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0)};
  // With an opaque base a fully covered pixel takes the badge colour exactly, and an uncovered one
  // stays black.
  for (std::size_t i = 3; i < base.rgba.size(); i += 4) base.rgba[i] = 255;  // opaque black
  RgbaImage badge = draw_badge(base, kRecordingColour);
  // The badge's centre (0.8 W, 0.2 W) is the recording colour; the opposite corner is untouched.
  const auto px = [&](const RgbaImage& img, int x, int y) { return &img.rgba[(std::size_t(y) * img.width + x) * 4]; };
  // For W = 64 the centre is (51.2, 12.8), which falls in pixel (51, 12).
  EXPECT_EQ(px(badge, 51, 12)[0], 214);
  EXPECT_EQ(px(badge, 51, 12)[1], 75);
  EXPECT_EQ(px(badge, 51, 12)[2], 46);
  EXPECT_EQ(px(badge, 2, 60)[0], 0);
  // The halo ring between dot and edge: the halo colour.
  EXPECT_EQ(px(badge, 51 + 12, 12)[0], 20);

  RgbaImage dot = draw_status_dot(kAttentionColour);
  EXPECT_EQ(dot.width, 32u);
  EXPECT_EQ(px(dot, 16, 16)[3], 255);
  EXPECT_EQ(px(dot, 16, 16)[1], 196);
  // The corner is about 21.9 from the centre, far outside the dot's radius of 9.6, so it stays
  // transparent.
  EXPECT_EQ(px(dot, 0, 0)[3], 0);

  // An 8 by 8 image needs 256 bytes; with 10 the picture must come back as it was.
  RgbaImage broken{8, 8, std::vector<std::uint8_t>(10, 1)};
  EXPECT_EQ(draw_badge(broken, kRecordingColour), broken);
}

}  // namespace
}  // namespace velto_app_lib::tray
