/*
 * Runs one blocking libcurl transfer per call and turns its outcome into a Response or an Error.
 * Both send overloads go to perform, which checks the deadline, sets up a new easy handle and lets
 * on_header and on_body fill the Response through a Transfer while curl_easy_perform runs. Those
 * callbacks stop libcurl through their return value alone, so they leave the reason in Transfer's
 * flags, and perform reads the flags before it sorts failures by libcurl's code. A Session adds a
 * libcurl share with its own locks, through which separate calls use the same connections, DNS
 * answers and TLS sessions.
 */
#include "velto_base/http/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "velto_base/text/utf8.hpp"

namespace velto_base::http {

struct Session::Impl {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by libcurl's own enum value, so work on DNS
  // answers does not wait for work on connections.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The access kind is ignored: shared and single access both take the mutex exclusively.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Header names and values: spaces and tabs around them, the line's CR LF after them.
std::string_view trim(std::string_view s) { return text::trim_ascii(s, " \t\r\n"); }

// What the callbacks of one transfer share. The pointers own nothing and refer to objects that
// live in perform or its caller until the transfer ends; a null sink means the body is kept in the
// response.
struct Transfer {
  CURL* handle;
  Response* response;
  const BodySink* sink;
  const Request* request;
  bool sink_refused = false;
  bool too_large = false;
  bool body_started = false;
  std::uint64_t body_bytes = 0;
};

bool is_redirect(long status) { return status >= 300 && status < 400; }

// The host as libcurl will connect to it, in lower case: IPv4 numbers normalised to dotted
// form, IPv6 in brackets. Empty when the URL does not parse.
std::string url_host(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return {};
  std::string out = lower(host);
  // The string from curl_url_get belongs to the caller and has to go back through curl_free, after
  // it was copied.
  curl_free(host);
  return out;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  // "localhost." with the root dot names the same host as "localhost".
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  std::string text(host);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    text = std::string(host.substr(1, host.size() - 2));
    text = text.substr(0, text.find('%'));  // a zone index names an interface, not an address
    in6_addr a6{};
    if (::inet_pton(AF_INET6, text.c_str(), &a6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    // In a mapped address the IPv4 part is the last four bytes, so byte 12 is its first number:
    // ::ffff:7f00:2 has 0x7f there, which is 127.
    return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
  }
  in_addr a4{};
  return ::inet_pton(AF_INET, text.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

namespace {

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  auto& headers = t->response->headers;
  const std::size_t before = headers.size();
  add_header_line(headers, std::string_view(data, n));
  // No growth means a status line or a line without a colon, so there is no new header at the back
  // to look at.
  if (headers.size() <= before) return n;
  const auto& [name, value] = headers.back();
  const std::uint64_t cap = t->request->max_body_bytes;
  if (cap > 0 && name == "content-length") {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    // A redirect that is followed brings no body of its own.
    if (!(t->request->follow_redirects && is_redirect(status))) {
      char* end = nullptr;
      const unsigned long long announced = std::strtoull(value.c_str(), &end, 10);
      // A value without leading digits is ignored here; on_body still counts what really arrives.
      if (end != value.c_str() && announced > cap) {
        t->too_large = true;
        // Any count other than n makes libcurl end the transfer, here before the body is received.
        return 0;
      }
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->body_bytes += n;
  // This check comes before the sink is called, so a sink never sees the piece that crosses the
  // cap, and on_body_start is not called if that is the first piece.
  if (t->request->max_body_bytes > 0 && t->body_bytes > t->request->max_body_bytes) {
    t->too_large = true;
    // What fits under the cap stays for the caller's error.
    if (!t->sink) {
      // With a cap of 4096 and pieces of 1000 bytes, four pieces are stored; the fifth brings the
      // count to 5000, room is 96, and 96 bytes of it are added. The inner min keeps the unsigned
      // subtraction from wrapping.
      const std::uint64_t room = t->request->max_body_bytes - std::min<std::uint64_t>(t->response->body.size(), t->request->max_body_bytes);
      t->response->body.append(data, static_cast<std::size_t>(std::min<std::uint64_t>(room, n)));
    }
    return 0;
  }
  if (t->sink) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!t->body_started) {
      t->body_started = true;
      if (t->request->on_body_start) t->request->on_body_start(status, *t->response);
    }
    if (!(*t->sink)(status, std::string_view(data, n))) {
      t->sink_refused = true;
      return 0;  // makes libcurl abort with a write error
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

// Installed only when the request has an abort function, so the call needs no check. A nonzero
// result makes libcurl return CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* request = static_cast<const Request*>(user);
  return request->abort() ? 1 : 0;
}

void global_init() {
  // Requests and sessions may start on several threads at once; the flag lets one of them
  // initialise libcurl while the others wait.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

[[nodiscard]] std::expected<Response, Error> perform(const Request& request, const BodySink* sink) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(Error{"could not start an HTTP transfer"});
  CURL* h = curl.get();

  // The deadline, when it comes before the transfer's own limit, becomes that limit.
  std::chrono::milliseconds whole_limit = request.timeout;
  if (request.deadline) {
    // Rounding up keeps a remainder such as 0.4 ms at 1 ms. Rounded down it would be 0, and the
    // call would fail with time still left.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*request.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(Error{"the call's deadline had passed before it was sent", ErrorKind::Timeout});
    // A zero timeout means no limit, so it must not win as the smaller number.
    if (whole_limit.count() == 0 || left < whole_limit) whole_limit = left;
  }

  Response response;
  Transfer transfer{h, &response, sink, &request};
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl from using signals for its timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A secure request never follows a redirect down to plain HTTP.
  const bool secure = request.url.starts_with("https://");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // What goes to this machine never goes through a proxy: keys and dictated text would reach
  // whoever runs the proxy. Other hosts follow the user's proxy settings.
  if (is_loopback_host(url_host(request.url))) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(whole_limit.count()));
  if (request.abort) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request);
  }
  if (request.session) curl_easy_setopt(h, CURLOPT_SHARE, request.session->impl().share);
  if (request.stall_timeout.count() > 0) {
    // Below 1 byte a second for the whole stall time, libcurl gives up with its timeout code,
    // which becomes ErrorKind::Timeout.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  if (request.method == "HEAD") {
    // Without this libcurl would wait for the body that the headers of a HEAD answer announce.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    // Changes only the method word; whether a body is sent is decided by the options below.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // An empty POST or PUT also gets here, so it goes out with an explicit length of zero. libcurl
  // does not copy the bytes: request.body must stay unchanged until the transfer ends. The
  // explicit size lets the body contain zero bytes.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // libcurl keeps only a pointer to the list, so the guard holds it until after the transfer.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // A callback's refusal reaches this point as a plain write error; only the flags tell a sink's
    // stop from a crossed cap.
    if (transfer.sink_refused) return std::unexpected(Error{"the transfer was stopped by its receiver"});
    if (transfer.too_large) {
      Error e{fmt::format("the response body is larger than {} bytes", request.max_body_bytes), ErrorKind::TooLarge};
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &e.status);
      e.body = std::move(response.body);
      return std::unexpected(std::move(e));
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(Error{"the transfer was cancelled", ErrorKind::Aborted});
    // The buffer starts out empty, and the general text for the code is used when libcurl wrote no
    // details.
    std::string message = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
    return std::unexpected(
        Error{std::move(message), rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::Timeout : ErrorKind::Transport});
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    // The pointer belongs to the handle and ends with it, so the text is copied.
    response.effective_url = effective;
  }
  return response;
}

}  // namespace

Session::Session() : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->share = curl_share_init();
  // Without a share there is nothing to set up, and the destructor skips the cleanup.
  if (!impl_->share) return;
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  // The callbacks get the address of Impl, which stays fixed because it is on the heap and a
  // Session cannot be copied.
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// The share must outlive the handles that use it. A request holds its session by shared_ptr, and
// perform cleans up its handle before it returns.
Session::~Session() {
  if (impl_->share) curl_share_cleanup(impl_->share);
}

void add_header_line(std::vector<std::pair<std::string, std::string>>& headers, std::string_view line) {
  // A new status line starts the headers of the next response in a redirect chain.
  if (line.starts_with("HTTP/")) {
    headers.clear();
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
}

std::optional<std::string> Response::header(std::string_view name) const {
  // Stored names are already in lower case, so only the name asked for needs converting.
  const std::string key = lower(name);
  for (const auto& [k, v] : headers) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::expected<Response, Error> send(const Request& request) { return perform(request, nullptr); }

// The pointer to the caller's sink stays valid because perform returns only when the transfer is
// over.
std::expected<Response, Error> send(const Request& request, const BodySink& sink) { return perform(request, &sink); }

}  // namespace velto_base::http
