/*
 * Runs both calendar clients against an HTTP server on loopback and checks the records and errors
 * they return and the requests they send. A client test sets `api` to play the service, builds a
 * client on the fake's base URL and afterwards reads the recorded targets, headers and refresh
 * count. The last test needs no server: it feeds JSON straight to the wire readers.
 */
#include "velto_core/calendar/clients.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "velto_base/testing/loopback_http.hpp"
#include "velto_core/calendar/wire_records.hpp"

namespace velto_core::calendar {
namespace {

// A calendar service on loopback with a token endpoint that counts refreshes.
struct FakeService {
  velto_base::testing::LoopbackHttpServer server;
  // Guards the two lists below while the handlers fill them, as these may run on the server's own
  // threads. The tests read the lists without it, once the client's call has returned.
  std::mutex mu;
  std::vector<std::string> seen;  // path?query of every API request
  std::vector<std::string> prefer;
  std::atomic<int> refreshes{0};
  // Carries no refresh token, so a renewal rotates nothing unless a test replaces this answer.
  std::string refresh_answer = R"({"access_token":"fresh","token_type":"Bearer"})";
  // Must be set before the first API request: calling an empty std::function throws.
  std::function<void(const httplib::Request&, httplib::Response&)> api;

  FakeService() {
    server.server().Post("/token", [this](const httplib::Request&, httplib::Response& res) {
      ++refreshes;
      res.set_content(refresh_answer, "application/json");
    });
    server.server().Get(R"(/api/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Recorded before `api` answers, so requests that are refused with 401 count too. The lock
        // ends with the block and is not held while `api` runs.
        std::lock_guard lock(mu);
        // The raw target keeps the query and the percent escapes, which is what the tests compare.
        std::string target = req.target;
        seen.push_back(target);
        prefer.push_back(req.get_header_value("Prefer"));
      }
      api(req, res);
    });
  }
  OAuthProviderConfig registration() {
    OAuthProviderConfig c;
    c.auth_url = server.url("/auth");
    c.token_url = server.url("/token");
    c.client_id = "cid";
    return c;
  }
  std::string base() { return server.url("/api"); }
};

TEST(GoogleCalendar, PagesEventsAndMapsThem) {
  FakeService svc;
  svc.api = [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer fresh") {
      res.status = 401;
      return;
    }
    if (req.path.find("calendarList") != std::string::npos) {
      // The first calendar has a present but empty override, which must win over "Work"; the
      // second has no name at all and must fall back to its id.
      res.set_content(R"({"items":[{"id":"a/b#c","summary":"Work","summaryOverride":""},{"id":"p","primary":true}]})",
                      "application/json");
    } else if (!req.has_param("pageToken")) {
      // Near misses on purpose: "Cancelled" and "Declined" with a capital must not match, a name
      // of spaces must become no name, the address must lose its spaces, and the unknown field
      // "extra" must be ignored.
      res.set_content(R"({"nextPageToken":"t 1","items":[{"id":"e1","start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"},
        "status":"Cancelled","eventType":"focusTime","attendees":[{"displayName":"  ","email":" x@y.z ","responseStatus":"Declined","extra":[1]}]}]})",
                      "application/json");
    } else {
      // The start has both forms, so dateTime has to win and the event is not a whole-day one. The
      // empty organizer object must still produce an organizer.
      res.set_content(R"({"items":[{"id":"e2","start":{"dateTime":"2024-05-01T09:30:00+02:00","date":"2024-05-01"},
        "end":{"dateTime":"2024-05-01T10:00:00Z"},"status":"cancelled","organizer":{}}]})",
                      "application/json");
    }
  };
  auto client = google_calendar_new(std::make_shared<CalendarHttp>(), svc.registration(), "rt", std::string("stale"), svc.base());
  auto calendars = client->calendars();
  ASSERT_TRUE(calendars.has_value());
  EXPECT_EQ((*calendars)[0].name, "");
  EXPECT_EQ((*calendars)[1].name, "p");
  EXPECT_EQ(*client->account(), "p");
  EXPECT_EQ(svc.refreshes.load(), 1);  // the stale token was refused once

  const std::vector<std::string> ids = {"a/b#c"};
  auto events = client->events(ids, 0, 1500);
  ASSERT_TRUE(events.has_value()) << to_text(events.error());
  ASSERT_EQ(events->size(), 2u);
  const auto& first = (*events)[0];
  EXPECT_TRUE(first.all_day);
  EXPECT_FALSE(first.cancelled);
  EXPECT_EQ(first.kind, EventKind::FocusTime);
  EXPECT_EQ(first.attendees[0].name, std::nullopt);
  EXPECT_EQ(first.attendees[0].email, "x@y.z");
  EXPECT_EQ(first.attendees[0].response, InviteResponse::NeedsAction);
  const auto& second = (*events)[1];
  EXPECT_FALSE(second.all_day);
  EXPECT_TRUE(second.cancelled);
  // 09:30 at +02:00 is 07:30 UTC, that is 1,714,521,600 s for midnight plus 27,000 s, in
  // milliseconds.
  EXPECT_EQ(second.start_ms, 1'714'548'600'000ull);
  ASSERT_TRUE(second.organizer.has_value());
  EXPECT_FALSE(second.organizer->is_self);
  // Index 3 is the first events request: 0 is the calendar list refused with the stale token, 1
  // its repeat with the fresh one, and 2 the list fetched again by account().
  EXPECT_EQ(svc.seen[3].substr(0, svc.seen[3].find('?')), "/api/calendars/a%2Fb%23c/events");
  // The upper bound of 1500 ms must keep its fraction and come out as 1.5 seconds.
  EXPECT_NE(svc.seen[3].find("?timeMin=1970-01-01T00%3A00%3A00Z&timeMax=1970-01-01T00%3A00%3A01.5Z&singleEvents=true"),
            std::string::npos);
  EXPECT_TRUE(svc.seen[4].ends_with("&pageToken=t+1"));
  EXPECT_EQ(client->take_rotated_refresh_token(), std::nullopt);
}

