/*
 * Signs a user in to a calendar provider through the browser, using the OAuth authorization code
 * flow with PKCE, and later trades refresh tokens for new access tokens. prepare_sign_in binds the
 * loopback listeners first, because their port is part of the redirect address, then fills a
 * SignInRequest and the URL to open. oauth_loopback_exchange takes that request, waits for the
 * browser's redirect, checks its state and exchanges the code for tokens. Sign-in and refresh
 * share token_request and read_token_answer, so both send the client's credentials and judge
 * answers the same way.
 */
#include "velto_core/calendar/oauth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "velto_base/digest/sha256.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/random/ulid.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/llm/url.hpp"

namespace velto_core::calendar {

namespace {

namespace text = velto_base::text;
using velto_base::clock::MonoTime;

constexpr std::string_view kOAuthTarget = "velto_core::calendar::oauth";
// Covers the whole wait for the redirect, however many stray connections arrive in between.
constexpr std::chrono::seconds kRedirectWait{300};
// Applies to one connection, so a browser connection that opens and sends nothing cannot use up
// the sign-in's 300 seconds.
constexpr std::chrono::seconds kHeadWait{3};
constexpr std::size_t kHeadChunk = 1024;
constexpr std::size_t kHeadCap = 8192;
// How often the waits look at the clock they were given.
constexpr int kPollSliceMs = 100;

}  // namespace

// The token endpoint's answers, read strictly.
namespace token_wire {

// Both optional members matter to the callers: a sign-in without a refresh token fails while a
// refresh accepts it, and an absent scope skips the check of granted scopes.
struct TokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
};

struct TokenErrorResponse {
  std::string error;
  std::optional<std::string> error_description;
};

}  // namespace token_wire

}  // namespace velto_core::calendar

VELTO_JSON_CODEC(velto_core::calendar::token_wire::TokenResponse);
VELTO_JSON_CODEC(velto_core::calendar::token_wire::TokenErrorResponse);

namespace {
namespace json = velto_base::json;
using velto_core::calendar::token_wire::TokenErrorResponse;
using velto_core::calendar::token_wire::TokenResponse;
constexpr auto kTokenResponse = json::Fields{
    json::req("access_token", &TokenResponse::access_token),
    json::req("token_type", &TokenResponse::token_type),
    json::opt("refresh_token", &TokenResponse::refresh_token),
    json::opt("scope", &TokenResponse::scope),
};
constexpr auto kTokenErrorResponse = json::Fields{
    json::req("error", &TokenErrorResponse::error),
    json::opt("error_description", &TokenErrorResponse::error_description),
};
}  // namespace

VELTO_JSON_RECORD(velto_core::calendar::token_wire::TokenResponse, "struct TokenResponse", kTokenResponse)
VELTO_JSON_RECORD(velto_core::calendar::token_wire::TokenErrorResponse, "struct TokenErrorResponse", kTokenErrorResponse)

