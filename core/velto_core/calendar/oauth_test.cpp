/*
 * Exercises calendar sign-in and token refresh, from the pure helpers up to full exchanges over
 * loopback sockets. In a full exchange, `start` runs `oauth_loopback_exchange` on its own thread,
 * `browse` plays the browser against the bound port, and `TokenServer` plays the token endpoint.
 * The test thread sends requests first and then takes the result from the future, so the page the
 * browser saw and the value returned can be compared. `TokenServer` and the clock are shared with
 * the exchange thread and have to outlive it.
 */
#include "velto_core/calendar/oauth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "velto_base/testing/loopback_http.hpp"

namespace velto_core::calendar {
namespace {

using Outcome = std::variant<LoopbackAnswer::KeepListening, LoopbackAnswer::Code, LoopbackAnswer::Error>;

// Pins how a request target maps to a status and an outcome. Only the path `/` counts as the
// redirect. A repeated parameter takes its last value, so `state=wrong&state=S` passes and
// `state=S&state=wrong` doesn't. An `error` wins over a `code` in the same query, and empty pairs
// such as `&&` are skipped.
TEST(CalendarSignIn, AnswersToRedirects) {
  struct Case {
    std::string target;
    std::string status;
    // The numbers are the positions of the alternatives in the variant, so reordering them in
    // `LoopbackAnswer` changes what these cases mean.
    std::size_t outcome;  // 0 keep listening, 1 code, 2 error
  };
  const Case cases[] = {
      {"/favicon.ico", "404 Not Found", 0},
      {"/callback?code=abc&state=S", "404 Not Found", 0},
      {"/?", "400 Bad Request", 0},
      {"/?code=abc", "400 Bad Request", 0},
      {"/?state=wrong&code=abc", "400 Bad Request", 0},
      {"/?state=wrong&state=S&code=abc", "200 OK", 1},
      {"/?state=S&state=wrong&code=abc", "400 Bad Request", 0},
      {"/?state=S", "400 Bad Request", 0},
      {"/?state=S&error=invalid_scope&code=abc", "200 OK", 2},
      {"/?&&state=S&&code=a%2Bb+c", "200 OK", 1},
  };
  for (const auto& c : cases) {
    const auto a = answer_loopback_request(c.target, "S");
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.outcome.index(), c.outcome) << c.target;
  }
  // Query values are form-decoded: `%2B` becomes a plus and a bare `+` becomes a space, so
  // `a%2Bb+c` reads as `a+b c`. The state is decoded the same way before it is compared, as the
  // next two checks show.
  EXPECT_EQ(std::get<LoopbackAnswer::Code>(answer_loopback_request("/?state=S&code=a%2Bb+c", "S").outcome).code, "a+b c");
  EXPECT_EQ(answer_loopback_request("/?state=a%2Bb&code=x", "a+b").outcome.index(), 1u);
  EXPECT_EQ(answer_loopback_request("/?state=a+b&code=x", "a b").outcome.index(), 1u);
  EXPECT_EQ(answer_loopback_request("/?state=S&code=x", "S").text, kSignedInText);

