/*
 * Fetches calendars and events from the Google and Microsoft calendar services and turns their
 * JSON into one common set of records. A call builds its first URL with build_api_url,
 * gather_pages then walks the pages through the client's own get, and to_event maps each event.
 * The first failure ends the whole call, so a caller gets either the complete list or an error.
 * authorized_get reads and renews the access token through the two callbacks of token_ops, and the
 * mutable token fields of each client sit behind its mutex, which is released while a request
 * runs.
 */
#include "velto_core/calendar/clients.hpp"

#include <unordered_set>

#include "velto_base/sync/mutex.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/calendar/wire_records.hpp"
#include "velto_core/llm/url.hpp"

namespace velto_core::calendar {

namespace {

namespace text = velto_base::text;
namespace json = velto_base::json;
using Query = std::vector<std::pair<std::string, std::string>>;

// Google sends back just the fields named here. A field that the wire records start to read must
// be added, or it arrives absent; without nextPageToken every list would end after its first page.
constexpr std::string_view kGoogleCalendarFields = "nextPageToken,items(id,summary,summaryOverride,primary)";
constexpr std::string_view kGoogleEventFields =
    "nextPageToken,items(id,status,summary,description,start,end,recurringEventId,eventType,attendeesOmitted,"
    "organizer(email,displayName,self),attendees(email,displayName,self,resource,responseStatus))";
// The next-page link needs no entry: Graph adds it to the answer itself, not to the events that
// this list selects from.
constexpr std::string_view kGraphEventFields =
    "id,subject,body,start,end,isAllDay,isCancelled,showAs,responseStatus,seriesMasterId,isOrganizer,hideAttendees,"
    "organizer,attendees";
// graph_event_time_ms relies on the UTC half, as Graph's event times carry no offset of their own.
// The other half asks for descriptions as plain text instead of HTML.
constexpr std::string_view kPrefer = "outlook.timezone=\"UTC\", outlook.body-content-type=\"text\"";
// In seconds, inclusive: a Retry-After of 30 is waited out, one of 31 goes back to the caller as
// Offline.
constexpr std::uint64_t kLongestWait = 30;

// Expects a URL without a query, since the first pair brings the '?'. The pairs a=1 and b="x y"
// append "?a=1&b=x+y"; an empty query leaves the URL as it was.
std::string with_query(std::string url, const Query& query) {
  for (std::size_t i = 0; i < query.size(); ++i) {
    url += i == 0 ? '?' : '&';
    url += form_urlencode(query[i].first);
    url += '=';
    url += form_urlencode(query[i].second);
  }
  return url;
}

// Reads one page, or Malformed.
template <class Page>
SyncResult<Page> read_page(const std::string& body) {
  // The parser's own message is dropped here, so the caller learns that the body was unreadable
  // but not where.
  auto page = json::from_text<Page>(body);
  if (!page) return std::unexpected(CalendarSyncError::malformed());
  return std::move(*page);
}

// Every page of one list, in order. A list longer than the caps, or a next page already
// asked for, ends as Malformed: a misbehaving server cannot hold a sync for ever.
template <class Page, class Item, class Get, class ItemsOf, class NextOf>
SyncResult<void> gather_pages(std::string url, Get&& get, ItemsOf&& items_of, NextOf&& next_of, std::vector<Item>& items) {
  // The first URL counts as asked for, so a next page that points straight back to it is caught
  // before a second request.
  std::unordered_set<std::string> seen{url};
  for (std::size_t pages = 0;; ++pages) {
    // Checked before the request: a list may fill exactly 200 pages, but if page 200 still names a
    // next one the call fails without asking for it.
    if (pages == kMaxPages) return std::unexpected(CalendarSyncError::malformed());
    auto body = get(url);
    if (!body) return std::unexpected(body.error());
    auto page = read_page<Page>(*body);
    if (!page) return std::unexpected(page.error());
    auto& got = items_of(*page);
    // Counted before anything is moved over: 20,000 items in total pass, one more fails the call.
    // Lists of calendars go through the same cap.
    if (items.size() + got.size() > kMaxEventsPerCalendar) return std::unexpected(CalendarSyncError::malformed());
    for (auto& item : got) items.push_back(std::move(item));
    auto next = next_of(*page);
    // next_of has three outcomes: an error ends the call, an empty optional marks the last page,
    // and a value is the URL to ask for next.
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    // The insert copies the URL into the set, which leaves the original free to be moved into
    // `url` below.
    if (!seen.insert(**next).second) return std::unexpected(CalendarSyncError::malformed());
    url = std::move(**next);
  }
}

// A type that is not listed here counts as an ordinary event, so a new kind on Google's side does
// not fail the sync.
EventKind google_kind(const std::optional<std::string>& type) {
  if (!type) return EventKind::Default;
  if (*type == "outOfOffice") return EventKind::OutOfOffice;
  if (*type == "focusTime") return EventKind::FocusTime;
  if (*type == "workingLocation") return EventKind::WorkingLocation;
  return EventKind::Default;
}

// The match is exact and case-sensitive: "Declined" is not "declined" and so reads as NeedsAction,
// just like a missing status.
InviteResponse google_response(const std::optional<std::string>& status) {
  if (!status) return InviteResponse::NeedsAction;
  if (*status == "accepted") return InviteResponse::Accepted;
  if (*status == "tentative") return InviteResponse::Tentative;
  if (*status == "declined") return InviteResponse::Declined;
  return InviteResponse::NeedsAction;
}

// A timed value wins when both forms are present, and the date is then ignored. With neither, or
// with text that does not parse, the event is malformed; the wire reader lets an empty time object
// through, so this is where it is refused.
SyncResult<std::uint64_t> google_event_time_ms(const google_wire::Time& t) {
  std::optional<std::uint64_t> ms;
  if (t.date_time) {
    ms = ms_from_rfc3339(*t.date_time);
  } else if (t.date) {
    ms = ms_from_date(*t.date);
  }
  if (!ms) return std::unexpected(CalendarSyncError::malformed());
  return *ms;
}

// A missing zone is taken as UTC, because that is what the Prefer header asked for. Another zone
// is refused: reading its local time as UTC would shift the event by hours without a sign of it.
SyncResult<std::uint64_t> graph_event_time_ms(const graph_wire::Time& t) {
  if (t.time_zone && *t.time_zone != "UTC") return std::unexpected(CalendarSyncError::malformed());
  const auto ms = ms_from_utc_local(t.date_time);
  if (!ms) return std::unexpected(CalendarSyncError::malformed());
  return *ms;
}

std::optional<std::string> normalised_address(const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  const std::string_view trimmed = text::trim(*address);
  if (trimmed.empty()) return std::nullopt;
  return text::lower(trimmed);
}

// The Google client of one account. Its refresh token is fixed for the life of the object; the
// access token is the one field that changes after construction.
class GoogleCalendar final : public CalendarClient {
 public:
  GoogleCalendar(std::shared_ptr<CalendarHttp> http, OAuthProviderConfig registration, std::string refresh_token,
                 std::optional<std::string> access_token, std::string api_base)
      : registration_(std::move(registration)),
        api_base_(std::move(api_base)),
        refresh_token_(std::move(refresh_token)),
        http_(std::move(http)),
        access_token_(std::move(access_token)) {}