namespace velto_core::calendar {

namespace {

using token_wire::TokenErrorResponse;
using token_wire::TokenResponse;

// A host is required as well as a successful parse, so a bare path or a URL without a host is
// refused.
bool is_absolute_url(const std::string& text) {
  const auto url = llm::url::parse(text);
  return url && url->host.has_value();
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Returns -1 for anything but a hex digit, which lets form_decode tell a real escape from a stray
// "%".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding; bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a literal "+", which is not turned into a space because the
      // decoded byte is not looked at again. A "%" without two hex digits after it falls through
      // to the last branch and stays as it is.
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return text::is_valid_utf8(out) ? out : text::utf8_lossy(out);
}

// Serves both as a token request's body and as the query of the authorization URL. Names and
// values are encoded separately, so an "&" or "=" inside a value cannot start a new field.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

// Compares whole scope names, in any order and with extra grants allowed: "a b" satisfies a
// requirement of "b", while "ab" does not.
bool granted_all(std::string_view scope, const std::vector<std::string>& required) {
  std::vector<std::string_view> granted;
  for (auto piece : text::split_on(scope, " ")) {
    if (!piece.empty()) granted.push_back(piece);
  }
  // A scope that is present but blank grants nothing, so it fails even against an empty list of
  // requirements; the callers skip this check when they require nothing.
  if (granted.empty()) return false;
  for (const auto& r : required) {
    if (std::find(granted.begin(), granted.end(), r) == granted.end()) return false;
  }
  return true;
}

bool json_content(const HttpAnswer& answer) {
  for (const auto& [name, value] : answer.headers) {
    if (!text::ascii_iequals(name, "content-type")) continue;
    const std::string lowered = text::lower(text::trim(value));
    // A prefix test accepts parameters, as in "application/json; charset=utf-8". The first
    // content-type header decides.
    return lowered.starts_with("application/json");
  }
  return false;
}

// A token endpoint's answer: the tokens, its error (code and description), or unusable.
struct TokenOutcome {
  std::optional<TokenResponse> tokens;
  std::optional<TokenErrorResponse> error;
};

// Sets at most one of the two members, and neither for an empty body, a type other than JSON, a
// body that does not decode or a status outside 200 and 4xx. Callers look at the error first and
// then treat missing tokens as a failure, so an unexpected answer does not pass for success.
TokenOutcome read_token_answer(const HttpAnswer& answer) {
  if (answer.body.empty() || !json_content(answer)) return {};
  if (answer.status == 200) {
    auto tokens = json::from_text<TokenResponse>(answer.body);
    if (tokens) return {std::move(*tokens), std::nullopt};
    return {};
  }
  if (answer.status >= 400 && answer.status <= 499) {
    auto error = json::from_text<TokenErrorResponse>(answer.body);
    if (error) return {std::nullopt, std::move(*error)};
  }
  return {};
}

OAuthRequest token_request(const OAuthClient& client, std::vector<std::pair<std::string, std::string>> fields) {
  fields.emplace_back("client_id", client.client_id);
  // Sent only when the provider has one: the Google configuration sets a secret, the Microsoft one
  // leaves it out.
  if (client.client_secret) fields.emplace_back("client_secret", *client.client_secret);
  OAuthRequest request;
  request.url = client.token_url;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_body(fields);
  return request;
}

// The result is longer than the byte count because of the encoding: 32 random bytes become 43
// characters and 16 become 22, all of them usable in a URL unescaped.
std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  velto_base::random::system_random(std::span(reinterpret_cast<std::uint8_t*>(raw.data()), raw.size()));
  return base64url(raw);
}

// Gives back an empty Listener on any failure, which callers test before use. The socket does not
// block, so an accept after poll returns at once even if the waiting connection has gone.
Listener listen_on(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Listener();
  // Takes ownership right away, so the failure return after bind or listen closes the descriptor.
  Listener listener(fd);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc = -1;
  if (family == AF_INET) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Bound to the loopback address alone, the port cannot be reached from other machines.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0 || ::listen(fd, 8) != 0) return Listener();
  return listener;
}

// Returns 0 only when the deadline has passed, and callers take 0 as a timeout. Rounding up keeps
// that true with 0.2 ms left, which becomes 1. With 250 ms left the result is 100, so the clock is
// read again after each slice.
int ms_until(const velto_base::clock::Clock& clock, MonoTime deadline) {
  const auto now = clock.monotonic();
  if (now >= deadline) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<std::int64_t>(left, kPollSliceMs));
}

// The request head of one connection, or none (closed early, too large, silent past 3 s).
std::optional<std::string> read_head(int fd, const velto_base::clock::Clock& clock) {
  // Fixed once per connection, so a peer that sends a byte now and then does not extend it.
  const MonoTime deadline = clock.monotonic() + kHeadWait;
  std::string buffer;
  char chunk[kHeadChunk];
  while (true) {
    const int wait = ms_until(clock, deadline);
    if (wait == 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::nullopt;
    // Only a slice of the wait ended; the deadline test at the top of the loop decides whether to
    // give up.
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    // Tested before appending, so the buffer never grows past 8192 bytes.
    if (buffer.size() + static_cast<std::size_t>(n) > kHeadCap) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // Searches the whole buffer because the blank line may be split between two reads. Bytes after
    // the head may be in the result too; get_target reads only the first line.
    if (buffer.find("\r\n\r\n") != std::string::npos) return buffer;
  }
}

// The request target of a GET head, or none.
std::optional<std::string> get_target(const std::string& head) {
  if (!text::is_valid_utf8(head)) return std::nullopt;
  std::string_view line = head;
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto first = line.find(' ');
  if (first == std::string_view::npos || line.substr(0, first) != "GET") return std::nullopt;
  std::string_view rest = line.substr(first + 1);
  const auto second = rest.find(' ');
  // "GET /?code=x HTTP/1.1" gives "/?code=x". Without a second space the rest of the line is the
  // target.
  return std::string(rest.substr(0, second));
}

// Best effort: a failed or stalled write is not reported, since the page is only a courtesy to the
// browser and must not change the sign-in's result.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the browser has closed would raise SIGPIPE,
    // which ends the process by default.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      // The socket does not block, so a full send buffer is waited out here for up to a second at
      // a time.
      if (::poll(&p, 1, 1000) <= 0) return;
      continue;
    }
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
}

