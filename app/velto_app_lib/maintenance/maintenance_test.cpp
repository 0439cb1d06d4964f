/*
 * Drives whole maintenance ticks over the shared fixture and judges them by their effects: whether
 * the engine is still resident, which idle period reached the local runtime, which meeting steps
 * ran and what was logged. Time moves only when a test advances the manual clock, so the idle
 * limits can be checked to the second.
 */
#include "velto_app_lib/maintenance/maintenance.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "velto_app_lib/maintenance/maintenance_test_support.hpp"
#include "velto_app_lib/settings/app_state.hpp"

namespace velto_app_lib::maintenance {
namespace {

using namespace std::chrono_literals;
using testing::Ticks;

// An engine goes as soon as its unused time equals the limit: with 1 minute, 59 s keeps it and 60
// s unloads it. With 0 minutes idle_period_of gives no period, so even 100 hours keep it.
TEST_F(Ticks, TheIdleSettingUnloadsTheEngineAndReachesTheLocalServerAtTheNextTick) {
  struct Case {
    std::uint32_t minutes;
    std::chrono::seconds unused_for;
    bool evicted;
  };
  for (const Case& c : {Case{1, 59s, false}, Case{1, 60s, true}, Case{10, 599s, false}, Case{10, 600s, true},
                        Case{0, 100h, false}}) {
    SCOPED_TRACE(::testing::Message() << c.minutes << " min, unused " << c.unused_for.count() << " s");
    load("parakeet-tdt-0.6b-v3-int8-prs");
    {
      // The lock ends with this block because the tick takes it again to read the setting.
      velto_base::sync::LockGuard lock(app_state->settings_lock);
      app_state->config.asr_idle_unload_minutes = c.minutes;
    }
    clock.advance(c.unused_for);
    // Clearing after the load leaves only this tick's records to count.
    logs.clear();
    maintenance_tick(inputs());
    EXPECT_EQ(resident(), !c.evicted);
    auto evicted = logs.find("asr engine idle-unloaded");
    ASSERT_EQ(evicted.size(), c.evicted ? 1u : 0u);
    if (c.evicted) {
      EXPECT_EQ(evicted[0].field("model_id"), "parakeet-tdt-0.6b-v3-int8-prs");
      EXPECT_EQ(evicted[0].field("idle_unload_minutes"), std::to_string(c.minutes));
    }
    EXPECT_EQ(local_idle_period(), idle_period_of(c.minutes));
    EXPECT_FALSE(logs.contains("local cleanup sidecar idle-unloaded; its memory is back")) << "no server ran";
    // A kept engine is forced out with a time far ahead and a 1 ns limit, so the next case starts
    // with none loaded.
    if (resident()) (void)velto_core::asr::unload_if_idle(*lifecycle, clock.monotonic() + 1000h, 1ns);
  }
  // Without settings the default of ten minutes holds.
  auto in = inputs();
  in.app_state = nullptr;
  maintenance_tick(in);
  EXPECT_EQ(local_idle_period(), std::optional<std::chrono::nanoseconds>(10min));
}

// The order in `calls` is part of the check: recovery comes first, and with idle work refused the
// notes job is not even asked for.
TEST_F(Ticks, MeetingsGetRecoveryEveryTickAndNotesResumeOnlyWhileIdleWorkIsAllowed) {
  allowed = false;
  maintenance_tick(inputs());
  EXPECT_EQ(calls, std::vector<std::string>{"recover"});

  calls.clear();
  allowed = true;
  owed = "m-17";
  maintenance_tick(inputs());
  EXPECT_EQ(calls, (std::vector<std::string>{"recover", "notes job", "resume"}));
  auto resumed = logs.find("meeting notes pass resumed");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].target, "velto_app::meeting");
  EXPECT_EQ(resumed[0].field("meeting_id"), "m-17");

  // Nothing owed: no record.
  logs.clear();
  // The tick before took the value out of `owed`, so this resume returns nothing.
  maintenance_tick(inputs());
  EXPECT_FALSE(logs.contains("meeting notes pass resumed"));

  auto in = inputs();
  in.meetings.notes_job = []() -> std::expected<std::shared_ptr<meeting::NotesJob>, std::string> {
    return std::unexpected(std::string("Meetings are not available this session."));
  };
  maintenance_tick(in);
  auto warned = logs.find("the meeting notes pass could not be resumed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "velto_app::meeting");
  EXPECT_EQ(warned[0].field("err"), "Meetings are not available this session.");
}

// The exception's text ends up in the record's join_err field.
TEST_F(Ticks, AThrowingStepIsLoggedAndTheTickGoesOn) {
  auto in = inputs();
  in.meetings.recover = [this] {
    calls.push_back("recover");
    throw std::runtime_error("meetings.redb is locked");
  };
  owed = "m-1";
  maintenance_tick(in);
  auto rec = logs.find("meeting recovery tick panicked (fail-open); the next tick tries again");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].field("join_err"), "meetings.redb is locked");
  EXPECT_EQ(calls, (std::vector<std::string>{"recover", "notes job", "resume"})) << "notes resume still ran";
}

}  // namespace
}  // namespace velto_app_lib::maintenance
