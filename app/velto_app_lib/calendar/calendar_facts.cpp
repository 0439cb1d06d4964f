// What the interface shows of the calendar side: the facts record and the meeting lists.
#include <algorithm>

#include <fmt/format.h>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_app_lib::calendar {

namespace cal = velto_core::calendar;
using velto_base::sync::LockGuard;

namespace {

constexpr std::uint64_t kDayMs = 86'400'000;

// Names the provider inside user texts. The return after the switch is reached only by a value
// outside the enum.
std::string_view provider_label(CalendarProvider provider) {
  switch (provider) {
    case CalendarProvider::Google: return "Google";
    case CalendarProvider::Microsoft: return "Microsoft";
    case CalendarProvider::Apple: return "Apple Calendar";
  }
  return "Google";
}

// Translates the scheduler's reasons into the interface's outcomes: a recording lost to sleep is
// shown as missed, a failed one as refused.
ScheduleOutcome notice_outcome(ScheduleNoticeKind kind) {
  switch (kind) {
    case ScheduleNoticeKind::Cancelled: return ScheduleOutcome::Cancelled;
    case ScheduleNoticeKind::Asleep: return ScheduleOutcome::Missed;
    case ScheduleNoticeKind::Failed: return ScheduleOutcome::Refused;
  }
  return ScheduleOutcome::Cancelled;
}

// One provider as the interface sees it, with settings and live state already merged; the bool
// beside a calendar tells whether it is selected.
struct Row {
  CalendarProvider provider;
  ConnectState state;
  std::optional<std::string> note;
  std::optional<std::string> account;
  std::vector<std::pair<CalendarEntry, bool>> calendars;
  std::vector<CalendarVerb> verbs;
};

// Merges three sources into one row per registered provider, in registry order: the registry, the
// saved accounts and the live entries. The accounts come in as a parameter, so callers read the
// settings before providers_lock is taken here.
std::vector<Row> build_rows(CalendarState& state, const std::vector<velto_core::config::CalendarAccount>& accounts) {
  std::vector<Row> rows;
  LockGuard lock(state.providers_lock);
  for (const auto& reg : state.oauth_registry) {
    Row row{reg.provider, ConnectState::NotConnected, reg.admin_hint, std::nullopt, {}, {}};
    const velto_core::config::CalendarAccount* account = nullptr;
    // The first saved account of a provider wins; later ones for the same provider are not looked
    // at.
    for (const auto& a : accounts) {
      if (a.provider == reg.provider) {
        account = &a;
        break;
      }
    }
    if (account) row.account = account->account;
    auto entry = state.providers.find(reg.provider);
    const bool has_entry = entry != state.providers.end();
    // The order of these checks matters: without a registration config the provider is
    // unavailable, even if an account is saved or a live entry exists.
    if (!reg.config) {
      row.state = ConnectState::Unavailable;
    } else if (!has_entry) {
      // With no live entry yet, the settings decide: a saved account counts as connected.
      row.state = account ? ConnectState::Connected : ConnectState::NotConnected;
    } else {
      row.state = entry->second.state;
      // A live Connected state without a saved account is not believed, so a row never claims a
      // connection the settings don't hold.
      if (row.state == ConnectState::Connected && !account) row.state = ConnectState::NotConnected;
    }
    if (has_entry) {
      for (const auto& c : entry->second.listed_calendars) {
        // Selection comes from the saved account, so without one the listed calendars all show as
        // unselected.
        const bool selected =
            account && std::find(account->calendars.begin(), account->calendars.end(), c.id) != account->calendars.end();
        row.calendars.emplace_back(c, selected);
      }
    }
    switch (row.state) {
      case ConnectState::Unavailable: break;
      case ConnectState::SigningIn: row.verbs = {CalendarVerb::Cancel}; break;
      case ConnectState::Reconnect: row.verbs = {CalendarVerb::Reconnect}; break;
      case ConnectState::Denied: row.verbs = {CalendarVerb::OpenSystemSettings}; break;
      case ConnectState::Connected:
      case ConnectState::Offline: break;
      // Covers NotConnected, NeedsAdmin, MissingAccess and SignInFailed, where the user can only
      // start a sign-in again.
      default: row.verbs = {CalendarVerb::Connect}; break;
    }
    // Added after the main verb, so Reconnect gives reconnect then disconnect, and Connected or
    // Offline gives disconnect alone. During a sign-in only cancel is offered.
    if (account && row.state != ConnectState::Unavailable && row.state != ConnectState::SigningIn) {
      row.verbs.push_back(CalendarVerb::Disconnect);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Builds the whole record, or an empty one when there is no calendar state. The locks are taken
// one after another and never nested, so the parts can stem from slightly different moments.
CalendarFacts facts_of(shell::App& app, CalendarState* state) {
  CalendarFacts facts;
  if (!state) return facts;
  for (auto& row : build_rows(*state, configured_accounts(app))) {
    CalendarFactsRow out;
    out.provider = row.provider;
    out.available = row.state != ConnectState::Unavailable;
    out.state = row.state;
    // Has to run before row.account is moved out below, because the text for Connected is the
    // account name itself.
    out.hint = calendar_error_text(row.state, row.provider, row.account);
    out.note = std::move(row.note);
    out.account = std::move(row.account);
    for (const auto& [c, selected] : row.calendars) out.calendars.push_back(CalendarChoice{c.id, c.name, selected});
    out.verbs = std::move(row.verbs);
    facts.rows.push_back(std::move(out));
  }
  {
    LockGuard n(state->notifications_lock);
    facts.notifications = state->notifications;
  }
  {
    LockGuard p(state->prompt_lock);
    // A prompt that exists but has not been opened is left out of the record.
    if (state->prompt && state->prompt->opened) facts.prompt = OpenedPrompt{state->prompt->prompt_id, state->prompt->until_ms};
  }
  LockGuard s(state->schedule_lock);
  if (state->scheduled) {
    facts.scheduled.armed = ArmedRecording{state->scheduled->choice_id, state->scheduled->time_label,
                                           state->scheduled->invite.start_ms};
  }
  const auto now = velto_base::clock::unix_ms(app.clock());
  // The notice disappears from the record once the clock reaches until_ms; it is filtered here and
  // not erased.
  if (state->notice && now < state->notice->until_ms) {
    facts.scheduled.note = ScheduleNote{notice_outcome(state->notice->kind), state->notice->text, state->notice->at_ms};
  }
  return facts;
}

}  // namespace

// The provider matters only for SigningIn and Offline, and the account only for Connected, so
// other callers may pass no account.
std::string calendar_error_text(ConnectState state, CalendarProvider provider, std::optional<std::string_view> account) {
  switch (state) {
    case ConnectState::NotConnected: return "Not connected.";
    case ConnectState::Unavailable: return "Not available in this build.";
    case ConnectState::SigningIn:
      return provider == CalendarProvider::Apple ? "Allow calendar access in the macOS prompt."
                                                 : "Finish signing in with your browser.";
    case ConnectState::Connected: return std::string(account.value_or(""));
    case ConnectState::Offline: return fmt::format("Can't reach {}. Trying again soon.", provider_label(provider));
    case ConnectState::Reconnect: return "Sign in again to keep reading this calendar.";
    case ConnectState::NeedsAdmin: return "Your organisation has to approve Velto first.";
    case ConnectState::MissingAccess: return "Allow calendar access when you sign in.";
    case ConnectState::SignInFailed: return "Sign-in didn't finish.";
    case ConnectState::Denied: return "Turn on Calendars for Velto in System Settings.";
  }
  return {};
}

std::string calendar_subtitle(std::uint64_t start, std::uint64_t people, std::uint64_t now) {
  std::vector<std::string> parts;
  const std::uint64_t until = cal::sub_ms(start, now);
  if (until <= 3'600'000) {
    // Relies on sub_ms giving a small value for a start already past; otherwise the "Started" text
    // would never be reached.
    if (until <= 60'000) {
      const std::uint64_t since = cal::sub_ms(now, start);
      parts.push_back(since >= 60'000 ? fmt::format("Started {} min ago", since / 60'000) : std::string("Starts now"));
    } else {
      // Rounds up, so 60,001 ms reads "In 2 min" and a full hour "In 60 min". "In 1 min" can't
      // occur, as up to 60,000 ms is handled above.
      parts.push_back(fmt::format("In {} min", (until + 59'999) / 60'000));
    }
  }
  if (people == 1) {
    parts.emplace_back("1 person");
  } else if (people >= 2) {
    parts.push_back(fmt::format("{} people", people));
  }
  return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

CalendarFacts calendar_facts(shell::App& app) { return facts_of(app, app.states().calendar.get()); }

// Sends the full record, not a difference, followed by the settings event, so views fed by either
// one are refreshed.
void emit_calendar_facts_changed(shell::App& app) {
  // A failed emission is the shell's to log; the next change sends the whole record again.
  (void)shell::emit(app, shell::events::kCalendarFactsChanged, calendar_facts(app));
  attention::emit_settings_changed(app);
}

std::vector<std::pair<CalendarProvider, ConnectState>> calendar_accounts_needing_user(shell::App& app) {
  std::vector<std::pair<CalendarProvider, ConnectState>> out;
  auto state = app.states().calendar;
  if (!state) return out;
  for (const auto& row : build_rows(*state, configured_accounts(app))) {
    // Only these two states are reported. Offline is left out, as its own text promises another
    // try, and so are unfinished or refused sign-ins.
    if (row.state == ConnectState::Reconnect || row.state == ConnectState::NeedsAdmin) {
      out.emplace_back(row.provider, row.state);
    }
  }
  return out;
}

// Lists meetings that are running or still to come, up to the end of the local day or 15 minutes
// ahead. It gives no list at all without calendar state, an allowed snapshot or a saved account,
// which differs from an empty list with a status.
std::optional<CalendarList> calendar_list(shell::App& app, std::uint64_t now, std::int16_t offset, bool around_now) {
  auto state = app.states().calendar;
  if (!state) return std::nullopt;
  auto snapshot = calendar_snapshot(app, *state);
  const auto accounts = configured_accounts(app);
  if (!snapshot || !snapshot->allowed || accounts.empty()) return std::nullopt;
  std::uint64_t end = 0;
  if (around_now) {
    end = cal::add_ms(now, 900'000);
  } else {
    const std::int64_t off = static_cast<std::int64_t>(offset) * 60'000;
    const std::int64_t local = static_cast<std::int64_t>(now) + off;
    std::int64_t day = local / static_cast<std::int64_t>(kDayMs);
    // Division rounds towards zero, so a negative local time needs one day less. At 01:00 on the
    // first day of the epoch with offset -120, local is -3,600,000 and day must be -1, not 0.
    if (local < 0 && local % static_cast<std::int64_t>(kDayMs) != 0) --day;
    // Gives the next local midnight in UTC. In the same example it is -86,400,000 + 7,200,000 +
    // 86,400,000 = 7,200,000, which is 02:00 UTC.
    const std::int64_t e = day * static_cast<std::int64_t>(kDayMs) - off + static_cast<std::int64_t>(kDayMs);
    end = e < 0 ? 0 : static_cast<std::uint64_t>(e);
  }
  // Holds pointers into the snapshot's events, so snapshot must outlive this list and its events
  // must not change meanwhile.
  std::vector<const CalendarEvent*> picked;
  for (const auto& e : snapshot->events) {
    // Both comparisons are strict: a meeting ending right now is over, and one starting exactly at
    // midnight belongs to tomorrow.
    if (e.end_ms > now && e.start_ms < end && is_meeting(e)) picked.push_back(&e);
  }
  // Sorting comes first because unique drops only neighbouring duplicates. Provider and id break
  // ties, so the order is stable between calls and the lower provider's copy is the one kept.
  std::sort(picked.begin(), picked.end(), [](const CalendarEvent* a, const CalendarEvent* b) {
    if (a->start_ms != b->start_ms) return a->start_ms < b->start_ms;
    if (a->provider != b->provider) return a->provider < b->provider;
    return a->id < b->id;
  });
  picked.erase(std::unique(picked.begin(), picked.end(),
                           [](const CalendarEvent* a, const CalendarEvent* b) { return same_calendar_event(*a, *b); }),
               picked.end());
  auto hhmm = [offset](std::uint64_t t) { return time_label(t, offset); };

  CalendarList list;
  for (const auto* e : picked) {
    std::uint64_t people = 0;
    // When the provider left attendees out, the count stays 0 and the subtitle shows no people,
    // rather than a wrong number.
    if (!e->attendees_omitted) {
      for (const auto& a : e->attendees) people += a.resource ? 0 : 1;
      // Rooms and other resources are not counted, and the total stops at 100, so 250 guests read
      // as "100 people".
      people = std::min<std::uint64_t>(people, 100);
    }
    std::string title = e->title ? std::string(velto_base::text::trim(*e->title)) : std::string();
    // Covers a missing title as well as one made up of blanks only.
    if (title.empty()) title = "Meeting";
    list.meetings.push_back(CalendarListItem{choice_id_of(*e), hhmm(e->start_ms), std::move(title),
                                             calendar_subtitle(e->start_ms, people, now), e->series_id.has_value()});
  }
  std::optional<std::string> status;
  std::optional<std::uint64_t> earliest_sync;
  {
    LockGuard lock(state->providers_lock);
    for (const auto& a : accounts) {
      auto it = state->providers.find(a.provider);
      if (it != state->providers.end() && it->second.state != ConnectState::Connected) {
        // The first saved account whose provider is not connected sets the status, ahead of the
        // sync time. No account name is needed, as Connected is excluded.
        status = calendar_error_text(it->second.state, a.provider, std::nullopt);
        break;
      }
    }
    for (const auto& [p, entry] : state->providers) {
      // Takes the oldest sync time, so "Checked at" doesn't claim fresher data than the provider
      // synced longest ago has.
      if (entry.synced_at && (!earliest_sync || *entry.synced_at < *earliest_sync)) earliest_sync = entry.synced_at;
    }
  }
  if (!status) status = earliest_sync ? "Checked at " + hhmm(*earliest_sync) : std::string("Checking calendar\u2026");
  list.status = std::move(*status);
  // The empty text is set only after a sync; before that, an empty list could just mean that
  // nothing has been fetched yet.
  if (earliest_sync && picked.empty()) list.empty = around_now ? "No meetings around now." : "No meetings today.";
  return list;
}

}  // namespace velto_app_lib::calendar