  CalendarProvider provider() const override { return CalendarProvider::Google; }

  // The account is named by the id of its primary calendar, which for Google is the account's
  // address. Nothing is cached, so each call fetches the list of calendars again.
  SyncResult<std::string> account() override {
    auto list = calendars();
    if (!list) return std::unexpected(list.error());
    for (auto& entry : *list) {
      if (entry.primary) return std::move(entry.id);
    }
    return std::unexpected(CalendarSyncError::malformed());
  }

  SyncResult<std::vector<CalendarEntry>> calendars() override {
    const std::string first = build_api_url(api_base_, {"users", "me", "calendarList"}, {{"fields", std::string(kGoogleCalendarFields)}});
    std::vector<google_wire::Calendar> items;
    if (auto ok = fetch_all<google_wire::CalendarPage>(first, std::nullopt, items); !ok) return std::unexpected(ok.error());
    std::vector<CalendarEntry> out;
    out.reserve(items.size());
    for (auto& c : items) {
      // An override wins as soon as it is present, even when empty: summary "Work" with override
      // "" gives the name "". The id is copied here as the last resort, so this line must stay
      // ahead of the move of c.id below.
      std::string name = c.summary_override ? *c.summary_override : c.summary ? *c.summary : c.id;
      out.push_back({std::move(c.id), std::move(name), c.primary});
    }
    return out;
  }

