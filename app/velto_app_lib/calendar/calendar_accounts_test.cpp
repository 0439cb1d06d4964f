/*
 * Drives the calendar sign-in commands end to end without a real provider or browser: a loopback
 * server issues the tokens, a replaced open_url hook records the sign-in URL, and a plain socket
 * plays the browser returning to the redirect address. In a completed sign-in, the test runs a
 * command by name, takes redirect_uri and state out of the recorded URL, visits the listener, then
 * waits for a log line before it checks accounts, tokens and provider states.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "velto_app_lib/calendar/calendar_commands.hpp"
#include "velto_app_lib/calendar/testing/calendar_rig.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/loopback_http.hpp"

namespace velto_app_lib::calendar {
namespace {

using testing::CalendarRig;
namespace tel = velto_core::telemetry;

// The token endpoint of a provider, on this machine.
struct TokenServer {
  velto_base::testing::LoopbackHttpServer server;
  TokenServer() {
    // The request is ignored, so whatever code is sent gets the same tokens; what is tested is the
    // flow around the exchange.
    server.server().Post("/token", [](const httplib::Request&, httplib::Response& res) {
      // "rt-new" marks a token from a sign-in made during the test, as opposed to the "rt-google"
      // an account connected through the rig holds.
      res.set_content(R"({"access_token":"at","token_type":"Bearer","refresh_token":"rt-new"})", "application/json");
    });
  }
};

// Returns the percent-decoded value of one query parameter, or an empty string when it is absent.
// The key is matched with its leading separator, so "state" can't match inside a longer name.
std::string query_value(const std::string& url, const std::string& key) {
  const auto at = url.find("&" + key + "=") != std::string::npos ? url.find("&" + key + "=") : url.find("?" + key + "=");
  if (at == std::string::npos) return {};
  // The 2 skips the separator and the equals sign: for "&state=x", from is at + 5 + 2 and points
  // at "x".
  const auto from = at + key.size() + 2;
  // For the last parameter find gives npos; the count is then huge and substr stops at the end of
  // the URL.
  const std::string raw = url.substr(from, url.find('&', from) - from);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // An escape needs both hex digits inside the value: "%3A" becomes ":" and i skips the digits,
    // while a cut-off "%3" at the end is copied as it stands.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i] == '+' ? ' ' : raw[i];
    }
  }
  return out;
}

// A browser coming back to the redirect address: the host as a browser resolves it ("localhost"
// tries ::1 first), one request, the whole answer.
std::string browse(const std::string& redirect_uri, const std::string& target) {
  const auto host_end = redirect_uri.rfind(':');
  const std::string host = redirect_uri.substr(7, host_end - 7);
  const auto port = static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(host_end + 1)));
  const bool v6 = host == "localhost";
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  int rc = -1;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    // Kept apart from "no answer" below: tests compare with this text to show that nothing listens
    // on the port any more.
    return "no connection";
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  // Reads until the other side closes or the read fails, so the listener has to close the
  // connection after its answer or the test hangs here.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out.empty() ? "no answer" : out;
}

// Joins the token server, the calendar app rig and the command registry, with the browser replaced
// by a list of URLs.
struct SignInRig {
  // Must stay declared before rig: members are built in order, and registry() asks this server for
  // its URL while rig is being initialised.
  TokenServer tokens;
  CalendarRig rig{registry()};
  commands::Registry commands;
  velto_base::sync::Mutex mutex;
  std::vector<std::string> opened VELTO_GUARDED_BY(mutex);
  velto_base::logging::CaptureSink logs;

  // Google and Microsoft are registered and Apple is not, which the unavailable-provider check
  // relies on.
  std::vector<OAuthRegistryEntry> registry() {
    return {{CalendarProvider::Google, testing::test_registration(CalendarProvider::Google, tokens.server.url("/token")),
             std::nullopt},
            {CalendarProvider::Microsoft, testing::test_registration(CalendarProvider::Microsoft, tokens.server.url("/token")),
             std::nullopt}};
  }
  SignInRig() {
    register_calendar_commands(commands);
    // The hook captures this, so the rig must stay where it was built for as long as a command can
    // open a URL.
    rig.state->open_url = [this](std::string_view url) -> std::expected<void, std::string> {
      velto_base::sync::LockGuard lock(mutex);
      opened.emplace_back(url);
      return {};
    };
  }
  commands::Reply run(std::string_view name, std::string_view args) {
    auto v = velto_base::json::parse(args);
    // Text that doesn't parse is passed on as a default Value, leaving the answer to the command.
    return commands.run(*rig.app, name, v ? *v : velto_base::json::Value{});
  }
  std::string last_url() {
    velto_base::sync::LockGuard lock(mutex);
    return opened.empty() ? std::string() : opened.back();
  }
  // A provider with no entry reads as NotConnected, so a test can't tell the two apart through
  // this method.
  ConnectState state_of(CalendarProvider p) {
    velto_base::sync::LockGuard lock(rig.state->providers_lock);
    auto it = rig.state->providers.find(p);
    return it == rig.state->providers.end() ? ConnectState::NotConnected : it->second.state;
  }
  // Follows the sign-in page's redirect back with a code, as the browser does after consent.
  std::string come_back() {
    // Follows only the latest sign-in. To return to an earlier one, a test has to keep that URL
    // and call browse itself.
    const std::string url = last_url();
    return browse(query_value(url, "redirect_uri"), "/?state=" + query_value(url, "state") + "&code=abc");
  }
};

TEST(CalendarSignIn, TheConnectCommandSignsInThroughTheBrowserAndSavesTheAccount) {
  SignInRig s;
  auto reply = s.run("connect_calendar", R"({"provider":"google"})");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_NE(reply->find("\"state\":\"signing_in\""), std::string::npos) << *reply;
  EXPECT_NE(reply->find("\"verbs\":[\"cancel\"]"), std::string::npos) << *reply;
  const std::string url = s.last_url();
  // rfind with position 0 is a prefix test; the state value that follows differs and is left out.
  EXPECT_EQ(url.rfind("http://127.0.0.1:9/auth?response_type=code&client_id=test-client&state=", 0), 0u) << url;
  EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");

  EXPECT_NE(s.come_back().find("Signed in."), std::string::npos);
  // The page in the browser doesn't prove that the account is stored, so the checks below wait for
  // this line.
  ASSERT_TRUE(s.logs.wait_for("calendar connect finished"));
  EXPECT_EQ(s.rig.accounts(), (std::vector<velto_core::config::CalendarAccount>{
                                  {CalendarProvider::Google, "me@example.com", {"c1"}}}));
  EXPECT_EQ(s.rig.token("calendar:google"), "rt-new");
  EXPECT_EQ(s.state_of(CalendarProvider::Google), ConnectState::Connected);
  auto facts = s.run("get_calendar_facts", "{}");
  EXPECT_NE(facts->find("\"calendars\":[{\"id\":\"c1\",\"name\":\"Work\",\"selected\":true},{\"id\":\"c2\",\"name\":"
                        "\"Home\",\"selected\":false}],\"verbs\":[\"disconnect\"]"),
            std::string::npos)
      << *facts;
  // The written file holds the account and never the token.
  std::ifstream file(s.rig.dir.path() / "data" / "config.json");
  // Reads the file from disk, since the accounts held in memory wouldn't show whether a token had
  // been written out.
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("me@example.com"), std::string::npos);
  EXPECT_EQ(written.find("rt-new"), std::string::npos);

  // Ticking a calendar the provider lists, then disconnecting.
  EXPECT_EQ(s.run("set_calendar_selected", R"({"provider":"google","calendarId":"gone","on":true})").error(),
            "That calendar is no longer listed.");
  ASSERT_TRUE(s.run("set_calendar_selected", R"({"provider":"google","calendarId":"c2","on":true})"));
  ASSERT_TRUE(s.run("set_calendar_selected", R"({"provider":"google","calendarId":"c1","on":false})"));
  // Starting from c1 alone, ticking c2 and unticking c1 must leave exactly c2; the refused "gone"
  // leaves no trace.
  EXPECT_EQ(s.rig.accounts().at(0).calendars, std::vector<std::string>{"c2"});
  // Disconnecting has to clear all three: the saved account, the stored token and the connected
  // state.
  ASSERT_TRUE(s.run("disconnect_calendar", R"({"provider":"google"})"));
  EXPECT_TRUE(s.rig.accounts().empty());
  EXPECT_EQ(s.rig.token("calendar:google"), std::nullopt);
  EXPECT_EQ(s.state_of(CalendarProvider::Google), ConnectState::NotConnected);
  EXPECT_EQ(s.run("connect_calendar", R"({"provider":"apple"})").error(), "This calendar is not available in this build.");
}

// Signs in again over a connected account while settings can't be saved. The browser part still
// succeeds, but the provider must end in SignInFailed with the earlier account and token in place.
TEST(CalendarSignIn, AReconnectWhoseSaveFailsKeepsTheConnectedAccountsToken) {
  SignInRig s;
  s.rig.connect_google();
  // The settings file can no longer be written: its folder is a plain file.
  const auto blocked = s.rig.dir.path() / "blocked";
  std::ofstream(blocked) << "x";
  {
    // The inner scope releases settings_lock before the command runs.
    auto& settings = *s.rig.app->states().settings;
    velto_base::sync::LockGuard lock(settings.settings_lock);
    settings.config_path = blocked / "config.json";
  }
  ASSERT_TRUE(s.run("connect_calendar", R"({"provider":"google"})"));
  EXPECT_NE(s.come_back().find("Signed in."), std::string::npos);
  ASSERT_TRUE(s.logs.wait_for("calendar connect finished"));
  EXPECT_TRUE(s.logs.contains("calendar account not saved"));
  EXPECT_EQ(s.state_of(CalendarProvider::Google), ConnectState::SignInFailed);
  // The token server handed out "rt-new" in this sign-in, so finding "rt-google" shows that the
  // old token is the one in the store.
  EXPECT_EQ(s.rig.token("calendar:google"), "rt-google");
  EXPECT_EQ(s.rig.accounts().at(0).account, "me@example.com");
}

// Starts Microsoft, supersedes it with Google, then cancels Google; after each step the abandoned
// redirect port must refuse connections.
TEST(CalendarSignIn, ACancelledOrSupersededSignInStopsListeningAndPublishesNothing) {
  SignInRig s;
  ASSERT_TRUE(s.run("connect_calendar", R"({"provider":"microsoft"})"));
  const std::string first = s.last_url();
  // A localhost redirect is only offered with a listener a browser reaches there.
  const std::string redirect = query_value(first, "redirect_uri");
  EXPECT_TRUE(redirect.starts_with("http://localhost:") || redirect.starts_with("http://127.0.0.1:")) << redirect;
  ASSERT_TRUE(s.run("connect_calendar", R"({"provider":"google"})"));
  EXPECT_EQ(s.state_of(CalendarProvider::Microsoft), ConnectState::SignInFailed);
  EXPECT_EQ(s.state_of(CalendarProvider::Google), ConnectState::SigningIn);
  // Uses the first URL's own state, so the request is refused for want of a listener and not for a
  // wrong state.
  EXPECT_EQ(browse(redirect, "/?state=" + query_value(first, "state") + "&code=abc"), "no connection");

  (void)s.rig.take_signals();
  // The signals taken just before are dropped, so the single one counted below comes from the
  // cancel.
  auto facts = s.run("cancel_calendar_connect", "{}");
  EXPECT_NE(facts->find("\"provider\":\"google\",\"available\":true,\"state\":\"sign_in_failed\""), std::string::npos);
  auto signals = s.rig.take_signals();
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(std::get<tel::CalendarSignal::Connection>(signals[0].value).result, tel::ConnectionResult::Failed);
  EXPECT_EQ(s.come_back(), "no connection");
  // Two sign-ins were given up here, one superseded and one cancelled, and neither may log a
  // finished connect or save an account.
  EXPECT_TRUE(s.logs.wait_for("calendar sign-in did not finish", 2));
  EXPECT_FALSE(s.logs.contains("calendar connect finished"));
  EXPECT_TRUE(s.rig.accounts().empty());
}

TEST(CalendarSignIn, AMicrosoftSignInCompletesThroughItsRedirectHost) {
  SignInRig s;
  ASSERT_TRUE(s.run("connect_calendar", R"({"provider":"microsoft"})"));
  EXPECT_NE(s.come_back().find("Signed in."), std::string::npos);
  ASSERT_TRUE(s.logs.wait_for("calendar connect finished"));
  EXPECT_EQ(s.state_of(CalendarProvider::Microsoft), ConnectState::Connected);
  EXPECT_EQ(s.rig.token("calendar:microsoft"), "rt-new");
}

}  // namespace
}  // namespace velto_app_lib::calendar
