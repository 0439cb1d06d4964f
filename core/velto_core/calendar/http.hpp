#pragma once
// The one HTTP client of all calendar traffic and the authorized request both providers use.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velto_base/http/client.hpp"
#include "velto_core/calendar/provider.hpp"

namespace velto_core::calendar {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  long status = 0;
  Headers headers;
  std::string body;
};

// 15 seconds per request from send to the body's end; redirects come back unfollowed; plain
// http only to this machine, so a bearer token or a client secret never crosses a network
// in the clear.
class CalendarHttp {
 public:
  CalendarHttp();
  [[nodiscard]] std::expected<velto_base::http::Response, velto_base::http::Error> send(
      velto_base::http::Request request) const;

 private:
  std::shared_ptr<velto_base::http::Session> session_;
};

[[nodiscard]] std::expected<std::shared_ptr<CalendarHttp>, std::string> calendar_http_client();

// A provider client's access token: a copy of the one it holds, and a refresh that stores and
// returns a new one.
struct TokenOps {
  std::function<std::optional<std::string>()> cached;
  std::function<SyncResult<std::string>()> refresh;
};

// The body of a 2xx answer, or any other answer for the provider to classify.
using GetOutcome = std::variant<std::string, HttpAnswer>;

// GET with "Bearer <token>"; a 401 to a cached token refreshes once and sends again.
[[nodiscard]] SyncResult<GetOutcome> authorized_get(const CalendarHttp& http, const std::string& url,
                                                    const TokenOps& tokens, const Headers& extra_headers);

// A token request of the OAuth client: 429 and 5xx are Offline with their delay, every other
// answer goes back whole.
struct OAuthRequest {
  std::string method = "POST";
  std::string url;
  Headers headers;
  std::string body;
};
[[nodiscard]] SyncResult<HttpAnswer> oauth_http_send(const CalendarHttp& http, const OAuthRequest& request);

// application/x-www-form-urlencoded: letters, digits and *-._ kept, space as +, else %XX.
std::string form_urlencode(std::string_view text);
// One path segment: everything outside the unreserved set and a few sub-delimiters escaped,
// "/" and "%" included, so an identifier never adds segments.
std::string path_segment_encode(std::string_view text);

}  // namespace velto_core::calendar
