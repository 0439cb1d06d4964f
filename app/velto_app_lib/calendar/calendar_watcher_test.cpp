/*
 * Tests the due rule by itself, then the watcher, the restore and the manual refresh through a
 * CalendarRig with a settable clock and fake clients. The watcher tests set the time and the
 * client's answers, run one round by hand and read the provider's entry, so the order of steps
 * within a test matters: each builds on the state the previous one left.
 */
#include <gtest/gtest.h>

#include "velto_app_lib/calendar/testing/calendar_rig.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::calendar {
namespace {

using testing::CalendarRig;
using testing::meeting_at;
namespace tel = velto_core::telemetry;

constexpr std::uint64_t kJan1 = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
// Milliseconds for a time on that day: at(10, 14, 5) adds 36,845,000. The cast makes the
// arithmetic 64-bit from the first multiplication.
constexpr std::uint64_t at(int h, int m, int s, int ms = 0) {
  return kJan1 + ((static_cast<std::uint64_t>(h) * 60 + m) * 60 + s) * 1000 + ms;
}

void set_time(CalendarRig& rig, std::uint64_t unix_ms) {
  rig.clock.set_wall(velto_base::clock::WallTime{std::chrono::milliseconds(unix_ms)});
}

// Sets what the client answers to a list request. With an error here the fetch ends before it asks
// for events, so event_calls does not rise.
void answer_list(CalendarRig& rig, velto_core::calendar::SyncResult<std::vector<CalendarEntry>> answer) {
  auto& c = *rig.clients.at(CalendarProvider::Google);
  velto_base::sync::LockGuard lock(c.mutex);
  c.list_answer = std::move(answer);
}

int event_calls(CalendarRig& rig) {
  auto& c = *rig.clients.at(CalendarProvider::Google);
  velto_base::sync::LockGuard lock(c.mutex);
  return c.event_calls;
}

TEST(CalendarDueRule, QuarterHourRhythmAndBackoff) {
  // started is the start of the last fetch, and due says whether Google must be returned at now.
  // The pairs one millisecond apart pin the exact edge.
  struct Case {
    std::uint32_t failures;
    std::optional<std::uint64_t> started;
    std::uint64_t now;
    bool due;
  };
  const Case cases[] = {
      {0, std::nullopt, at(10, 0, 0), true},
      {0, at(10, 30, 0), at(10, 0, 0), true},  // the clock went back behind the fetch
      // A fetch less than a minute before a mark is due again at that mark.
      {0, at(10, 13, 59), at(10, 13, 59, 999), false},
      {0, at(10, 13, 59), at(10, 14, 0), true},
      {0, at(10, 14, 5), at(10, 28, 59, 999), false},
      {0, at(10, 14, 5), at(10, 29, 0), true},
      {1, at(10, 0, 0), at(10, 0, 59, 999), false},
      {1, at(10, 0, 0), at(10, 1, 0), true},
      {2, at(10, 0, 0), at(10, 1, 59, 999), false},
      {2, at(10, 0, 0), at(10, 2, 0), true},
      {3, at(10, 0, 0), at(10, 4, 0), true},
      {4, at(10, 0, 0), at(10, 7, 59, 999), false},
      {4, at(10, 0, 0), at(10, 8, 0), true},
      // From the fifth failure on, the quarter-hour rhythm again, not 16 minutes.
      {5, at(10, 0, 30), at(10, 13, 59, 999), false},
      {5, at(10, 0, 30), at(10, 14, 0), true},
  };
  auto client = std::make_shared<testing::FakeClient>(CalendarProvider::Google);
  for (const auto& c : cases) {
    std::map<CalendarProvider, CalendarProviderEntry> providers;
    // Filled by position: the start time is the second member, the client the fifth and the
    // failure count the sixth, so a change in the order of CalendarProviderEntry's members must be
    // followed here.
    providers[CalendarProvider::Google] = CalendarProviderEntry{std::nullopt, c.started, {}, {}, client, c.failures,
                                                                ConnectState::Connected};
    providers[CalendarProvider::Microsoft] = CalendarProviderEntry{};  // no client: never fetched
    // Microsoft has no client, so the size is 1 or 0 for Google alone.
    EXPECT_EQ(due_providers(providers, c.now).size(), c.due ? 1u : 0u)
        << "failures " << c.failures << " now " << c.now - kJan1;
  }
}

TEST(CalendarWatcher, FetchesOnTheQuarterHourAndBacksOffAfterFailures) {
  CalendarRig rig;
  set_time(rig, at(10, 14, 5));
  const auto start = at(11, 0, 0);
  rig.connect_google({meeting_at("e1", start, start + 1'800'000)});
  EXPECT_EQ(rig.entry(CalendarProvider::Google).state, ConnectState::Connected);

  (void)calendar_watcher_round(*rig.app);
  // The first round fetches although 10:14:05 is no mark, because the entry has no start time yet.
  ASSERT_EQ(event_calls(rig), 1);
  {
    auto& c = *rig.clients.at(CalendarProvider::Google);
    velto_base::sync::LockGuard lock(c.mutex);
    EXPECT_EQ(c.asked_ids, std::vector<std::string>{"c1"});
    EXPECT_EQ(c.window, std::make_pair(at(10, 14, 5), at(10, 14, 5) + 129'600'000));
  }
  auto e = rig.entry(CalendarProvider::Google);
  EXPECT_EQ(e.events.size(), 1u);
  EXPECT_EQ(e.synced_at, at(10, 14, 5));

  set_time(rig, at(10, 28, 59, 999));
  (void)calendar_watcher_round(*rig.app);
  EXPECT_EQ(event_calls(rig), 1);
  // The start at 10:14:05 gives the mark 10:29:00; the millisecond before it must not fetch.
  set_time(rig, at(10, 29, 0));
  (void)calendar_watcher_round(*rig.app);
  EXPECT_EQ(event_calls(rig), 2);
  (void)rig.take_signals();

  // Offline: the last good events stay, and the retry comes a minute later.
  answer_list(rig, std::unexpected(CalendarSyncError::offline(30)));
  // The fetch at 10:29:00 counts as part of the next quarter, so its mark is 10:44:00.
  set_time(rig, at(10, 44, 0));
  (void)calendar_watcher_round(*rig.app);
  e = rig.entry(CalendarProvider::Google);
  EXPECT_EQ(e.state, ConnectState::Offline);
  EXPECT_EQ(e.failures, 1u);
  EXPECT_EQ(e.events.size(), 1u);
  EXPECT_TRUE(rig.take_signals().empty());  // offline is not a connection outcome
  answer_list(rig, std::unexpected(CalendarSyncError::auth()));
  set_time(rig, at(10, 44, 59, 999));
  (void)calendar_watcher_round(*rig.app);
  // The failure count is what shows that no fetch ran: the waiting answer is an error, which would
  // have raised it to 2, while event_calls would stay the same either way.
  EXPECT_EQ(rig.entry(CalendarProvider::Google).failures, 1u);
  // One failure at 10:44:00 means a retry after one minute. The second failure doubles the wait,
  // which puts the next try at 10:47:00.
  set_time(rig, at(10, 45, 0));
  (void)calendar_watcher_round(*rig.app);
  e = rig.entry(CalendarProvider::Google);
  EXPECT_EQ(e.state, ConnectState::Reconnect);
  EXPECT_EQ(e.failures, 2u);
  auto signals = rig.take_signals();
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(std::get<tel::CalendarSignal::Connection>(signals[0].value).result, tel::ConnectionResult::ReconnectNeeded);

  answer_list(rig, std::vector<CalendarEntry>{{"c1", "Work", true}});
  set_time(rig, at(10, 47, 0));
  (void)calendar_watcher_round(*rig.app);
  e = rig.entry(CalendarProvider::Google);
  EXPECT_EQ(e.state, ConnectState::Connected);
  // One success clears the whole count, so the quarter-hour rhythm applies again.
  EXPECT_EQ(e.failures, 0u);
}

TEST(CalendarWatcher, SwitchRotatedTokensAndRemovedCalendars) {
  CalendarRig rig;
  const auto now = rig.now();
  rig.connect_google({meeting_at("e1", now + 600'000, now + 1'200'000)});
  auto& client = *rig.clients.at(CalendarProvider::Google);

  // Prompts switched off: nothing is fetched, even when asked.
  rig.set_accounts(rig.accounts(), false);
  // The request is accepted but the round stops at the switch for prompts, so the client is not
  // asked.
  refresh_calendar_now(*rig.app);
  (void)calendar_watcher_round(*rig.app);
  EXPECT_EQ(event_calls(rig), 0);
  rig.set_accounts(rig.accounts(), true);

  // A rotated refresh token replaces the stored one.
  {
    velto_base::sync::LockGuard lock(client.mutex);
    client.rotated = "rt-rotated";
  }
  (void)calendar_watcher_round(*rig.app);
  EXPECT_EQ(rig.token("calendar:google"), "rt-rotated");
  EXPECT_EQ(rig.entry(CalendarProvider::Google).events.size(), 1u);

  // One that cannot be stored makes the fetch an authorisation failure; its data is dropped.
  {
    velto_base::sync::LockGuard lock(client.mutex);
    client.rotated = "rt-lost";
    // An empty answer makes the check below meaningful: if the fetched data were kept, the one
    // stored event would be gone.
    client.events_answer = std::vector<CalendarEvent>{};
  }
  rig.secrets->fail_next(velto_platform::secret::FakeSecretStore::Op::Store, "locked");
  // The clock stands still in this test, so refresh_calendar_now would refuse a second request
  // within its minute; this call has no such limit.
  request_calendar_fetch(*rig.app, *rig.state, std::nullopt);
  (void)calendar_watcher_round(*rig.app);
  auto e = rig.entry(CalendarProvider::Google);
  EXPECT_EQ(e.state, ConnectState::Reconnect);
  EXPECT_EQ(e.events.size(), 1u);

  // A selected calendar the provider no longer has is unticked, its events go, and the
  // provider is due again at once.
  answer_list(rig, std::unexpected(CalendarSyncError::calendar_removed("c1")));
  request_calendar_fetch(*rig.app, *rig.state, std::nullopt);
  (void)calendar_watcher_round(*rig.app);
  EXPECT_TRUE(rig.accounts().at(0).calendars.empty());
  e = rig.entry(CalendarProvider::Google);
  EXPECT_TRUE(e.events.empty());
  // A further pass would have written a new start time, so the empty value shows that the provider
  // is still waiting to be fetched.
  EXPECT_EQ(e.fetch_started_at, std::nullopt);
  // Left over from the token failure above: unticking a calendar keeps the state as it was.
  EXPECT_EQ(e.state, ConnectState::Reconnect);
}

TEST(CalendarRestore, SkipsUnregisteredProvidersAndWaitsForASignInWithoutAToken) {
  auto registry = CalendarRig::default_registry();
  registry[0].config.reset();  // a build without Google's registration
  CalendarRig rig(std::move(registry));
  rig.set_accounts({{CalendarProvider::Google, "g@example.com", {"c1"}},
                    {CalendarProvider::Microsoft, "m@example.com", {"c1"}}});
  // Has to exist before the restore runs, or the warning would not be captured.
  velto_base::logging::CaptureSink logs;
  restore_calendar_accounts(*rig.app);
  // Taken after the restore, which locks the table itself, and held to the end because ms refers
  // into the table.
  velto_base::sync::LockGuard lock(rig.state->providers_lock);
  EXPECT_FALSE(rig.state->providers.contains(CalendarProvider::Google));
  const auto& ms = rig.state->providers.at(CalendarProvider::Microsoft);
  EXPECT_EQ(ms.state, ConnectState::Reconnect);
  EXPECT_EQ(ms.provider_client, nullptr);
  auto warned = logs.find("calendar token not read");
  // One warning, not two: Google is skipped before its token is looked for.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("slot"), "calendar:microsoft");
}

TEST(CalendarRefresh, AcceptedOncePerMinuteAndAfterTheClockWentBack) {
  CalendarRig rig;
  refresh_calendar_now(*rig.app);
  // 59,999 ms after the first request is still refused; the one millisecond added below reaches
  // 60,000, which is accepted. The refused call does not move the start of the minute.
  rig.advance_ms(59'999);
  refresh_calendar_now(*rig.app);
  EXPECT_EQ(rig.state->refresh_requests.load(), 1u);
  rig.advance_ms(1);
  refresh_calendar_now(*rig.app);
  EXPECT_EQ(rig.state->refresh_requests.load(), 2u);
  // The clock now stands before the last accepted request, and the refresh must not wait until it
  // has caught up.
  rig.clock.set_wall(rig.clock.wall() - std::chrono::minutes(5));
  refresh_calendar_now(*rig.app);
  EXPECT_EQ(rig.state->refresh_requests.load(), 3u);
}

}  // namespace
}  // namespace velto_app_lib::calendar