  SyncResult<std::vector<CalendarEvent>> events(std::span<const std::string> calendar_ids, std::uint64_t time_min_ms,
                                                std::uint64_t time_max_ms) override {
    // Both bounds are converted before the first request, so a time that cannot be written as a
    // timestamp fails the call even when no calendar is given.
    auto min = rfc3339_from_ms(time_min_ms);
    if (!min) return std::unexpected(min.error());
    auto max = rfc3339_from_ms(time_max_ms);
    if (!max) return std::unexpected(max.error());
    std::vector<CalendarEvent> out;
    // Calendars are read one after the other in the given order. If the second fails, the events
    // of the first are discarded with it.
    for (const auto& calendar_id : calendar_ids) {
      // singleEvents makes Google expand a recurring series into its occurrences, and ordering by
      // startTime is accepted only together with it. maxResults sets the page size, not a limit on
      // the whole list.
      const std::string first = build_api_url(api_base_, {"calendars", calendar_id, "events"},
                                              {{"timeMin", *min},
                                               {"timeMax", *max},
                                               {"singleEvents", "true"},
                                               {"orderBy", "startTime"},
                                               {"maxResults", "250"},
                                               {"fields", std::string(kGoogleEventFields)}});
      std::vector<google_wire::Event> items;
      if (auto ok = fetch_all<google_wire::EventPage>(first, calendar_id, items); !ok) return std::unexpected(ok.error());
      for (auto& e : items) {
        // One event with an unreadable time fails the whole call rather than going missing from
        // the result.
        auto event = to_event(calendar_id, std::move(e));
        if (!event) return std::unexpected(event.error());
        out.push_back(std::move(*event));
      }
    }
    return out;
  }

  std::optional<std::string> take_rotated_refresh_token() override { return std::nullopt; }

 private:
  // Both callbacks capture `this`, so the result must not outlive the client. get builds a new one
  // for each request.
  TokenOps token_ops() {
    return TokenOps{[this] {
                      velto_base::sync::LockGuard lock(mutex_);
                      return access_token_;
                    },
                    [this]() -> SyncResult<std::string> {
                      auto refreshed = refresh_calendar_token(*http_, registration_, refresh_token_);
                      if (!refreshed) return std::unexpected(refreshed.error());
                      velto_base::sync::LockGuard lock(mutex_);
                      // Stored as a copy first, because the return below moves the token out of
                      // `refreshed`.
                      access_token_ = refreshed->access_token;
                      return std::move(refreshed->access_token);
                    }};
  }

  // The calendar id serves only to name the calendar in an error; requests that concern no single
  // calendar pass nullopt.
  SyncResult<std::string> get(const std::string& url, const std::optional<std::string>& calendar_id) {
    auto outcome = authorized_get(*http_, url, token_ops(), {});
    if (!outcome) return std::unexpected(outcome.error());
    if (auto* body = std::get_if<std::string>(&*outcome)) return std::move(*body);
    const auto& answer = std::get<HttpAnswer>(*outcome);
    // Google also answers 403 when a usage limit is hit, so it counts as a passing condition like
    // 429 and 5xx. This client does not wait itself: the server's delay, if it gave one, travels
    // in the error.
    if (answer.status == 403 || answer.status == 429 || (answer.status >= 500 && answer.status <= 599)) {
      return std::unexpected(CalendarSyncError::offline(retry_after_delay(answer.headers)));
    }
    // A missing page means a removed calendar only when one was asked for. On the list of
    // calendars the same 404 falls through to Malformed.
    if ((answer.status == 404 || answer.status == 410) && calendar_id) {
      return std::unexpected(CalendarSyncError::calendar_removed(*calendar_id));
    }
    return std::unexpected(CalendarSyncError::malformed());
  }

