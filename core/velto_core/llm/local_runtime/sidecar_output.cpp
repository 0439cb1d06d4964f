#include "velto_core/llm/local_runtime/sidecar_output.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_base/thread/mutex.hpp"

namespace velto_core::llm::local_runtime {
namespace {

constexpr std::string_view kSidecarTarget = "velto_core::llm::sidecar";

std::string errno_text(int e) { return std::system_category().message(e); }

// A line in debug form: quoted, with control characters escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

void OutputRing::push(std::string line) {
  velto_base::thread::LockGuard lock(mutex_);
  if (lines_.size() >= kLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> OutputRing::lines() const {
  velto_base::thread::LockGuard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

void PortChannel::send(std::uint16_t port) {
  {
    velto_base::thread::LockGuard lock(mutex_);
    if (!port_) port_ = port;
  }
  cv_.notify_all();
}

void PortChannel::sender_done() {
  {
    velto_base::thread::LockGuard lock(mutex_);
    --senders_;
  }
  cv_.notify_all();
}

PortChannel::Received PortChannel::receive_for(std::chrono::milliseconds wait) {
  velto_base::thread::UniqueLock lock(mutex_);
  cv_.wait_for(lock.native(), wait, [&]() VELTO_REQUIRES(mutex_) { return port_.has_value() || senders_ <= 0; });
  if (port_) return {port_, false};
  return {std::nullopt, senders_ <= 0};
}

std::optional<std::uint16_t> parse_listening_port(std::string_view line) {
  constexpr std::string_view kPhrase = "listening on ";
  const auto at = line.find(kPhrase);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kPhrase.size());
  rest = rest.substr(0, rest.find(kPhrase));
  std::size_t b = 0;
  while (b < rest.size() && std::isspace(static_cast<unsigned char>(rest[b]))) ++b;
  std::size_t e = b;
  while (e < rest.size() && !std::isspace(static_cast<unsigned char>(rest[e]))) ++e;
  std::string_view token = rest.substr(b, e - b);
  if (token.empty()) return std::nullopt;
  if (const auto colon = token.rfind(':'); colon != std::string_view::npos) token = token.substr(colon + 1);
  std::size_t digits = 0;
  while (digits < token.size() && token[digits] >= '0' && token[digits] <= '9') ++digits;
  if (digits == 0 || digits > 5) return std::nullopt;
  unsigned value = 0;
  std::from_chars(token.data(), token.data() + digits, value);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void sidecar_output_reader(velto_platform::child_process::UniqueFd pipe, std::shared_ptr<PortChannel> ports,
                           std::shared_ptr<SharedFigures> figures, std::shared_ptr<OutputRing> ring) {
  bool port_found = false;
  std::string pending;
  char buffer[8192];
  bool done = false;
  while (!done) {
    const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done = true;
      if (pending.empty()) break;
    } else {
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    while (true) {
      const auto nl = pending.find('\n', start);
      if (nl == std::string::npos && !done) break;
      std::string line = pending.substr(start, (nl == std::string::npos ? pending.size() : nl) - start);
      start = nl == std::string::npos ? pending.size() : nl + 1;
      if (line.ends_with('\r')) line.pop_back();
      if (!velto_base::text::is_valid_utf8(line)) {
        done = true;
        pending.clear();
        start = 0;
        break;
      }
      if (!port_found) {
        if (auto port = parse_listening_port(line)) {
          port_found = true;
          ports->send(*port);
        }
      }
      if (line.find("load_tensors") != std::string::npos || line.find("common_param") != std::string::npos) {
        velto_base::thread::LockGuard lock(figures->mutex);
        note_sidecar_log_line(figures->figures, line);
      }
      velto_base::logging::trace(kSidecarTarget, line);
      ring->push(std::move(line));
      if (nl == std::string::npos) break;
    }
    pending.erase(0, start);
  }
  pipe = velto_platform::child_process::UniqueFd();
  ports->sender_done();
}

std::expected<std::uint16_t, std::string> sidecar_health_check(std::uint16_t port) {
  velto_platform::child_process::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return std::unexpected(fmt::format("could not open a socket: {}", errno_text(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(fmt::format("could not connect to port {}: {}", port, errno_text(errno)));
    pollfd p{sock.get(), POLLOUT, 0};
    const int r = ::poll(&p, 1, 5000);
    if (r == 0) return std::unexpected(fmt::format("connecting to port {} timed out", port));
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (r < 0 || err != 0) return std::unexpected(fmt::format("could not connect to port {}: {}", port, errno_text(err ? err : errno)));
  }
  timeval tv{5, 0};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const int fl = ::fcntl(sock.get(), F_GETFL);
  ::fcntl(sock.get(), F_SETFL, fl & ~O_NONBLOCK);
  constexpr std::string_view kRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < kRequest.size()) {
    const ssize_t n = ::send(sock.get(), kRequest.data() + sent, kRequest.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("could not send to port {}: {}", port, errno_text(errno)));
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string line;
  char buffer[8192];
  while (line.find('\n') == std::string::npos) {
    const ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(fmt::format("reading from port {} timed out", port));
      return std::unexpected(fmt::format("could not read from port {}: {}", port, errno_text(errno)));
    }
    if (n == 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  if (const auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl + 1);
  if (!velto_base::text::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  ::shutdown(sock.get(), SHUT_RDWR);
  std::vector<std::string_view> tokens;
  std::string_view rest = line;
  while (!rest.empty()) {
    std::size_t b = 0;
    while (b < rest.size() && std::isspace(static_cast<unsigned char>(rest[b]))) ++b;
    std::size_t e = b;
    while (e < rest.size() && !std::isspace(static_cast<unsigned char>(rest[e]))) ++e;
    if (e > b) tokens.push_back(rest.substr(b, e - b));
    rest = rest.substr(e);
  }
  unsigned status = 0;
  if (tokens.size() >= 2 && tokens[0].starts_with("HTTP/")) {
    auto [p, ec] = std::from_chars(tokens[1].data(), tokens[1].data() + tokens[1].size(), status);
    if (ec == std::errc() && p == tokens[1].data() + tokens[1].size() && status <= 65535) {
      return static_cast<std::uint16_t>(status);
    }
  }
  return std::unexpected("unparseable HTTP status line: " + debug_quoted(line));
}

}  // namespace velto_core::llm::local_runtime
