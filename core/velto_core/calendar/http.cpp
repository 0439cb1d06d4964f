/*
 * Sends the calendar side's HTTP requests and encodes text for their URLs and forms. Both request
 * functions go through one client, which checks the URL, sets its own limits and reuses one
 * session. Authorized reads take a bearer token from the caller's token operations and may renew
 * it once, while OAuth requests go out as given. Transport failures become an offline sync error,
 * and HTTP statuses not handled here go back to the caller as an answer.
 */
#include "velto_core/calendar/http.hpp"

#include <fmt/format.h>

#include "velto_core/llm/url.hpp"

namespace velto_core::calendar {

namespace {

namespace http = velto_base::http;

constexpr std::chrono::seconds kRequestLimit{15};
// Nothing a calendar service answers comes near this; a larger body is treated as unreadable.
constexpr std::uint64_t kMaxBody = 64ull << 20;

// True for any https URL, and for http only when the host is loopback, such as a redirect listener
// on this machine. A URL that does not parse, has another scheme or is http without a host gives
// false.
bool plain_http_allowed(const std::string& url) {
  const auto parsed = llm::url::parse(url);
  if (!parsed) return false;
  if (parsed->scheme == "https") return true;
  if (parsed->scheme != "http" || !parsed->host) return false;
  std::string host = parsed->host->serialize();
  return http::is_loopback_host(host);
}

}  // namespace

CalendarHttp::CalendarHttp() : session_(std::make_shared<http::Session>()) {}

std::expected<http::Response, http::Error> CalendarHttp::send(http::Request request) const {
  if (!plain_http_allowed(request.url)) {
    return std::unexpected(http::Error{"calendar requests go only over https", http::ErrorKind::Transport, 0, {}});
  }
  // These fields overwrite whatever the caller set. With redirects off, a 3xx comes back as the
  // response, so the Authorization header goes only to the URL checked above.
  request.follow_redirects = false;
  request.timeout = kRequestLimit;
  request.connect_timeout = kRequestLimit;
  request.stall_timeout = std::chrono::seconds(0);
  request.max_body_bytes = kMaxBody;
  request.session = session_;
  return http::send(request);
}

std::expected<std::shared_ptr<CalendarHttp>, std::string> calendar_http_client() {
  return std::make_shared<CalendarHttp>();
}

// Runs at most two rounds. A cached token that meets a 401 is refreshed and the GET repeated; a
// 401 on a token refreshed during this call is an auth error, which keeps the loop finite. A 2xx
// yields the bare body, any other status an HttpAnswer.
SyncResult<GetOutcome> authorized_get(const CalendarHttp& client, const std::string& url, const TokenOps& tokens,
                                      const Headers& extra_headers) {
  std::optional<std::string> token = tokens.cached();
  bool fresh = false;
  if (!token) {
    auto refreshed = tokens.refresh();
    if (!refreshed) return std::unexpected(refreshed.error());
    token = std::move(*refreshed);
    fresh = true;
  }
  while (true) {
    // Built anew each round, because the send consumes it and the token may have changed.
    http::Request request;
    request.method = "GET";
    request.url = url;
    request.headers.emplace_back("Authorization", "Bearer " + *token);
    for (const auto& h : extra_headers) request.headers.push_back(h);
    auto response = client.send(std::move(request));
    if (!response) {
      // A cut error answer still reads as its status; a cut success is an unreadable body.
      if (response.error().kind == http::ErrorKind::TooLarge && response.error().status != 0 &&
          (response.error().status < 200 || response.error().status > 299)) {
        return GetOutcome{HttpAnswer{response.error().status, {}, std::move(response.error().body)}};
      }
      return std::unexpected(CalendarSyncError::offline());
    }
    if (response->status == 401) {
      if (fresh) return std::unexpected(CalendarSyncError::auth());
      auto refreshed = tokens.refresh();
      if (!refreshed) return std::unexpected(refreshed.error());
      token = std::move(*refreshed);
      fresh = true;
      continue;
    }
    if (response->status >= 200 && response->status <= 299) return GetOutcome{std::move(response->body)};
    return GetOutcome{HttpAnswer{response->status, std::move(response->headers), std::move(response->body)}};
  }
}

SyncResult<HttpAnswer> oauth_http_send(const CalendarHttp& client, const OAuthRequest& request) {
  if (!llm::url::parse(request.url)) return std::unexpected(CalendarSyncError::offline());
  http::Request out;
  out.method = request.method;
  out.url = request.url;
  out.headers = request.headers;
  out.body = request.body;
  auto response = client.send(std::move(out));
  if (!response) return std::unexpected(CalendarSyncError::offline());
  // Throttling and server errors count as temporary and carry the delay read from the headers.
  // Other statuses, such as 400, return with their body for the caller to interpret.
  if (response->status == 429 || (response->status >= 500 && response->status <= 599)) {
    return std::unexpected(CalendarSyncError::offline(retry_after_delay(response->headers)));
  }
  return HttpAnswer{response->status, std::move(response->headers), std::move(response->body)};
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that a non-ASCII byte formats as two hex digits and not as a negative number.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
        b == '.' || b == '_') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

// Encodes one segment, not a whole path: "a/b c" becomes "a%2Fb%20c", with a space as %20 where
// the form encoding writes "+". Text already encoded is encoded again, "%20" turning into "%2520".
std::string path_segment_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // The URL standard's path percent-encode set (controls, space, ", #, <, >, ?, `, {, },
    // non-ASCII) with "/" and "%" added.
    const bool escape = b <= 0x20 || b >= 0x7F || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' ||
                        b == '`' || b == '{' || b == '}' || b == '/' || b == '%';
    if (escape) {
      out += fmt::format("%{:02X}", b);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace velto_core::calendar
