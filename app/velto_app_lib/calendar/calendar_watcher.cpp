// The start-up restore of the connected accounts and the fetch loop that keeps their events.
#include <condition_variable>

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::calendar {

namespace cal = velto_core::calendar;
namespace ks = velto_core::keystore;
using velto_base::sync::LockGuard;
using velto_base::sync::UniqueLock;

namespace {

// 36 hours: a fetch asks for the events between its start time and this much later.
constexpr std::uint64_t kWindowMs = 129'600'000;
constexpr std::uint64_t kQuarterMs = 900'000;
constexpr auto kRound = std::chrono::milliseconds(20'000);

// Errors without a case of their own read as Offline. That includes CalendarRemoved when the
// calendar could not be unticked.
ConnectState state_for_error(const CalendarSyncError& error, CalendarProvider provider) {
  switch (error.kind) {
    case CalendarSyncError::Kind::Auth: return ConnectState::Reconnect;
    case CalendarSyncError::Kind::NeedsAdmin: return ConnectState::NeedsAdmin;
    case CalendarSyncError::Kind::MissingAccess:
      return provider == CalendarProvider::Apple ? ConnectState::Denied : ConnectState::MissingAccess;
    default: return ConnectState::Offline;
  }
}

// Decides from the start of the last fetch, not its end. An entry without a client is not due; one
// that was not fetched yet, had its start time cleared, or has a start time ahead of the clock is
// due at once.
bool due(const CalendarProviderEntry& e, std::uint64_t now) {
  if (!e.provider_client) return false;
  if (!e.fetch_started_at || *e.fetch_started_at > now) return true;
  const std::uint64_t t = *e.fetch_started_at;
  // One to four failures wait 1, 2, 4 and 8 minutes after the last start: with three failures and
  // a start at 10:00:00, the next try is at 10:04:00. The bounds also keep the shift between 0 and
  // 3.
  if (e.failures >= 1 && e.failures <= 4) return now >= cal::add_ms(t, 60'000ull << (e.failures - 1));
  // The marks lie one minute before each quarter hour. The added minute moves a start at or past a
  // mark into the next quarter: 10:14:05 becomes 10:15:05, rounds down to 10:15 and gives
  // 10:29:00. A start at 10:13:59 becomes 10:14:59, rounds down to 10:00 and gives 10:14:00.
  const std::uint64_t mark = cal::add_ms(cal::add_ms(t, 60'000) / kQuarterMs * kQuarterMs, kQuarterMs - 60'000);
  return now >= mark;
}

// When error is set, fetch_once leaves both lists empty, so calendars and events are taken over
// together or not at all.
struct FetchOutcome {
  std::vector<CalendarEntry> calendars;
  std::vector<CalendarEvent> events;
  std::optional<CalendarSyncError> error;
};

// Asks for the calendar list first; if that fails, the events are not requested.
FetchOutcome fetch_once(cal::CalendarClient& client, const std::vector<std::string>& ids, std::uint64_t now) {
  FetchOutcome out;
  auto list = client.calendars();
  if (!list) {
    out.error = list.error();
    return out;
  }
  auto events = client.events(ids, now, cal::add_ms(now, kWindowMs));
  if (!events) {
    out.error = events.error();
    return out;
  }
  out.calendars = std::move(*list);
  out.events = std::move(*events);
  return out;
}

// The client's calls block; a call that hangs past the limit is left to finish on its own
// and counted as offline.
FetchOutcome fetch_with_limit(shell::App& app, CalendarState& state, std::shared_ptr<cal::CalendarClient> client,
                              std::vector<std::string> ids, std::uint64_t now) {
  // Shared by the waiting caller and the blocking task. Each holds a shared_ptr, so a task that
  // finishes after the caller gave up still writes into live memory and its late result is dropped
  // with the box.
  struct Box {
    velto_base::sync::Mutex mutex;
    std::condition_variable done;
    std::optional<FetchOutcome> outcome VELTO_GUARDED_BY(mutex);
  };
  auto box = std::make_shared<Box>();
  app.runtime().spawn_blocking("calendar fetch", [box, client = std::move(client), ids = std::move(ids), now] {
    auto outcome = fetch_once(*client, ids, now);
    LockGuard lock(box->mutex);
    box->outcome = std::move(outcome);
    box->done.notify_all();
  });
  UniqueLock lock(box->mutex);
  // The steady clock keeps the limit independent of changes to the wall clock.
  const auto deadline = std::chrono::steady_clock::now() + state.fetch_limit;
  while (!box->outcome) {
    // The loop absorbs spurious wake-ups, and the second look at outcome accepts a result that
    // arrived just as the wait timed out.
    if (lock.wait_until(box->done, deadline) == std::cv_status::timeout && !box->outcome) {
      FetchOutcome out;
      out.error = CalendarSyncError::offline();
      return out;
    }
  }
  return std::move(*box->outcome);
}

// Gets a round to run soon. A set on_wake hook takes over completely; otherwise a running round is
// told to go once more, and a new one is spawned when none is running. Two wakes may both spawn,
// but calendar_watcher_round lets one loop run and turns the other into a pending wake.
void wake_watcher(shell::App& app, CalendarState& state) {
  if (state.on_wake) {
    state.on_wake();
    return;
  }
  {
    LockGuard lock(state.wake_lock);
    if (state.round_running) {
      state.wake_pending = true;
      return;
    }
  }
  app.runtime().spawn_blocking("calendar watcher", [&app] { (void)calendar_watcher_round(app); });
}

// Runs one fetch for a provider in three stages: copy the account and client under short locks,
// fetch with no lock held, then check that the account is still the same and store the result. The
// locks nest as account_lock outside, settings_lock or providers_lock inside.
void provider_step(shell::App& app, CalendarState& state, settings::AppState& settings, CalendarProvider p,
                   std::uint64_t now) {
  std::optional<velto_core::config::CalendarAccount> account;
  {
    LockGuard lock(settings.settings_lock);
    for (const auto& a : settings.config.calendar_accounts) {
      if (a.provider == p) {
        account = a;
        break;
      }
    }
  }
  if (!account) return;
  std::shared_ptr<cal::CalendarClient> client;
  {
    LockGuard lock(state.providers_lock);
    auto it = state.providers.find(p);
    if (it == state.providers.end() || !it->second.provider_client) return;
    // Written before the fetch and not after it, so a request that clears the start time during
    // the fetch survives, and the provider is due again on the next pass.
    it->second.fetch_started_at = now;
    client = it->second.provider_client;
  }
  FetchOutcome outcome = fetch_with_limit(app, state, client, account->calendars, now);

  bool signal_due = false;
  bool facts_changed = false;
  ConnectState new_state = ConnectState::Connected;
  {
    // Held from the check of the account to the stored result, so that code which takes this lock
    // to change accounts cannot come in between.
    LockGuard account_lock(state.account_lock);
    bool same = false;
    {
      LockGuard lock(settings.settings_lock);
      for (const auto& a : settings.config.calendar_accounts) {
        if (a.provider == p) {
          same = a.account == account->account;
          break;
        }
      }
    }
    // The account may have been removed or replaced by another one during the fetch; its result is
    // then dropped without touching the entry.
    if (!same || state.removing_data.load()) return;
    // Taken whatever the outcome of the fetch, since a failed fetch may have rotated the token
    // too. If the new token cannot be stored, the fetched data is discarded and the entry ends in
    // Reconnect.
    if (auto rotated = client->take_rotated_refresh_token()) {
      if (!store_calendar_token(state, p, *rotated)) {
        outcome = FetchOutcome{};
        outcome.error = CalendarSyncError::auth();
      }
    }
    bool unticked = false;
    if (outcome.error && outcome.error->kind == CalendarSyncError::Kind::CalendarRemoved) {
      unticked = untick_removed_calendar(app, p, outcome.error->calendar_id);
    }
    bool wake = false;
    {
      LockGuard lock(state.providers_lock);
      auto it = state.providers.find(p);
      if (it == state.providers.end()) return;
      auto& e = it->second;
      const ConnectState old = e.state;
      new_state = old;
      // Removing a calendar is neither success nor failure: state and failure count stay, the
      // calendar's events go, and the cleared start time makes the provider due at once with the
      // remaining calendars.
      if (unticked) {
        std::erase_if(e.events, [&](const CalendarEvent& ev) { return ev.calendar_id == outcome.error->calendar_id; });
        e.fetch_started_at.reset();
        wake = true;
      } else if (!outcome.error) {
        e.listed_calendars = std::move(outcome.calendars);
        e.events = std::move(outcome.events);
        e.synced_at = now;
        e.failures = 0;
        new_state = ConnectState::Connected;
      } else {
        // A failure leaves the last good events and synced_at in place. The count stops at its
        // maximum, because wrapping to zero would start the short retry delays again.
        if (e.failures != UINT32_MAX) ++e.failures;
        new_state = state_for_error(*outcome.error, p);
      }
      // A sign-in in progress owns the state; the fetch may store its data but must not overwrite
      // SigningIn.
      if (old != ConnectState::SigningIn) e.state = new_state;
      const bool changed = e.state != old;
      signal_due = changed && new_state != ConnectState::Connected;
      // A failure that repeats the previous state changes nothing the interface shows, so it sends
      // no event.
      facts_changed = changed || !outcome.error || unticked;
    }
    // Called after providers_lock is released. During a round this sets wake_pending, and the loop
    // makes another pass.
    if (wake) wake_watcher(app, state);
  }
  if (signal_due) record_calendar_connection(app, p, new_state);
  velto_base::logging::debug(kTarget, "calendar synced", {{"provider", provider_name(p)}});
  if (facts_changed) emit_calendar_facts_changed(app);
}

// Does nothing while calendar prompts are switched off or data is being removed. The due providers
// are collected under the lock and then fetched one after another, all with the same time.
void watcher_tick(shell::App& app) {
  const std::uint64_t now = velto_base::clock::unix_ms(app.clock());
  auto state = app.states().calendar;
  auto settings = app.states().settings;
  if (!state || !settings) return;
  {
    LockGuard lock(settings->settings_lock);
    if (!settings->config.calendar_prompts) return;
  }
  if (state->removing_data.load()) return;
  std::vector<CalendarProvider> due_now;
  {
    LockGuard lock(state->providers_lock);
    due_now = due_providers(state->providers, now);
  }
  for (auto p : due_now) provider_step(app, *state, *settings, p, now);
}

}  // namespace

std::vector<CalendarProvider> due_providers(const std::map<CalendarProvider, CalendarProviderEntry>& providers,
                                            std::uint64_t now) {
  std::vector<CalendarProvider> out;
  for (const auto& [p, e] : providers) {
    if (due(e, now)) out.push_back(p);
  }
  return out;
}

// Runs passes until no wake is pending, then returns the same 20 seconds as on its early exits.
std::chrono::milliseconds calendar_watcher_round(shell::App& app) {
  auto state = app.states().calendar;
  if (!state) return kRound;
  {
    LockGuard lock(state->wake_lock);
    // One loop at a time: a wake during a round is kept and runs right after it.
    if (state->round_running) {
      state->wake_pending = true;
      return kRound;
    }
    state->round_running = true;
    state->wake_pending = false;
  }
  while (true) {
    watcher_tick(app);
    // The pending flag is read and round_running cleared under one lock. A wake therefore either
    // sees the running round and is picked up here, or sees none and starts its own.
    LockGuard lock(state->wake_lock);
    if (!state->wake_pending) {
      state->round_running = false;
      break;
    }
    state->wake_pending = false;
  }
  return kRound;
}

// Clears the start time of one provider, or of all when none is given, then wakes the watcher. The
// failure delay is skipped this way, but the switch for prompts still applies.
void request_calendar_fetch(shell::App& app, CalendarState& state, std::optional<CalendarProvider> provider) {
  {
    LockGuard lock(state.providers_lock);
    for (auto& [p, e] : state.providers) {
      if (!provider || *provider == p) e.fetch_started_at.reset();
    }
  }
  wake_watcher(app, state);
}

void request_calendar_refresh(shell::App& app) {
  if (auto state = app.states().calendar) {
    state->refresh_requests.fetch_add(1);
    request_calendar_fetch(app, *state, std::nullopt);
  }
}

// Unlike request_calendar_refresh, this accepts one request per minute.
void refresh_calendar_now(shell::App& app) {
  auto state = app.states().calendar;
  if (!state) return;
  const std::uint64_t now = velto_base::clock::unix_ms(app.clock());
  {
    LockGuard lock(state->refresh_lock);
    const auto last = state->last_manual_refresh;
    // Checking now >= *last first keeps the unsigned subtraction from wrapping; after the clock
    // went back the request is accepted.
    if (last && now >= *last && now - *last < 60'000) return;
    state->last_manual_refresh = now;
  }
  state->refresh_requests.fetch_add(1);
  request_calendar_fetch(app, *state, std::nullopt);
}

bool untick_removed_calendar(shell::App& app, CalendarProvider provider, const std::string& calendar_id) {
  auto settings = app.states().settings;
  if (!settings) return false;
  auto guard = settings::settings_write_guard(*settings);
  if (!guard) {
    velto_base::logging::warn(kTarget, "removed calendar not unticked", {{"error", guard.error()}});
    return false;
  }
  settings::settings_lock_held(*settings);
  // Edits a copy and takes it over after it was saved, so a failed write leaves the settings in
  // memory as they were.
  auto draft = settings->config;
  bool removed = false;
  for (auto& a : draft.calendar_accounts) {
    if (a.provider != provider) continue;
    removed = std::erase(a.calendars, calendar_id) > 0;
    break;
  }
  if (auto saved = settings::settings_persist(*settings, draft); !saved) {
    velto_base::logging::warn(kTarget, "removed calendar not unticked", {{"error", saved.error()}});
    return false;
  }
  settings->config = std::move(draft);
  // False also when the account did not list the calendar; provider_step then counts the fetch as
  // a failure.
  return removed;
}

void restore_calendar_accounts(shell::App& app) {
  auto state = app.states().calendar;
  auto settings = app.states().settings;
  if (!state || !settings) return;
  std::vector<velto_core::config::CalendarAccount> accounts;
  {
    LockGuard lock(settings->settings_lock);
    accounts = settings->config.calendar_accounts;
  }
  for (const auto& account : accounts) {
    const auto config = oauth_config_for(*state, account.provider);
    if (!config) continue;
    CalendarProviderEntry entry;
    // The state that stays if no token or no client can be had: the user has to sign in again.
    entry.state = ConnectState::Reconnect;
    std::optional<std::string> token;
    if (const auto slot = token_slot(account.provider)) {
      if (auto keys = state->keystore) {
        if (auto read = keys->keystore_get_secret(*slot); read && *read) token = std::move(**read);
      }
      if (!token) {
        velto_base::logging::warn(kTarget, "calendar token not read", {{"slot", ks::slot_entry_name(*slot)}});
      }
    }
    if (token && state->http_client && state->make_provider_client) {
      entry.provider_client = state->make_provider_client(state->http_client, *config, *token, std::nullopt);
    }
    if (entry.provider_client) {
      auto list = entry.provider_client->calendars();
      if (list) {
        entry.state = ConnectState::Connected;
        entry.listed_calendars = std::move(*list);
      } else {
        entry.state = state_for_error(list.error(), account.provider);
      }
    }
    // The calls above ran without locks, so the account is looked up again before its entry is put
    // in place, as in provider_step.
    LockGuard account_lock(state->account_lock);
    bool still = false;
    {
      LockGuard lock(settings->settings_lock);
      for (const auto& a : settings->config.calendar_accounts) {
        still = still || (a.provider == account.provider && a.account == account.account);
      }
    }
    if (!still || state->removing_data.load()) continue;
    if (entry.state != ConnectState::Connected) record_calendar_connection(app, account.provider, entry.state);
    put_provider_entry(*state, account.provider, std::move(entry));
  }
  emit_calendar_facts_changed(app);
  // The restore loads calendar lists but no events; this request brings the first ones.
  request_calendar_fetch(app, *state, std::nullopt);
}

}  // namespace velto_app_lib::calendar
