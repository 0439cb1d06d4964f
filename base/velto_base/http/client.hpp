#pragma once
// The project's one HTTP client: blocking requests over libcurl, with the body either kept
// in memory or streamed to a sink. Callers run it on their own or a blocking worker thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto_base::http {

// Connections, DNS answers and TLS sessions shared by every request that names the session, so
// a caller making many small calls to one host keeps one warm connection. Thread-safe.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct Response;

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
  // An absolute end for the whole call; a deadline already passed fails before anything is
  // sent. It shortens `timeout` when it comes first.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Asked now and then while the transfer runs; true stops it (an Aborted error).
  std::function<bool()> abort;
  // A body (announced or received) above this many bytes stops the transfer with TooLarge;
  // zero means no cap.
  std::uint64_t max_body_bytes = 0;
  // Shared connections; none means a fresh connection for this request alone.
  std::shared_ptr<Session> session;
  // A sink's transfer: called once with the final response's status and headers, just before
  // its first body piece reaches the sink (a progress total needs the announced length).
  std::function<void(long status, const Response& headers_so_far)> on_body_start;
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

// Takes one header line as it arrives: a status line starts the next response of a redirect
// chain (the headers so far are dropped); a line without a colon is skipped; names are made
// lower case, and names and values lose the spaces and line end around them.
void add_header_line(std::vector<std::pair<std::string, std::string>>& headers, std::string_view line);

enum class ErrorKind : std::uint8_t { Transport, Timeout, Aborted, TooLarge };

struct Error {
  // libcurl's explanation, or the sink's refusal.
  std::string message;
  ErrorKind kind = ErrorKind::Transport;
  // TooLarge only: the status of the response whose body was cut (0 before a status line came),
  // and the part of its body that had arrived within the cap (empty for a sink's transfer), so
  // an error answer with a large body still reads as that error.
  long status = 0;
  std::string body;
};

// Called with the response's status and each piece of its body as it arrives (bodies of
// redirects that are followed never arrive); returning false aborts the transfer.
using BodySink = std::function<bool(long status, std::string_view chunk)>;

// Whether a URL host (as libcurl gives it: lower case, IPv6 in brackets) names this machine:
// localhost and its subdomains, 127.0.0.0/8, ::1 and the IPv4-mapped loopback addresses.
// Requests to such a host never use a proxy.
bool is_loopback_host(std::string_view host);

// Sends the request; HTTP error statuses are responses, not errors.
[[nodiscard]] std::expected<Response, Error> send(const Request& request);
// The same, with the body handed to `sink` instead of kept in the response.
[[nodiscard]] std::expected<Response, Error> send(const Request& request, const BodySink& sink);

}  // namespace velto_base::http