TEST(GoogleCalendar, FailuresByStatus) {
  struct Case {
    int status;
    std::string retry_after;
    CalendarSyncError want;
  };
  const Case cases[] = {{403, "120", CalendarSyncError::offline(120)},
                        {403, "", CalendarSyncError::offline()},
                        {404, "", CalendarSyncError::calendar_removed("two")},
                        {410, "", CalendarSyncError::calendar_removed("two")},
                        {503, "7", CalendarSyncError::offline(7)},
                        {302, "", CalendarSyncError::malformed()},
                        {400, "", CalendarSyncError::malformed()}};
  for (const auto& c : cases) {
    FakeService svc;
    svc.api = [&](const httplib::Request& req, httplib::Response& res) {
      // The first calendar succeeds, so the error comes from the second: calendar_removed must
      // name "two", and the events already read for "one" are not returned.
      if (req.path.find("/one/") != std::string::npos) {
        res.set_content(R"({"items":[]})", "application/json");
        return;
      }
      res.status = c.status;
      if (!c.retry_after.empty()) res.set_header("Retry-After", c.retry_after);
      // A client that followed the redirect would try another address; the expected Malformed
      // comes from treating the 302 itself as the answer.
      if (c.status == 302) res.set_header("Location", "http://127.0.0.1:1/elsewhere");
    };
    auto client = google_calendar_new(std::make_shared<CalendarHttp>(), svc.registration(), "rt", std::string("fresh"), svc.base());
    const std::vector<std::string> ids = {"one", "two", "three"};
    EXPECT_EQ(client->events(ids, 0, 1).error(), c.want) << c.status;
  }
  FakeService svc;
  svc.api = [](const httplib::Request&, httplib::Response& res) { res.status = 404; };
  auto client = google_calendar_new(std::make_shared<CalendarHttp>(), svc.registration(), "rt", std::string("fresh"), svc.base());
  // The same 404 as above, but no calendar was asked for, so there is none to report as removed.
  EXPECT_EQ(client->calendars().error(), CalendarSyncError::malformed());
  // This time is the start of the year 10000, one step past what a four-digit year can hold. The
  // list of calendars is empty, so the error can come only from converting the bound.
  EXPECT_EQ(client->events({}, 253'402'300'800'000, 0).error(), CalendarSyncError::malformed());
  EXPECT_TRUE(client->events({}, 0, 1)->empty());
}

TEST(GoogleCalendar, RefusedTokenTwiceIsAuthAndRepeatedPagingIsMalformed) {
  FakeService svc;
  svc.api = [](const httplib::Request&, httplib::Response& res) { res.status = 401; };
  auto client = google_calendar_new(std::make_shared<CalendarHttp>(), svc.registration(), "rt", std::nullopt, svc.base());
  EXPECT_EQ(client->calendars().error(), CalendarSyncError::auth());
  EXPECT_EQ(svc.refreshes.load(), 1);  // the first token was fresh: no second refresh

  FakeService loop;
  loop.api = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"items":[],"nextPageToken":"same"})", "application/json");
  };
  auto looping = google_calendar_new(std::make_shared<CalendarHttp>(), loop.registration(), "rt", std::string("fresh"), loop.base());
  EXPECT_EQ(looping->calendars().error(), CalendarSyncError::malformed());
  // The first URL and the one with pageToken=same are requested; the third would equal the second
  // and is refused before it is sent.
  EXPECT_EQ(loop.seen.size(), 2u);
}