// Trades the code for tokens. The verifier proves that this is the program whose challenge went
// into the authorization URL, and the redirect address has to match the one sent there, which is
// why both travel in the request.
std::expected<SignInTokens, SignInError> exchange_code(const SignInRequest& request, const std::string& code) {
  const auto answer = oauth_http_send(*request.http, token_request(request.client, {{"grant_type", "authorization_code"},
                                                                                   {"code", code},
                                                                                   {"code_verifier", request.pkce_verifier},
                                                                                   {"redirect_uri", request.client.redirect_uri.value_or("")}}));
  if (!answer) return std::unexpected(SignInError::Failed);
  const TokenOutcome outcome = read_token_answer(*answer);
  if (outcome.error) {
    const auto& e = *outcome.error;
    return std::unexpected(needs_admin_consent(e.error, e.error_description) ? SignInError::NeedsAdmin
                                                                             : SignInError::Failed);
  }
  if (!outcome.tokens) return std::unexpected(SignInError::Failed);
  const auto& tokens = *outcome.tokens;
  // The user may untick a permission on the consent page and still get tokens, so the granted
  // scopes are compared with the required ones. An answer without a scope member, or a provider
  // with no required scopes, passes.
  if (tokens.scope && !request.required_scopes.empty() && !granted_all(*tokens.scope, request.required_scopes)) {
    return std::unexpected(SignInError::MissingAccess);
  }
  // Without a refresh token the access could not be renewed once the access token expires, so the
  // sign-in counts as failed.
  if (!tokens.refresh_token) return std::unexpected(SignInError::Failed);
  return SignInTokens{tokens.access_token, *tokens.refresh_token};
}

}  // namespace

// Needs both an id and a secret; either one blank after trimming means there is no provider to
// offer.
std::optional<OAuthProviderConfig> google_oauth_provider(std::string_view client_id, std::string_view client_secret,
                                                         const OAuthEndpoints& endpoints) {
  const std::string id = trimmed(client_id);
  const std::string secret = trimmed(client_secret);
  if (id.empty() || secret.empty()) return std::nullopt;
  OAuthProviderConfig c;
  c.auth_url = endpoints.google_auth_base + "/o/oauth2/v2/auth";
  c.token_url = endpoints.google_token_base + "/token";
  c.scopes = {"https://www.googleapis.com/auth/calendar.events.readonly",
              "https://www.googleapis.com/auth/calendar.calendarlist.readonly"};
  c.required_scopes = c.scopes;
  c.client_id = id;
  // Offline access with a forced consent page makes Google issue a refresh token on repeated
  // sign-ins too, and exchange_code fails without one.
  c.extra_params = {{"access_type", "offline"}, {"prompt", "consent"}};
  c.redirect_host = "127.0.0.1";
  c.client_secret = secret;
  c.provider = CalendarProvider::Google;
  return c;
}

std::optional<OAuthProviderConfig> microsoft_oauth_provider(std::string_view client_id,
                                                            const OAuthEndpoints& endpoints) {
  const std::string id = trimmed(client_id);
  if (id.empty()) return std::nullopt;
  OAuthProviderConfig c;
  c.auth_url = endpoints.microsoft_base + "/common/oauth2/v2.0/authorize";
  c.token_url = endpoints.microsoft_base + "/common/oauth2/v2.0/token";
  // The offline_access scope is what asks for a refresh token here. The required scopes stay
  // empty, so the granted scopes are not checked for this provider.
  c.scopes = {"offline_access", "https://graph.microsoft.com/Calendars.Read"};
  c.client_id = id;
  c.extra_params = {{"prompt", "select_account"}};
  c.redirect_host = "localhost";
  c.provider = CalendarProvider::Microsoft;
  return c;
}