  template <class Page, class Item>
  SyncResult<void> fetch_all(const std::string& first, const std::optional<std::string>& calendar_id,
                             std::vector<Item>& items) {
    return gather_pages<Page>(
        first, [&](const std::string& url) { return get(url, calendar_id); },
        [](Page& page) -> auto& { return page.items; },
        [&](const Page& page) -> SyncResult<std::optional<std::string>> {
          if (!page.next_page_token) return std::nullopt;
          // Google returns a token and not a URL. It is appended to the first URL, not the latest,
          // so tokens do not pile up; the '&' is right because `first` already has a query. A
          // repeated token yields a repeated URL, which gather_pages refuses.
          return first + "&pageToken=" + form_urlencode(*page.next_page_token);
        },
        items);
  }

  // Takes the wire event by value and moves its strings out. The times are read first, as they are
  // the one part that can fail.
  static SyncResult<CalendarEvent> to_event(const std::string& calendar_id, google_wire::Event e) {
    CalendarEvent out;
    auto start = google_event_time_ms(e.start);
    if (!start) return std::unexpected(start.error());
    auto end = google_event_time_ms(e.end);
    if (!end) return std::unexpected(end.error());
    out.calendar_id = calendar_id;
    out.id = std::move(e.id);
    for (auto& p : e.attendees) {
      out.attendees.push_back({non_blank_text(std::move(p.display_name)), non_blank_text(std::move(p.email)), p.self,
                               p.resource, google_response(p.response_status)});
    }
    out.series_id = std::move(e.recurring_event_id);
    out.title = std::move(e.summary);
    out.description = std::move(e.description);
    if (e.organizer) {
      out.organizer = Organizer{non_blank_text(std::move(e.organizer->display_name)),
                                non_blank_text(std::move(e.organizer->email)), e.organizer->self};
    }
    out.start_ms = *start;
    out.end_ms = *end;
    // Follows from the start alone: a start with a plain date and no dateTime makes a whole-day
    // event.
    out.all_day = !e.start.date_time.has_value();
    // Cancelled events stay in the list with this flag set; leaving them out is up to the caller.
    // The comparison is case-sensitive.
    out.cancelled = e.status && *e.status == "cancelled";
    out.attendees_omitted = e.attendees_omitted;
    out.provider = CalendarProvider::Google;
    out.kind = google_kind(e.event_type);
    return out;
  }

  const OAuthProviderConfig registration_;
  const std::string api_base_;
  const std::string refresh_token_;
  const std::shared_ptr<CalendarHttp> http_;
  velto_base::sync::Mutex mutex_;
  std::optional<std::string> access_token_ VELTO_GUARDED_BY(mutex_);
};

// The Microsoft client of one account. Unlike the Google one it may be given a new refresh token
// on renewal, waits out one short Retry-After itself, and has to know its own address, since it
// finds the user among the attendees by comparing addresses.
class MicrosoftCalendar final : public CalendarClient {
 public:
  MicrosoftCalendar(std::shared_ptr<CalendarHttp> http, OAuthProviderConfig registration, std::string refresh_token,
                    std::optional<std::string> access_token, std::string api_base, RetryWait wait)
      : registration_(std::move(registration)),
        api_base_(std::move(api_base)),
        http_(std::move(http)),
        wait_(std::move(wait)),
        refresh_token_(std::move(refresh_token)),
        access_token_(std::move(access_token)) {}

  CalendarProvider provider() const override { return CalendarProvider::Microsoft; }