TEST(MicrosoftCalendar, AccountEventsAndPaging) {
  FakeService svc;
  svc.refresh_answer = R"({"access_token":"fresh","token_type":"Bearer","refresh_token":"rt2"})";
  // The handler captures this by reference. It can be filled only once the server's address is
  // known, and that has to happen before the first request.
  std::string next;
  svc.api = [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer fresh") {
      res.status = 401;
      return;
    }
    if (req.path == "/api/me/calendar") {
      res.set_content(R"({"owner":{"address":"  Me@Example.COM "}})", "application/json");
    } else if (!req.has_param("page")) {
      // The event's own answer contradicts the user's entry in the attendee list, isOrganizer is
      // false although the address matches in another case, one attendee has no address and one no
      // emailAddress at all. The end leaves out its zone, which must pass as UTC.
      res.set_content(R"({"value":[{"id":"e1","start":{"dateTime":"2024-05-01T07:30:00.1234567","timeZone":"UTC"},
        "end":{"dateTime":"2024-05-01T08:00:00"},"showAs":"oof","responseStatus":{"response":"declined"},
        "isOrganizer":false,"organizer":{"emailAddress":{"address":"ME@example.com"}},
        "attendees":[{"type":"resource","emailAddress":{"name":"Room"}},
                     {"status":{"response":"accepted"},"emailAddress":{"address":" me@example.com"}},
                     {"status":{"response":"tentativelyAccepted","time":"x"}}]}],
        "@odata.nextLink":")" + next + R"("})",
                      "application/json");
    } else {
      res.set_content(R"({"value":[]})", "application/json");
    }
  };
  next = svc.server.url("/api/me/calendars/c%2F1/calendarView?page=2");
  std::vector<std::chrono::seconds> waits;
  // Starting without an access token forces a renewal before the first API request, and that
  // renewal brings the new refresh token "rt2".
  auto client = microsoft_calendar_new(std::make_shared<CalendarHttp>(), svc.registration(), "rt", std::nullopt, svc.base(),
                                       [&](std::chrono::seconds s) {
                                         waits.push_back(s);
                                         return true;
                                       });
  const std::vector<std::string> ids = {"c/1"};
  auto events = client->events(ids, 0, 1000);
  ASSERT_TRUE(events.has_value()) << to_text(events.error());
  ASSERT_EQ(events->size(), 1u);
  const auto& e = (*events)[0];
  // Seven fraction digits are cut to milliseconds: .1234567 gives 123.
  EXPECT_EQ(e.start_ms, 1'714'548'600'123ull);
  EXPECT_EQ(e.kind, EventKind::OutOfOffice);
  EXPECT_TRUE(e.organizer->is_self);
  EXPECT_TRUE(e.attendees[0].resource);
  EXPECT_EQ(e.attendees[0].name, "Room");
  EXPECT_TRUE(e.attendees[1].is_self);
  EXPECT_EQ(e.attendees[1].response, InviteResponse::Declined);  // the event's own answer
  EXPECT_EQ(e.attendees[2].response, InviteResponse::Tentative);
  // Answered from the address that events() already looked up.
  EXPECT_EQ(*client->account(), "me@example.com");
  EXPECT_EQ(svc.seen[0], "/api/me/calendar?%24select=owner");
  EXPECT_EQ(svc.seen[1].substr(0, svc.seen[1].find('&')),
            "/api/me/calendars/c%2F1/calendarView?startDateTime=1970-01-01T00%3A00%3A00Z");
  // The next link must be requested exactly as the service gave it, its escapes included.
  EXPECT_EQ(svc.seen[2], "/api/me/calendars/c%2F1/calendarView?page=2");
  for (const auto& p : svc.prefer) EXPECT_EQ(p, "outlook.timezone=\"UTC\", outlook.body-content-type=\"text\"");
  EXPECT_EQ(client->take_rotated_refresh_token(), "rt2");
  EXPECT_EQ(client->take_rotated_refresh_token(), std::nullopt);
  EXPECT_TRUE(waits.empty());
}

