#pragma once
// The project's one HTTP client: blocking requests over libcurl, with the body either kept
// in memory or streamed to a sink. Callers run it on their own or a blocking worker thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto_base::http {

struct Request {
  std::string method = "GET";  // "GET", "HEAD", "POST", "PUT", "DELETE", ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool follow_redirects = true;
  std::chrono::milliseconds connect_timeout{15000};
  // Whole-transfer limit; zero means none (large downloads rely on the stall limit instead).
  std::chrono::milliseconds timeout{0};
  // The transfer fails when fewer than one byte a second arrived for this long; zero turns it off.
  std::chrono::seconds stall_timeout{60};
};

struct Response {
  long status = 0;
  // Headers of the final response (after redirects), names in lower case, in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string effective_url;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct Error {
  // libcurl's explanation, or the sink's refusal.
  std::string message;
};

// Called with the response's status and each piece of its body as it arrives (bodies of
// redirects that are followed never arrive); returning false aborts the transfer.
using BodySink = std::function<bool(long status, std::string_view chunk)>;

// Sends the request; HTTP error statuses are responses, not errors.
std::expected<Response, Error> send(const Request& request);
// The same, with the body handed to `sink` instead of kept in the response.
std::expected<Response, Error> send(const Request& request, const BodySink& sink);

}  // namespace velto_base::http
