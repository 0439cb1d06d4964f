/*
 * Tests the update notice at two levels: the plain decisions on a hand-made UpdaterState, and
 * whole cycles against a fake application whose clock the test moves. CycleRig supplies a check
 * that offers 1.4.0 to a running 1.3.0 and counts its calls, which tells a skipped check from a
 * held-back notice. State carries over between the cycles of one rig, so the order of the steps
 * matters.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/updater/announcer.hpp"
#include "velto_app_lib/updater/update_test_support.hpp"
#include "velto_platform/desktop/notifier.hpp"

namespace velto_app_lib::updater {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNotes140 = R"({"version":"1.4.0","headline":"h","features":[]})";

// An offer with nothing else stored: no last check, no earlier notice and no seen notes.
UpdaterState offering(const char* version, const char* notes) {
  UpdaterState s;
  s.available_version = version;
  if (notes) s.available_notes = notes;
  return s;
}

TEST(UpdateAnnouncement, TheDecisionTable) {
  const auto running = *parse_semantic_version("1.3.0");
  // Its constant initialiser lets the lambdas below use now without capturing it.
  const std::uint64_t now = 10'000'000;
  // Each change is applied to a fresh offer of 1.4.0, so a row differs from the first in one
  // field. In the last row no stored version or stamp stands in the way, so the refusal has to
  // come from available_update.
  struct Case {
    const char* name;
    std::function<void(UpdaterState&)> change;
    bool announced;
  } cases[] = {
      {"fresh offer", [](UpdaterState&) {}, true},
      {"told about it", [](UpdaterState& s) { s.notified_version = "1.4.0"; }, false},
      {"told about a newer one", [](UpdaterState& s) { s.notified_version = "1.5.0"; }, false},
      {"told about an older one", [](UpdaterState& s) { s.notified_version = "1.3.9"; }, true},
      {"a stored version of two pieces", [](UpdaterState& s) { s.notified_version = "1.4"; }, true},
      {"its notes already seen", [](UpdaterState& s) { s.seen_notes_version = "1.4.0"; }, false},
      {"a notice 604799 s ago", [](UpdaterState& s) { s.notified_at_unix_secs = now - 604799; }, false},
      {"a notice 604800 s ago", [](UpdaterState& s) { s.notified_at_unix_secs = now - 604800; }, true},
      {"no notes", [](UpdaterState& s) { s.available_notes.reset(); }, false},
      {"notes of the running version",
       [](UpdaterState& s) { s.available_notes = R"({"version":"1.3.0","headline":"h","features":[]})"; }, false},
  };
  for (const auto& c : cases) {
    auto s = offering("1.4.0", kNotes140);
    c.change(s);
    auto a = update_to_announce(s, running, now);
    EXPECT_EQ(a.has_value(), c.announced) << c.name;
    if (a) { EXPECT_EQ(a->label, "1.4") << c.name; }
  }
}

TEST(UpdateAnnouncement, TheCheckIsDueDailyAndAfterTheClockWentBack) {
  UpdaterState s;
  EXPECT_TRUE(update_check_due(s, 1000));
  s.last_check_unix_secs = 1000;
  EXPECT_FALSE(update_check_due(s, 1000 + 86399));
  EXPECT_TRUE(update_check_due(s, 1000 + 86400));
  EXPECT_FALSE(update_check_due(s, std::nullopt));
  // A stamp in the future would otherwise hold every check back until the clock catches up.
  EXPECT_TRUE(update_check_due(s, 999));
}

// The service lambdas capture this, so a CycleRig must stay where it was built and not be copied
// or moved.
struct CycleRig {
  testing::UpdaterRig rig;
  int checks = 0;
  bool recording = false;
  AnnouncerServices services;
  SemanticVersion running = *parse_semantic_version("1.3.0");

  CycleRig() {
    services.check = [this] {
      ++checks;
      return CheckOutcome{CheckKind::Available, RemoteRelease{"1.4.0", std::string(kNotes140), "", ""}, {}};
    };
    services.recording_active = [this] { return recording; };
  }
  void cycle() { run_announce_cycle(*rig.app, running, services); }
  std::size_t notices() {
    velto_base::sync::LockGuard lock(rig.desk.notifier->mutex);
    return rig.desk.notifier->shown.size();
  }
};

TEST(UpdateAnnouncement, CyclesOnTheManualClockCheckDailyAndAnnounceOnce) {
  CycleRig c;
  c.recording = true;
  c.cycle();
  EXPECT_EQ(c.checks, 1);
  EXPECT_EQ(c.notices(), 0u);  // held back while something records, and nothing is recorded
  EXPECT_EQ(load_updater_state(*c.rig.app).notified_version, std::nullopt);

  c.recording = false;
  // An hour later no check is due, but the offer stored by the first cycle is still there and is
  // announced from the state alone.
  c.rig.clock.advance(3600s);
  c.cycle();
  EXPECT_EQ(c.checks, 1);
  ASSERT_EQ(c.notices(), 1u);
  {
    velto_base::sync::LockGuard lock(c.rig.desk.notifier->mutex);
    EXPECT_EQ(c.rig.desk.notifier->shown[0].notice.title, "Velto 1.4 is ready");
    EXPECT_EQ(c.rig.desk.notifier->shown[0].notice.body, "Click to see what's new.");
    EXPECT_EQ(c.rig.desk.notifier->shown[0].notice.tag, "velto-update");
  }
  const auto state = load_updater_state(*c.rig.app);
  EXPECT_EQ(state.notified_version, "1.4.0");
  // The check was stamped in the first cycle and the notice one hour later, so the stamps differ
  // by 3600.
  EXPECT_EQ(state.notified_at_unix_secs, state.last_check_unix_secs.value_or(0) + 3600);

  // Brings the time since the last check to 3600 + 82799 = 86399 seconds, one short of a day; the
  // next second makes it due.
  c.rig.clock.advance(86400s - 3600s - 1s);
  c.cycle();
  EXPECT_EQ(c.checks, 1);
  c.rig.clock.advance(1s);
  c.cycle();
  EXPECT_EQ(c.checks, 2);
  EXPECT_EQ(c.notices(), 1u);  // the same version is never announced again

  // The clock set back a year: the stamp lies ahead, and the check still runs.
  c.rig.clock.set_wall(c.rig.clock.wall() - std::chrono::hours(24 * 365));
  c.cycle();
  EXPECT_EQ(c.checks, 3);
}

TEST(UpdateAnnouncement, ANoticeThatFailsIsStillRecorded) {
  CycleRig c;
  {
    velto_base::sync::LockGuard lock(c.rig.desk.notifier->mutex);
    c.rig.desk.notifier->fail_with = velto_platform::desktop::NoticeError{velto_platform::desktop::NoticeError::Kind::Failed, "no server"};
  }
  // A fresh state makes the check due, so this single cycle finds the offer, fails to show it and
  // still stores its version.
  c.cycle();
  EXPECT_EQ(load_updater_state(*c.rig.app).notified_version, "1.4.0");
}

}  // namespace
}  // namespace velto_app_lib::updater