// Checks every URL before any of them is used. A refresh passes no redirect address, since no
// browser takes part in it.
std::optional<OAuthClient> oauth_client_for(const OAuthProviderConfig& config, std::optional<std::string> redirect_uri) {
  if (!is_absolute_url(config.auth_url) || !is_absolute_url(config.token_url)) return std::nullopt;
  if (redirect_uri && !is_absolute_url(*redirect_uri)) return std::nullopt;
  return OAuthClient{config.client_id, config.client_secret, config.auth_url, config.token_url, std::move(redirect_uri)};
}

// The error code must equal a marker exactly, while the description may hold one anywhere, as in
// "AADSTS65001: …". Both comparisons are case-sensitive.
bool needs_admin_consent(std::string_view error, std::optional<std::string_view> description) {
  static constexpr std::string_view kMarkers[] = {"AADSTS65001", "AADSTS90094", "AADSTS90095", "admin_policy_enforced"};
  for (const auto m : kMarkers) {
    if (error == m) return true;
  }
  if (description) {
    for (const auto m : kMarkers) {
      if (description->find(m) != std::string_view::npos) return true;
    }
  }
  return false;
}

// Decides what one browser request means, without touching a socket. With the state "s1" expected,
// "/?state=s1&code=abc" gives the code "abc", while a request for "/favicon.ico" gets a 404 and
// the wait goes on.
LoopbackAnswer answer_loopback_request(std::string_view target, std::string_view expected_state) {
  std::string_view path = target;
  std::string_view query;
  if (const auto q = target.find('?'); q != std::string_view::npos) {
    path = target.substr(0, q);
    query = target.substr(q + 1);
  }
  if (path != "/") return {"404 Not Found", "Not found.", LoopbackAnswer::KeepListening{}};
  std::optional<std::string> code;
  std::optional<bool> state_ok;
  std::optional<std::string> error;
  std::optional<std::string> description;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // An "&" at the end leaves an empty query, which ends the loop. When a parameter is repeated,
    // its last value counts.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string key = form_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    if (key == "code") {
      code = std::move(value);
    } else if (key == "state") {
      state_ok = value == expected_state;
    } else if (key == "error") {
      error = std::move(value);
    } else if (key == "error_description") {
      description = std::move(value);
    }
  }
  // Comes before the error and the code are looked at, so a request that does not carry this
  // attempt's state can neither complete the sign-in nor end it. A missing state is treated like a
  // wrong one.
  if (!state_ok.value_or(false)) return {"400 Bad Request", std::string(kNotFinishedText), LoopbackAnswer::KeepListening{}};
  // An error takes precedence over a code in the same request.
  if (error) return {"200 OK", std::string(kNotFinishedText), LoopbackAnswer::Error{*error, description}};
  if (code) return {"200 OK", std::string(kSignedInText), LoopbackAnswer::Code{*code}};
  return {"400 Bad Request", std::string(kNotFinishedText), LoopbackAnswer::KeepListening{}};
}

// The sentence goes into the page as it stands, without HTML escaping, so it has to be fixed text
// like the sentences passed here and not something taken from a request. Content-Length is the
// page's size in bytes, as HTTP requires.
std::string loopback_response(std::string_view status, std::string_view sentence) {
  const std::string page = fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><title>Velto</title><body style=\"font:16px "
      "system-ui,sans-serif;margin:20vh auto;max-width:28em;text-align:center\"><p>{}</p></body>",
      sentence);
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: "
      "no-store\r\nConnection: close\r\n\r\n{}",
      status, page.size(), page);
}