  const std::string response = loopback_response("200 OK", kSignedInText);
  // The body starts after the blank line, four bytes past the start of the match. Its size must
  // equal the announced Content-Length.
  const auto body = response.substr(response.find("\r\n\r\n") + 4);
  EXPECT_NE(response.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(body.find('\n'), std::string::npos);
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
}

TEST(CalendarSignIn, AdminConsentAndPkce) {
  EXPECT_TRUE(needs_admin_consent("admin_policy_enforced", std::nullopt));
  // The error alone is an ordinary one here; the code inside the description decides. The match is
  // case-sensitive, so the lower-case form below doesn't count.
  EXPECT_TRUE(needs_admin_consent("invalid_grant", std::string_view("blocked: AADSTS90094 ...")));
  EXPECT_FALSE(needs_admin_consent("invalid_grant", std::string_view("aadsts90094")));
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A blank client secret is enough to leave Google without a registration, even though the id is
  // usable. Blank means empty after trimming, and a usable id is stored trimmed.
  EXPECT_EQ(google_oauth_provider("  id ", ""), std::nullopt);
  EXPECT_EQ(microsoft_oauth_provider(" \t"), std::nullopt);
  EXPECT_EQ(google_oauth_provider(" id ", "secret")->client_id, "id");
}

// A browser: sends raw bytes to the listener and reads its whole answer.
std::string browse(std::uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "no connection";
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  // Reads until the peer closes or the connection fails, so a listener that kept the connection
  // open after answering would hang the test. A connection dropped without an answer gives an
  // empty string, distinct from "no connection".
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// A token endpoint with a scripted reply. The handler captures `this`, so the object must stay
// where it was built. Set `status` and `answer` before the exchange starts, and read `last_body`
// only after its result is in, because the handler runs on the server's thread.
struct TokenServer {
  velto_base::testing::LoopbackHttpServer server;
  std::string answer = R"({"access_token":"at","token_type":"Bearer","refresh_token":"rt"})";
  int status = 200;
  std::string last_body;
  TokenServer() {
    server.server().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      last_body = req.body;
      res.status = status;
      res.set_content(answer, "application/json");
    });
  }
};

// The future comes from `std::async`, so destroying it waits for the exchange to end. Declared
// after the token server and the clock, it is destroyed before them, and the thread never outlives
// what it refers to.
struct Attempt {
  std::uint16_t port;
  std::future<std::expected<SignInTokens, SignInError>> result;
};

// Binds the listeners on the calling thread, so the port is known before the exchange runs and can
// go into the redirect URI.
Attempt start(TokenServer& tokens, const velto_base::clock::Clock& clock, std::vector<std::string> required = {}) {
  auto listeners = bind_loopback_listeners();
  EXPECT_TRUE(listeners.has_value());
  SignInRequest request;
  // Read the port before the listeners are moved into the request.
  const std::uint16_t port = listeners->port;
  request.listeners = std::move(*listeners);
  request.state = "S";
  request.pkce_verifier = "verifier";
  request.client = OAuthClient{"cid", std::string("sec"), "http://127.0.0.1/auth", tokens.server.url("/token"),
                               "http://127.0.0.1:" + std::to_string(port)};
  request.http = std::make_shared<CalendarHttp>();
  request.required_scopes = std::move(required);
  // Only the address is kept, so the caller's clock must live until the exchange has ended.
  request.clock = &clock;
  return {port, std::async(std::launch::async, oauth_loopback_exchange, std::move(request))};
}

// Four requests that must not end the wait come first, then the real redirect. If one of them were
// taken as the outcome, the last `browse` would not get the signed-in page.
TEST(CalendarSignIn, WholeExchangeThroughTheListener) {
  TokenServer tokens;
  auto attempt = start(tokens, velto_base::clock::real_clock());
  EXPECT_NE(browse(attempt.port, "GET /favicon.ico HTTP/1.1\r\n\r\n").find("404 Not Found"), std::string::npos);
  // This request and the next carry the right state and code, yet get no bytes back: one is a
  // HEAD, the other has 9000 extra bytes in its head.
  EXPECT_EQ(browse(attempt.port, "HEAD /?state=S&code=abc HTTP/1.1\r\n\r\n"), "");
  EXPECT_EQ(browse(attempt.port, "GET /?state=S&code=abc HTTP/1.1\r\n" + std::string(9000, 'x') + "\r\n\r\n"), "");
  EXPECT_NE(browse(attempt.port, "GET /?state=bad&code=abc HTTP/1.1\r\n\r\n").find("400 Bad Request"), std::string::npos);
  const std::string page = browse(attempt.port, "GET /?state=S&code=abc HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(page.find(std::string(kSignedInText)), std::string::npos);
  const auto result = attempt.result.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->refresh_token, "rt");
  // Compares the whole form body, including field order and the percent-encoded redirect URI,
  // which must name the same port the browser was sent to.
  EXPECT_EQ(tokens.last_body,
            "grant_type=authorization_code&code=abc&code_verifier=verifier&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                std::to_string(attempt.port) + "&client_id=cid&client_secret=sec");
  // Nothing listens once it is over.
  EXPECT_EQ(browse(attempt.port, "GET / HTTP/1.1\r\n\r\n"), "no connection");
}

TEST(CalendarSignIn, OutcomesOfTheExchange) {
  struct Case {
    std::string target;
    int status;
    std::string answer;
    std::vector<std::string> required;
    // Empty means the sign-in succeeds.
    std::optional<SignInError> want;
    bool signed_in_page;
  };
  // A reply without a refresh token fails the sign-in. Required scopes are checked only when the
  // reply has a `scope` field: `one` against `one` and `two` is missing access, while a reply
  // without the field passes.
  const Case cases[] = {
      {"/?state=S&error=access_denied", 200, "", {}, SignInError::Denied, false},
      {"/?state=S&error=access_denied&error_description=AADSTS65001", 200, "", {}, SignInError::NeedsAdmin, false},
      {"/?state=S&code=c", 200, R"({"access_token":"a","token_type":"Bearer"})", {}, SignInError::Failed, false},
      {"/?state=S&code=c", 200, R"({"access_token":"a","token_type":"Bearer","refresh_token":"r","scope":"one"})",
       {"one", "two"}, SignInError::MissingAccess, false},
      {"/?state=S&code=c", 200, R"({"access_token":"a","token_type":"Bearer","refresh_token":"r"})", {"one"},
       std::nullopt, true},
      {"/?state=S&code=c", 400, R"({"error":"invalid_grant","error_description":"AADSTS90094"})", {}, SignInError::NeedsAdmin,
       false},
      {"/?state=S&code=c", 400, R"({"error":"invalid_grant"})", {}, SignInError::Failed, false},
      {"/?state=S&code=c", 503, "{}", {}, SignInError::Failed, false},
  };
  for (const auto& c : cases) {
    TokenServer tokens;
    tokens.status = c.status;
    tokens.answer = c.answer;
    auto attempt = start(tokens, velto_base::clock::real_clock(), c.required);
    const std::string page = browse(attempt.port, "GET " + c.target + " HTTP/1.1\r\n\r\n");
    const auto result = attempt.result.get();
    if (c.want) {
      EXPECT_EQ(result.error(), *c.want) << c.target << " " << c.answer;
    } else {
      EXPECT_TRUE(result.has_value()) << c.answer;
    }
    // The page must agree with the result: a redirect with a good code still must not show the
    // signed-in text when the token step fails afterwards.
    EXPECT_EQ(page.find(std::string(kSignedInText)) != std::string::npos, c.signed_in_page) << c.target << c.answer;
  }
}

TEST(CalendarSignIn, EndsWhenTheWaitRunsOut) {
  TokenServer tokens;
  velto_base::clock::ManualClock clock;
  auto attempt = start(tokens, clock);
  // The exchange reads its deadline when it starts; move time on until it has seen it pass.
  while (attempt.result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    // One second more than the 300 s wait, so a single step taken after the deadline was read is
    // enough. A step taken before that has no effect on the deadline, hence the loop.
    clock.advance(std::chrono::seconds(301));
  }
  EXPECT_EQ(attempt.result.get().error(), SignInError::TimedOut);
}

// Unlike a sign-in, a refresh succeeds without a new refresh token in the reply.
TEST(CalendarTokens, RefreshOutcomes) {
  struct Case {
    int status;
    std::string answer;
    std::vector<std::string> required;
    std::optional<CalendarSyncError> want;
  };
  const Case cases[] = {
      {400, R"({"error":"invalid_grant"})", {}, CalendarSyncError::auth()},
      {400, R"({"error":"x","error_description":"see AADSTS65001"})", {}, CalendarSyncError::needs_admin()},
      {503, "{}", {}, CalendarSyncError::offline(30)},
      {200, R"({"token_type":"Bearer"})", {}, CalendarSyncError::malformed()},
      {200, R"({"access_token":"a","token_type":"Bearer","scope":"one"})", {"one", "two"},
       CalendarSyncError::missing_access()},
      {200, R"({"access_token":"a","token_type":"Bearer"})", {"one", "two"}, std::nullopt},
  };
  for (const auto& c : cases) {
    velto_base::testing::LoopbackHttpServer server;
    server.server().Post("/token", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      // Sent with every reply, but it shows only in the 503 case, where it becomes the 30 in
      // `offline(30)`.
      res.set_header("Retry-After", "30");
      res.set_content(c.answer, "application/json");
    });
    OAuthProviderConfig config;
    config.auth_url = server.url("/auth");
    config.token_url = server.url("/token");
    config.required_scopes = c.required;
    config.client_id = "cid";
    const auto result = refresh_calendar_token(CalendarHttp(), config, "rt");
    if (c.want) {
      EXPECT_EQ(result.error(), *c.want) << c.answer;
    } else {
      EXPECT_EQ(result->access_token, "a");
    }
  }
  // No server stands behind this configuration: endpoints that aren't absolute URLs end as
  // malformed, with no token request needed.
  OAuthProviderConfig broken;
  broken.auth_url = "not a url";
  EXPECT_EQ(refresh_calendar_token(CalendarHttp(), broken, "rt").error(), CalendarSyncError::malformed());
}

}  // namespace
}  // namespace velto_core::calendar