TEST(MicrosoftCalendar, FailuresWaitsAndOrigins) {
  struct Case {
    // The last entry repeats when more requests come than there are answers.
    std::vector<std::pair<int, std::string>> answers;  // status and Retry-After, one per request
    std::string body403;
    CalendarSyncError want;
    std::size_t waits;
  };
  // The first row uses up its one wait on the 30, so the 5 that follows is handed back. 30 and 31
  // sit on the two sides of the limit, and the two 403 rows show that the consent code is matched
  // with its case.
  const Case cases[] = {
      {{{429, "30"}, {503, "5"}}, "", CalendarSyncError::offline(5), 1},
      {{{429, "31"}}, "", CalendarSyncError::offline(31), 0},
      {{{429, ""}}, "", CalendarSyncError::offline(), 0},
      {{{403, ""}}, "blocked AADSTS65001", CalendarSyncError::needs_admin(), 0},
      {{{403, ""}}, "aadsts65001", CalendarSyncError::missing_access(), 0},
      {{{404, ""}}, "", CalendarSyncError::malformed(), 0},
      {{{400, ""}}, "", CalendarSyncError::malformed(), 0},
  };
  for (const auto& c : cases) {
    FakeService svc;
    std::atomic<std::size_t> n{0};
    svc.api = [&](const httplib::Request&, httplib::Response& res) {
      const auto i = std::min(n++, c.answers.size() - 1);
      res.status = c.answers[i].first;
      if (!c.answers[i].second.empty()) res.set_header("Retry-After", c.answers[i].second);
      res.set_content(c.body403, "text/plain");
    };
    std::size_t waits = 0;
    // Counts the waits and returns at once, so the test does not spend the 30 seconds.
    auto client = microsoft_calendar_new(std::make_shared<CalendarHttp>(), svc.registration(), "rt", std::string("t"),
                                         svc.base(), [&](std::chrono::seconds) { return ++waits, true; });
    EXPECT_EQ(client->calendars().error(), c.want) << c.answers[0].first;
    EXPECT_EQ(waits, c.waits);
  }
  // Three links that must not be followed: another host, a relative path, and another loopback
  // address with its own port.
  for (const std::string link : {"https://graph.example/other", "/api/relative", "http://127.0.0.2:1/api"}) {
    FakeService svc;
    svc.api = [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"value":[],"@odata.nextLink":")" + link + R"("})", "application/json");
    };
    auto client = microsoft_calendar_new(std::make_shared<CalendarHttp>(), svc.registration(), "rt", std::string("t"), svc.base());
    EXPECT_EQ(client->calendars().error(), CalendarSyncError::malformed()) << link;
    // One request means that the refused link was not asked for, so the bearer token did not go
    // there.
    EXPECT_EQ(svc.seen.size(), 1u);
  }
}

TEST(CalendarWire, ReadersRefuseWhatTheRulesRefuse) {
  namespace json = velto_base::json;
  struct Case {
    std::string body;
    bool ok;
  };
  // The readers check shape, not meaning: an empty start passes here and fails later, when the
  // event is mapped. Null is fine for an optional field but not for a list or a flag, and a
  // repeated key is refused. A record may also come as an array of its fields in order, provided
  // none is left out.
  const Case google[] = {
      {R"({"items":[{"id":"e","start":{},"end":{}}]})", true},
      {R"({"items":[{"id":"e","end":{}}]})", false},
      {R"({"items":[{"id":"e","start":null,"end":{}}]})", false},
      {R"({"items":[{"id":"e","start":{},"end":{},"attendees":null}]})", false},
      {R"({"items":[{"id":"e","start":{},"end":{},"attendees":[null]}]})", false},
      {R"({"items":[{"id":"e","start":{},"end":{},"attendeesOmitted":null}]})", false},
      {R"({"items":[{"id":"e","start":{},"end":{},"organizer":null,"nextPageToken":null}]})", true},
      {R"({"items":[{"id":"e","start":{},"end":{},"attendees":[{"email":"a","email":"b"}]}]})", false},
      {R"({"items":[{"id":"e","start":{},"end":{},"summary":5}]})", false},
      {R"({"items":[["e",null,null,null,[null,null],[null,"2024-01-01"],null,null,false,null]]})", true},
      {R"({"items":[["e",null,null]]})", false},
      {R"({})", true},
  };
  for (const auto& c : google) EXPECT_EQ(json::from_text<google_wire::EventPage>(c.body).has_value(), c.ok) << c.body;
  // dateTime is required, yet "x" passes, because its format is checked only when the event is
  // mapped.
  const Case graph[] = {
      {R"({"value":[{"id":"e","start":{"dateTime":"x"},"end":{"dateTime":"x"}}]})", true},
      {R"({"value":[{"id":"e","start":{"dateTime":"x"}}]})", false},
      {R"({"value":[{"id":"e","start":{},"end":{"dateTime":"x"}}]})", false},
      {R"({"value":[{"id":"e","start":{"dateTime":"x"},"end":{"dateTime":"x"},"isAllDay":null}]})", false},
      {R"({"value":[{"id":"e","start":{"dateTime":"x"},"end":{"dateTime":"x"},"organizer":{"emailAddress":null},"body":null}]})", true},
  };
  for (const auto& c : graph) EXPECT_EQ(json::from_text<graph_wire::EventPage>(c.body).has_value(), c.ok) << c.body;
  // Pins the wording of the error as well as the refusal: an empty array is one element short, and
  // the text must name the record and that count.
  const auto short_array = json::from_text<graph_wire::Status>("[]");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().text().find("struct WireStatus with 1 element"), std::string::npos) << short_array.error().text();
}

}  // namespace
}  // namespace velto_core::calendar