  SyncResult<std::string> account() override {
    {
      // The block ends the lock before the request below: get takes the same mutex through
      // token_ops, so holding it across that call would deadlock.
      velto_base::sync::LockGuard lock(mutex_);
      if (account_address_) return *account_address_;
    }
    auto body = get(build_api_url(api_base_, {"me", "calendar"}, {{"$select", "owner"}}), std::nullopt);
    if (!body) return std::unexpected(body.error());
    auto owned = read_page<graph_wire::OwnedCalendar>(*body);
    if (!owned) return std::unexpected(owned.error());
    if (!owned->owner) return std::unexpected(CalendarSyncError::malformed());
    auto address = normalised_address(owned->owner->address);
    if (!address) return std::unexpected(CalendarSyncError::malformed());
    velto_base::sync::LockGuard lock(mutex_);
    // Only a success is remembered. After a failure the next call asks the service again.
    account_address_ = *address;
    return *address;
  }

  SyncResult<std::vector<CalendarEntry>> calendars() override {
    std::vector<graph_wire::Calendar> items;
    const std::string first = build_api_url(api_base_, {"me", "calendars"}, {{"$select", "id,name,isDefaultCalendar"}});
    if (auto ok = fetch_all<graph_wire::CalendarPage>(first, std::nullopt, items); !ok) return std::unexpected(ok.error());
    std::vector<CalendarEntry> out;
    out.reserve(items.size());
    for (auto& c : items) {
      std::string name = c.name ? *c.name : c.id;
      out.push_back({std::move(c.id), std::move(name), c.is_default_calendar});
    }
    return out;
  }

  SyncResult<std::vector<CalendarEvent>> events(std::span<const std::string> calendar_ids, std::uint64_t time_min_ms,
                                                std::uint64_t time_max_ms) override {
    // Needed before any event is mapped, as to_event compares every attendee with this address. It
    // costs one extra request the first time and comes from the cached field afterwards.
    auto me = account();
    if (!me) return std::unexpected(me.error());
    auto min = rfc3339_from_ms(time_min_ms);
    if (!min) return std::unexpected(min.error());
    auto max = rfc3339_from_ms(time_max_ms);
    if (!max) return std::unexpected(max.error());
    std::vector<CalendarEvent> out;
    for (const auto& calendar_id : calendar_ids) {
      // calendarView returns the occurrences of recurring events inside the window, where the
      // plain events list would return the series. $top sets the page size.
      const std::string first =
          build_api_url(api_base_, {"me", "calendars", calendar_id, "calendarView"},
                        {{"startDateTime", *min}, {"endDateTime", *max}, {"$select", std::string(kGraphEventFields)}, {"$top", "250"}});
      std::vector<graph_wire::Event> items;
      if (auto ok = fetch_all<graph_wire::EventPage>(first, calendar_id, items); !ok) return std::unexpected(ok.error());
      for (auto& e : items) {
        auto event = to_event(calendar_id, *me, std::move(e));
        if (!event) return std::unexpected(event.error());
        out.push_back(std::move(*event));
      }
    }
    return out;
  }

  // Hands out a replaced refresh token once, for the caller to store; a second call gives nullopt
  // until another renewal brings a new one. The client itself goes on using the token either way.
  std::optional<std::string> take_rotated_refresh_token() override {
    velto_base::sync::LockGuard lock(mutex_);
    if (!refresh_token_rotated_) return std::nullopt;
    refresh_token_rotated_ = false;
    return refresh_token_;
  }

 private:
  TokenOps token_ops() {
    return TokenOps{[this] {
                      velto_base::sync::LockGuard lock(mutex_);
                      return access_token_;
                    },
                    [this]() -> SyncResult<std::string> {
                      std::string refresh;
                      {
                        // A renewal can replace the refresh token, so it is copied under the lock,
                        // and the lock is released before the slow token request.
                        velto_base::sync::LockGuard lock(mutex_);
                        refresh = refresh_token_;
                      }
                      auto refreshed = refresh_calendar_token(*http_, registration_, refresh);
                      if (!refreshed) return std::unexpected(refreshed.error());
                      velto_base::sync::LockGuard lock(mutex_);
                      access_token_ = refreshed->access_token;
                      // An answer without a refresh token leaves the current one in force and
                      // reports no rotation.
                      if (refreshed->refresh_token) {
                        refresh_token_ = std::move(*refreshed->refresh_token);
                        refresh_token_rotated_ = true;
                      }
                      return std::move(refreshed->access_token);
                    }};
  }