std::string_view to_text(SignInError error) {
  switch (error) {
    case SignInError::TimedOut:
      return "TimedOut";
    case SignInError::Denied:
      return "Denied";
    case SignInError::NeedsAdmin:
      return "NeedsAdmin";
    case SignInError::MissingAccess:
      return "MissingAccess";
    case SignInError::Failed:
      return "Failed";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new enumerator is not handled.
  return "Failed";
}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the new one is taken. Leaving -1 in the source
    // keeps its destructor from closing the same descriptor again.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

// IPv4 is required and IPv6 is optional. Both use one port, because the redirect address names a
// single port and "localhost" may resolve to either family.
std::expected<LoopbackListeners, std::string> bind_loopback_listeners() {
  LoopbackListeners out;
  // Port 0 lets the system choose a free port; getsockname below reads which one it was.
  out.v4 = listen_on(AF_INET, 0);
  if (!out.v4) return std::unexpected(std::string("Could not listen on this computer's loopback address."));
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(out.v4.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::unexpected(std::string("Could not listen on this computer's loopback address."));
  }
  out.port = ntohs(addr.sin_port);
  // A failure here is accepted: v6 stays empty, prepare_sign_in then avoids "localhost" and the
  // wait polls a single socket.
  out.v6 = listen_on(AF_INET6, out.port);
  return out;
}

std::expected<SignInTokens, SignInError> oauth_loopback_exchange(SignInRequest request) {
  const auto& clock = *request.clock;
  const MonoTime deadline = clock.monotonic() + kRedirectWait;
  // Moved out of the request so that the ports can be closed midway while the client, verifier and
  // state are still needed.
  auto listeners = std::move(request.listeners);
  while (true) {
    const int wait = ms_until(clock, deadline);
    if (wait == 0) return std::unexpected(SignInError::TimedOut);
    std::array<pollfd, 2> fds{pollfd{listeners.v4.fd(), POLLIN, 0}, pollfd{listeners.v6.fd(), POLLIN, 0}};
    // Without IPv6 the second entry holds no usable descriptor, so poll is told to look at the
    // first one only.
    const nfds_t count = listeners.v6 ? 2 : 1;
    const int ready = ::poll(fds.data(), count, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(SignInError::Failed);
    if (ready == 0) continue;
    // When both are ready IPv4 goes first; the other connection stays queued and the next poll
    // reports it.
    const int listening = (fds[0].revents & POLLIN) ? fds[0].fd : fds[1].fd;
    const int conn = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) {
      // The peer may have gone between poll and accept, which is no reason to end the sign-in.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return std::unexpected(SignInError::Failed);
    }
    // Listener serves here as a plain owner of the descriptor, so each continue and return below
    // closes the connection.
    Listener connection(conn);
    const auto head = read_head(conn, clock);
    // A connection without a complete head, or with a request other than GET, is closed without an
    // answer and the wait goes on.
    if (!head) continue;
    const auto target = get_target(*head);
    if (!target) continue;
    LoopbackAnswer answer = answer_loopback_request(*target, request.state);
    if (std::holds_alternative<LoopbackAnswer::KeepListening>(answer.outcome)) {
      write_all(conn, loopback_response(answer.status, answer.text));
      continue;
    }
    // Nothing listens once the redirect came.
    listeners = LoopbackListeners();
    if (const auto* error = std::get_if<LoopbackAnswer::Error>(&answer.outcome)) {
      write_all(conn, loopback_response(answer.status, answer.text));
      // Tested before "access_denied", because a refusal by the organization's policy can carry
      // that same code and show its marker only in the description.
      if (needs_admin_consent(error->error, error->description)) return std::unexpected(SignInError::NeedsAdmin);
      if (error->error == "access_denied") return std::unexpected(SignInError::Denied);
      return std::unexpected(SignInError::Failed);
    }
    // The browser hears "Signed in" only once the code really became tokens.
    auto tokens = exchange_code(request, std::get<LoopbackAnswer::Code>(answer.outcome).code);
    // The connection stays open during the exchange so that the page can tell its real outcome;
    // the text answer_loopback_request chose for a code is not used.
    write_all(conn, loopback_response("200 OK", tokens ? kSignedInText : kNotFinishedText));
    return tokens;
  }
}

// Base64 with "-" and "_" in place of "+" and "/" and without "=" padding, so the result can stand
// in a URL as it is.
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds up to the exact length: 1 byte gives (4 + 2) / 3 = 2 characters, 2 bytes give 3 and 32
  // bytes give 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter: a plain char may be signed, and a byte from 0x80 up would then spread ones
    // over the bits above it.
    const auto v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (bytes.size() - i == 1) {
    // One byte left over holds 8 bits and needs two characters, the second filled up with zero
    // bits: 0xFF gives the indexes 63 and 48, "_w".
    const auto v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    // Two bytes hold 16 bits and need three characters; the last one carries 4 bits and two zero
    // bits.
    const auto v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The S256 method encodes the digest's raw bytes, not its hex text, so the 64 hex digits are first
// turned back into 32 bytes, which then encode to 43 characters.
std::string pkce_challenge(std::string_view verifier) {
  const std::string hex = velto_base::digest::sha256_hex(verifier);
  std::string raw;
  raw.reserve(32);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    raw += static_cast<char>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1]));
  }
  return base64url(raw);
}

