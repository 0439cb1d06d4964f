// What the interface shows of the calendar side: the facts record and the meeting lists.
#include <algorithm>

#include <fmt/format.h>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_app_lib::calendar {

namespace cal = velto_core::calendar;
using velto_base::sync::LockGuard;

namespace {

constexpr std::uint64_t kDayMs = 86'400'000;

std::string_view provider_label(CalendarProvider provider) {
  switch (provider) {
    case CalendarProvider::Google: return "Google";
    case CalendarProvider::Microsoft: return "Microsoft";
    case CalendarProvider::Apple: return "Apple Calendar";
  }
  return "Google";
}

std::string_view notifications_name(std::uint8_t v) {
  switch (v) {
    case 0: return "granted";
    case 1: return "denied";
    case 2: return "not_determined";
    default: return "not_applicable";
  }
}

std::string_view notice_outcome(ScheduleNoticeKind kind) {
  switch (kind) {
    case ScheduleNoticeKind::Cancelled: return "cancelled";
    case ScheduleNoticeKind::Asleep: return "missed";
    case ScheduleNoticeKind::Failed: return "refused";
  }
  return "cancelled";
}

struct Row {
  CalendarProvider provider;
  ConnectState state;
  std::optional<std::string> note;
  std::optional<std::string> account;
  std::vector<std::pair<CalendarEntry, bool>> calendars;
  std::vector<std::string_view> verbs;
};

std::vector<Row> build_rows(CalendarState& state, const std::vector<velto_core::config::CalendarAccount>& accounts) {
  std::vector<Row> rows;
  LockGuard lock(state.providers_lock);
  for (const auto& reg : state.oauth_registry) {
    Row row{reg.provider, ConnectState::NotConnected, reg.admin_hint, std::nullopt, {}, {}};
    const velto_core::config::CalendarAccount* account = nullptr;
    for (const auto& a : accounts) {
      if (a.provider == reg.provider) {
        account = &a;
        break;
      }
    }
    if (account) row.account = account->account;
    auto entry = state.providers.find(reg.provider);
    const bool has_entry = entry != state.providers.end();
    if (!reg.config) {
      row.state = ConnectState::Unavailable;
    } else if (!has_entry) {
      row.state = account ? ConnectState::Connected : ConnectState::NotConnected;
    } else {
      row.state = entry->second.state;
      if (row.state == ConnectState::Connected && !account) row.state = ConnectState::NotConnected;
    }
    if (has_entry) {
      for (const auto& c : entry->second.listed_calendars) {
        const bool selected =
            account && std::find(account->calendars.begin(), account->calendars.end(), c.id) != account->calendars.end();
        row.calendars.emplace_back(c, selected);
      }
    }
    switch (row.state) {
      case ConnectState::Unavailable: break;
      case ConnectState::SigningIn: row.verbs = {"cancel"}; break;
      case ConnectState::Reconnect: row.verbs = {"reconnect"}; break;
      case ConnectState::Denied: row.verbs = {"open_system_settings"}; break;
      case ConnectState::Connected:
      case ConnectState::Offline: break;
      default: row.verbs = {"connect"}; break;
    }
    if (account && row.state != ConnectState::Unavailable && row.state != ConnectState::SigningIn) {
      row.verbs.push_back("disconnect");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void write_opt(velto_base::json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

std::string facts_json(shell::App& app, CalendarState* state) {
  velto_base::json::Writer w;
  w.begin_object();
  w.key("rows");
  w.begin_array();
  if (state) {
    for (const auto& row : build_rows(*state, configured_accounts(app))) {
      w.begin_object();
      w.key("provider");
      w.string(provider_name(row.provider));
      w.key("available");
      w.boolean(row.state != ConnectState::Unavailable);
      w.key("state");
      w.string(wire_name(row.state));
      w.key("hint");
      w.string(calendar_error_text(row.state, row.provider, row.account));
      w.key("note");
      write_opt(w, row.note);
      w.key("account");
      write_opt(w, row.account);
      w.key("calendars");
      w.begin_array();
      for (const auto& [c, selected] : row.calendars) {
        w.begin_object();
        w.key("id");
        w.string(c.id);
        w.key("name");
        w.string(c.name);
        w.key("selected");
        w.boolean(selected);
        w.end_object();
      }
      w.end_array();
      w.key("verbs");
      w.begin_array();
      for (auto v : row.verbs) w.string(v);
      w.end_array();
      w.end_object();
    }
  }
  w.end_array();
  std::uint8_t notifications = 3;
  std::optional<std::pair<std::string, std::uint64_t>> prompt;
  std::optional<ScheduledRecording> armed;
  std::optional<ScheduleNotice> note;
  if (state) {
    LockGuard n(state->notifications_lock);
    notifications = state->notifications;
    {
      LockGuard p(state->prompt_lock);
      if (state->prompt && state->prompt->opened) prompt.emplace(state->prompt->prompt_id, state->prompt->until_ms);
    }
    {
      LockGuard s(state->schedule_lock);
      armed = state->scheduled;
      const auto now = velto_base::clock::unix_ms(app.clock());
      if (state->notice && now < state->notice->until_ms) note = state->notice;
    }
  }
  w.key("notifications");
  w.string(notifications_name(notifications));
  w.key("prompt");
  if (prompt) {
    w.begin_object();
    w.key("promptId");
    w.string(prompt->first);
    w.key("expiresAtMs");
    w.unsigned_number(prompt->second);
    w.end_object();
  } else {
    w.null();
  }
  w.key("scheduled");
  w.begin_object();
  w.key("armed");
  if (armed) {
    w.begin_object();
    w.key("choiceId");
    w.string(armed->choice_id);
    w.key("clock");
    w.string(armed->time_label);
    w.key("startsAtMs");
    w.unsigned_number(armed->invite.start_ms);
    w.end_object();
  } else {
    w.null();
  }
  w.key("note");
  if (note) {
    w.begin_object();
    w.key("outcome");
    w.string(notice_outcome(note->kind));
    w.key("sentence");
    w.string(note->text);
    w.key("atMs");
    w.unsigned_number(note->at_ms);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  w.end_object();
  return std::move(w).finish().value_or("null");
}

}  // namespace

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
    if (until <= 60'000) {
      const std::uint64_t since = cal::sub_ms(now, start);
      parts.push_back(since >= 60'000 ? fmt::format("Started {} min ago", since / 60'000) : std::string("Starts now"));
    } else {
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

std::string calendar_facts(shell::App& app) { return facts_json(app, app.states().calendar.get()); }

void emit_calendar_facts_changed(shell::App& app) {
  // A failed emission is the shell's to log; the next change sends the whole record again.
  app.emit("calendar-facts-changed", calendar_facts(app));
  attention::emit_settings_changed(app);
}

std::vector<std::pair<CalendarProvider, ConnectState>> calendar_accounts_needing_user(shell::App& app) {
  std::vector<std::pair<CalendarProvider, ConnectState>> out;
  auto state = app.states().calendar;
  if (!state) return out;
  for (const auto& row : build_rows(*state, configured_accounts(app))) {
    if (row.state == ConnectState::Reconnect || row.state == ConnectState::NeedsAdmin) {
      out.emplace_back(row.provider, row.state);
    }
  }
  return out;
}

std::string calendar_list(shell::App& app, std::uint64_t now, std::int16_t offset, bool around_now) {
  auto state = app.states().calendar;
  if (!state) return "null";
  auto snapshot = calendar_snapshot(app, *state);
  const auto accounts = configured_accounts(app);
  if (!snapshot || !snapshot->allowed || accounts.empty()) return "null";
  std::uint64_t end = 0;
  if (around_now) {
    end = cal::add_ms(now, 900'000);
  } else {
    const std::int64_t off = static_cast<std::int64_t>(offset) * 60'000;
    const std::int64_t local = static_cast<std::int64_t>(now) + off;
    std::int64_t day = local / static_cast<std::int64_t>(kDayMs);
    if (local < 0 && local % static_cast<std::int64_t>(kDayMs) != 0) --day;
    const std::int64_t e = day * static_cast<std::int64_t>(kDayMs) - off + static_cast<std::int64_t>(kDayMs);
    end = e < 0 ? 0 : static_cast<std::uint64_t>(e);
  }
  std::vector<const CalendarEvent*> picked;
  for (const auto& e : snapshot->events) {
    if (e.end_ms > now && e.start_ms < end && is_meeting(e)) picked.push_back(&e);
  }
  std::sort(picked.begin(), picked.end(), [](const CalendarEvent* a, const CalendarEvent* b) {
    if (a->start_ms != b->start_ms) return a->start_ms < b->start_ms;
    if (a->provider != b->provider) return a->provider < b->provider;
    return a->id < b->id;
  });
  picked.erase(std::unique(picked.begin(), picked.end(),
                           [](const CalendarEvent* a, const CalendarEvent* b) { return same_calendar_event(*a, *b); }),
               picked.end());
  auto hhmm = [offset](std::uint64_t t) { return time_label(t, offset); };

  velto_base::json::Writer w;
  w.begin_object();
  w.key("meetings");
  w.begin_array();
  for (const auto* e : picked) {
    std::uint64_t people = 0;
    if (!e->attendees_omitted) {
      for (const auto& a : e->attendees) people += a.resource ? 0 : 1;
      people = std::min<std::uint64_t>(people, 100);
    }
    std::string title = e->title ? std::string(velto_base::text::trim(*e->title)) : std::string();
    if (title.empty()) title = "Meeting";
    w.begin_object();
    w.key("choiceId");
    w.string(choice_id_of(*e));
    w.key("start");
    w.string(hhmm(e->start_ms));
    w.key("title");
    w.string(title);
    w.key("meta");
    w.string(calendar_subtitle(e->start_ms, people, now));
    w.key("recurring");
    w.boolean(e->series_id.has_value());
    w.end_object();
  }
  w.end_array();
  std::optional<std::string> status;
  std::optional<std::uint64_t> earliest_sync;
  {
    LockGuard lock(state->providers_lock);
    for (const auto& a : accounts) {
      auto it = state->providers.find(a.provider);
      if (it != state->providers.end() && it->second.state != ConnectState::Connected) {
        status = calendar_error_text(it->second.state, a.provider, std::nullopt);
        break;
      }
    }
    for (const auto& [p, entry] : state->providers) {
      if (entry.synced_at && (!earliest_sync || *entry.synced_at < *earliest_sync)) earliest_sync = entry.synced_at;
    }
  }
  if (!status) status = earliest_sync ? "Checked at " + hhmm(*earliest_sync) : std::string("Checking calendar\u2026");
  w.key("status");
  w.string(*status);
  w.key("empty");
  if (earliest_sync && picked.empty()) {
    w.string(around_now ? "No meetings around now." : "No meetings today.");
  } else {
    w.null();
  }
  w.end_object();
  return std::move(w).finish().value_or("null");
}

}  // namespace velto_app_lib::calendar