  // Runs at most twice: `waited` allows a single resend, and every other path returns. A resend
  // asks token_ops again and so picks up the newest access token.
  SyncResult<std::string> get(const std::string& url, const std::optional<std::string>& calendar_id) {
    bool waited = false;
    while (true) {
      auto outcome = authorized_get(*http_, url, token_ops(), {{"Prefer", std::string(kPrefer)}});
      if (!outcome) return std::unexpected(outcome.error());
      if (auto* body = std::get_if<std::string>(&*outcome)) return std::move(*body);
      const auto& answer = std::get<HttpAnswer>(*outcome);
      // The body decides between two errors: one that an administrator must resolve by giving
      // consent, and plain missing access.
      if (answer.status == 403) {
        return std::unexpected(needs_admin_consent("", answer.body) ? CalendarSyncError::needs_admin()
                                                                    : CalendarSyncError::missing_access());
      }
      if (answer.status == 404 || answer.status == 410) {
        if (calendar_id) return std::unexpected(CalendarSyncError::calendar_removed(*calendar_id));
        return std::unexpected(CalendarSyncError::malformed());
      }
      if (answer.status == 429 || (answer.status >= 500 && answer.status <= 599)) {
        const auto delay = retry_after_delay(answer.headers);
        // An answer of 429 with Retry-After 30 is waited out and resent; if 503 with 5 follows,
        // the call ends as Offline with 5, although that delay is short too. Without a Retry-After
        // there is no wait at all.
        if (delay && *delay <= kLongestWait && !waited) {
          waited = true;
          // With no wait function, or one that reports being cut short, the delay goes to the
          // caller and nothing is resent.
          if (!wait_ || !wait_(std::chrono::seconds(*delay))) return std::unexpected(CalendarSyncError::offline(delay));
          continue;
        }
        return std::unexpected(CalendarSyncError::offline(delay));
      }
      return std::unexpected(CalendarSyncError::malformed());
    }
  }

  template <class Page, class Item>
  SyncResult<void> fetch_all(const std::string& first, const std::optional<std::string>& calendar_id,
                             std::vector<Item>& items) {
    const auto base = llm::url::parse(api_base_);
    return gather_pages<Page>(
        first, [&](const std::string& url) { return get(url, calendar_id); },
        [](Page& page) -> auto& { return page.value; },
        [&](const Page& page) -> SyncResult<std::optional<std::string>> {
          if (!page.next_link) return std::nullopt;
          // The bearer token goes only to the API's own origin.
          const auto next = llm::url::parse(*page.next_link);
          // A link that does not parse or names no host, such as "/api/relative", is refused as
          // well, and so is every link when the base itself does not parse. A single page without
          // a link is not affected.
          if (!next || !next->host || !base || next->origin() != base->origin()) {
            return std::unexpected(CalendarSyncError::malformed());
          }
          return *page.next_link;
        },
        items);
  }