// Leaves the listeners open inside the returned request, so a redirect that arrives before
// oauth_loopback_exchange starts waits in the queue instead of being refused.
std::expected<SignInAttempt, std::string> prepare_sign_in(const OAuthProviderConfig& config,
                                                          std::shared_ptr<CalendarHttp> http) {
  auto listeners = bind_loopback_listeners();
  if (!listeners) return std::unexpected(std::move(listeners.error()));
  std::string host = config.redirect_host;
  // A browser may try "localhost" over IPv6, where nothing would listen, so the literal IPv4
  // address is used instead.
  if (host == "localhost" && !listeners->v6) host = "127.0.0.1";
  const std::string redirect_uri = fmt::format("http://{}:{}", host, listeners->port);
  auto client = oauth_client_for(config, redirect_uri);
  if (!client) return std::unexpected(std::string("This calendar's sign-in address is not valid."));
  SignInAttempt attempt;
  // Fresh for each attempt. Only the verifier's hash goes into the URL; the verifier itself stays
  // in the request until the code is exchanged.
  attempt.request.pkce_verifier = random_token(32);
  attempt.request.state = random_token(16);
  std::string scope;
  for (const auto& s : config.scopes) {
    if (!scope.empty()) scope += ' ';
    scope += s;
  }
  std::vector<std::pair<std::string, std::string>> query = {{"response_type", "code"},
                                                            {"client_id", config.client_id},
                                                            {"state", attempt.request.state},
                                                            {"code_challenge", pkce_challenge(attempt.request.pkce_verifier)},
                                                            {"code_challenge_method", "S256"},
                                                            {"redirect_uri", redirect_uri},
                                                            {"scope", scope}};
  for (const auto& p : config.extra_params) query.push_back(p);
  // Continues a query the configured address already has, or starts one.
  attempt.authorization_url = config.auth_url + (config.auth_url.find('?') == std::string::npos ? "?" : "&") + form_body(query);
  attempt.request.listeners = std::move(*listeners);
  attempt.request.client = std::move(*client);
  attempt.request.http = std::move(http);
  attempt.request.required_scopes = config.required_scopes;
  return attempt;
}

// Returns a new access token, plus a new refresh token if the provider sent one. An address that
// does not parse gives "malformed" before anything is sent or logged.
SyncResult<RefreshedToken> refresh_calendar_token(const CalendarHttp& http, const OAuthProviderConfig& config,
                                                  const std::string& refresh_token) {
  const auto client = oauth_client_for(config, std::nullopt);
  if (!client) return std::unexpected(CalendarSyncError::malformed());
  // Running the steps in a lambda brings each of its outcomes to the one place below that logs
  // success or failure.
  const auto result = [&]() -> SyncResult<RefreshedToken> {
    const auto answer =
        oauth_http_send(http, token_request(*client, {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}}));
    // The transport's own error is handed on, so a caller can tell being offline from a refused
    // token.
    if (!answer) return std::unexpected(answer.error());
    const TokenOutcome outcome = read_token_answer(*answer);
    if (outcome.error) {
      const auto& e = *outcome.error;
      // Any other error the token endpoint names counts as an authorization failure.
      return std::unexpected(needs_admin_consent(e.error, e.error_description) ? CalendarSyncError::needs_admin()
                                                                               : CalendarSyncError::auth());
    }
    if (!outcome.tokens) return std::unexpected(CalendarSyncError::malformed());
    const auto& tokens = *outcome.tokens;
    if (tokens.scope && !config.required_scopes.empty() && !granted_all(*tokens.scope, config.required_scopes)) {
      return std::unexpected(CalendarSyncError::missing_access());
    }
    // The refresh token stays optional: none here means that the answer brought no replacement.
    return RefreshedToken{tokens.access_token, tokens.refresh_token};
  }();
  if (result) {
    // Logs whether a new refresh token came, not the tokens themselves.
    velto_base::logging::info(kOAuthTarget, "calendar token refreshed",
                              {{"provider", log_name(config.provider)}, {"rotated", result->refresh_token.has_value()}});
  } else {
    velto_base::logging::warn(kOAuthTarget, "calendar token refresh failed",
                              {{"provider", log_name(config.provider)}, {"error", to_text(result.error())}});
  }
  return result;
}

}  // namespace velto_core::calendar