  // `me` must already be in the form that normalised_address gives, or the comparisons below miss.
  static SyncResult<CalendarEvent> to_event(const std::string& calendar_id, const std::string& me, graph_wire::Event e) {
    CalendarEvent out;
    auto start = graph_event_time_ms(e.start);
    if (!start) return std::unexpected(start.error());
    auto end = graph_event_time_ms(e.end);
    if (!end) return std::unexpected(end.error());
    // The user's own answer is read from the event, not from the attendee list, and replaces what
    // the list says: "accepted" there and "declined" on the event gives Declined.
    const InviteResponse own = graph_invite_response(e.response_status ? e.response_status->response : std::nullopt);
    out.calendar_id = calendar_id;
    out.id = std::move(e.id);
    for (auto& a : e.attendees) {
      EventPerson p;
      if (a.email_address) {
        p.name = non_blank_text(std::move(a.email_address->name));
        p.email = normalised_address(a.email_address->address);
      }
      // An attendee without an address is not taken for the user.
      p.is_self = p.email && *p.email == me;
      p.resource = a.type && *a.type == "resource";
      p.response = p.is_self ? own : graph_invite_response(a.status ? a.status->response : std::nullopt);
      out.attendees.push_back(std::move(p));
    }
    out.series_id = std::move(e.series_master_id);
    out.title = std::move(e.subject);
    if (e.body) out.description = std::move(e.body->content);
    if (e.organizer && e.organizer->email_address) {
      Organizer o;
      o.name = non_blank_text(std::move(e.organizer->email_address->name));
      o.email = normalised_address(e.organizer->email_address->address);
      // Either sign is enough: Graph's own flag, or an organizer address equal to the account's.
      o.is_self = e.is_organizer || (o.email && *o.email == me);
      out.organizer = std::move(o);
    }
    out.start_ms = *start;
    out.end_ms = *end;
    out.all_day = e.is_all_day;
    out.cancelled = e.is_cancelled;
    out.attendees_omitted = e.hide_attendees;
    out.provider = CalendarProvider::Microsoft;
    out.kind = e.show_as && *e.show_as == "oof" ? EventKind::OutOfOffice : EventKind::Default;
    return out;
  }

  const OAuthProviderConfig registration_;
  const std::string api_base_;
  const std::shared_ptr<CalendarHttp> http_;
  // May be empty; get checks it before calling.
  const RetryWait wait_;
  velto_base::sync::Mutex mutex_;
  std::string refresh_token_ VELTO_GUARDED_BY(mutex_);
  std::optional<std::string> access_token_ VELTO_GUARDED_BY(mutex_);
  std::optional<std::string> account_address_ VELTO_GUARDED_BY(mutex_);
  bool refresh_token_rotated_ VELTO_GUARDED_BY(mutex_) = false;
};

}  // namespace

// The base is taken as it stands, while each segment is escaped whole, so the id "a/b#c" becomes
// "a%2Fb%23c" and cannot add a path level or start a fragment. A base ending in '/' would give a
// double slash.
std::string build_api_url(std::string_view base, std::initializer_list<std::string_view> segments, const Query& query) {
  std::string url(base);
  for (const auto segment : segments) {
    url += '/';
    url += path_segment_encode(segment);
  }
  return with_query(std::move(url), query);
}

// The organizer of an event counts as having accepted it. Values not listed, and a missing one,
// mean that an answer is still due.
InviteResponse graph_invite_response(const std::optional<std::string>& response) {
  if (!response) return InviteResponse::NeedsAction;
  if (*response == "accepted" || *response == "organizer") return InviteResponse::Accepted;
  if (*response == "tentativelyAccepted") return InviteResponse::Tentative;
  if (*response == "declined") return InviteResponse::Declined;
  return InviteResponse::NeedsAction;
}

std::shared_ptr<CalendarClient> google_calendar_new(std::shared_ptr<CalendarHttp> http, OAuthProviderConfig registration,
                                                    std::string refresh_token, std::optional<std::string> access_token,
                                                    std::string api_base) {
  return std::make_shared<GoogleCalendar>(std::move(http), std::move(registration), std::move(refresh_token),
                                          std::move(access_token), std::move(api_base));
}

std::shared_ptr<CalendarClient> microsoft_calendar_new(std::shared_ptr<CalendarHttp> http,
                                                       OAuthProviderConfig registration, std::string refresh_token,
                                                       std::optional<std::string> access_token, std::string api_base,
                                                       RetryWait wait) {
  return std::make_shared<MicrosoftCalendar>(std::move(http), std::move(registration), std::move(refresh_token),
                                             std::move(access_token), std::move(api_base), std::move(wait));
}

}  // namespace velto_core::calendar
