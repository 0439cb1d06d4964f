/*
 * Follows a starting server through its output pipes and asks it for its health over loopback. A
 * reader thread per pipe cuts the bytes into lines, sends the first port it finds to the shared
 * PortChannel, feeds load figures, and keeps recent lines in the ring. Whoever waits on the
 * channel wakes on a port or once all readers have ended. The health check is independent of the
 * readers and works on a non-blocking socket with one deadline for all its steps.
 */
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
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::local_runtime {
namespace {

constexpr std::string_view kSidecarTarget = "velto_core::llm::sidecar";

std::string errno_text(int e) { return std::system_category().message(e); }

// A line in debug form: quoted, with control characters escaped.
std::string debug_quoted(std::string_view s) {
  // Bytes from 0x20 up pass unchanged, so valid UTF-8 text stays readable.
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
  velto_base::sync::LockGuard lock(mutex_);
  // With 40 lines held, the oldest goes before the new one is added, so the ring never exceeds
  // kLines.
  if (lines_.size() >= kLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> OutputRing::lines() const {
  velto_base::sync::LockGuard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

void PortChannel::send(std::uint16_t port) {
  {
    velto_base::sync::LockGuard lock(mutex_);
    // A later port is ignored, so every receiver sees the same one.
    if (!port_) port_ = port;
  }
  cv_.notify_all();
}

void PortChannel::sender_done() {
  {
    velto_base::sync::LockGuard lock(mutex_);
    // Each reader must call this exactly once, and the constructor's count must equal the number
    // of readers; otherwise a waiter learns of the end too early or only by timeout.
    --senders_;
  }
  cv_.notify_all();
}

PortChannel::Received PortChannel::receive_for(std::chrono::milliseconds wait) {
  velto_base::sync::UniqueLock lock(mutex_);
  cv_.wait_for(lock.native(), wait, [&]() VELTO_REQUIRES(mutex_) { return port_.has_value() || senders_ <= 0; });
  // The port is checked first, so one that was found is still delivered after all readers have
  // ended.
  if (port_) return {port_, false};
  return {std::nullopt, senders_ <= 0};
}

std::optional<std::uint16_t> parse_listening_port(std::string_view line) {
  constexpr std::string_view kPhrase = "listening on ";
  const auto at = line.find(kPhrase);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kPhrase.size());
  // If the phrase occurs twice in a line, only the text between the two is examined.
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
  // At most five digits keeps the value within unsigned; 70000 gets past this and is refused by
  // the range check below.
  if (digits == 0 || digits > 5) return std::nullopt;
  unsigned value = 0;
  std::from_chars(token.data(), token.data() + digits, value);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void sidecar_output_reader(velto_platform::child_process::UniqueFd pipe, std::shared_ptr<PortChannel> ports,
                           std::shared_ptr<SharedFigures> figures, std::shared_ptr<OutputRing> ring) {
  // Belongs to this reader alone: after its first port it stops searching, while the channel
  // settles which reader's port counts.
  bool port_found = false;
  auto take_one = [&](std::string_view raw) {
    // A stray byte must not end the reading: the server would die of SIGPIPE at its next line.
    std::string line = velto_base::text::is_valid_utf8(raw) ? std::string(raw) : velto_base::text::utf8_lossy(raw);
    if (!port_found) {
      if (auto port = parse_listening_port(line)) {
        port_found = true;
        ports->send(*port);
      }
    }
    // A cheap filter, so the shared lock is taken only for lines with one of these markers.
    if (line.find("load_tensors") != std::string::npos || line.find("common_param") != std::string::npos) {
      velto_base::sync::LockGuard lock(figures->mutex);
      note_sidecar_log_line(figures->figures, line);
    }
    velto_base::logging::trace(kSidecarTarget, line);
    // Last, because the line is moved away here.
    ring->push(std::move(line));
  };
  auto take = [&](std::string_view raw) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    // A line of 150000 bytes becomes pieces of 65536, 65536 and 18928; one of exactly 65536 stays
    // whole.
    for (; raw.size() > kMaxOutputLine; raw.remove_prefix(kMaxOutputLine)) take_one(raw.substr(0, kMaxOutputLine));
    take_one(raw);
  };
  std::string pending;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the pipe, and a read error ends the loop in the same way.
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
      take(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
    }
    // Erased only after the loop, because the views handed to take point into this buffer. The
    // unfinished last line stays for the next read.
    pending.erase(0, start);
    // A line without an end is cut rather than held without bound.
    if (pending.size() >= kMaxOutputLine) {
      // One cut is enough: fewer than 65536 bytes were held before a read of at most 8192, so at
      // most 8191 remain.
      take(std::string_view(pending).substr(0, kMaxOutputLine));
      pending.erase(0, kMaxOutputLine);
    }
  }
  // The last output may lack a newline, for instance when the server dies in the middle of a line.
  if (!pending.empty()) take(pending);
  pipe = velto_platform::child_process::UniqueFd();
  // Comes after the last line was taken, so a port in it is sent before the channel can close.
  ports->sender_done();
}

// Any status that parses is returned, 503 as well as 200; the caller decides what counts as
// healthy.
std::expected<std::uint16_t, std::string> sidecar_health_check(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  velto_platform::child_process::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return std::unexpected(fmt::format("could not open a socket: {}", errno_text(errno)));
  // Every wait ends by the deadline, however slowly the peer trickles its bytes.
  auto ready = [&](short events) -> int {
    while (true) {
      // Rounded up, so a remaining 0.4 ms waits 1 ms instead of counting as already expired. The
      // time left is computed anew after each interruption.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      pollfd p{sock.get(), events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT32_MAX)));
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A non-blocking connect normally reports EINPROGRESS; the outcome is known once the socket
    // becomes writable.
    if (errno != EINPROGRESS) return std::unexpected(fmt::format("could not connect to port {}: {}", port, errno_text(errno)));
    const int r = ready(POLLOUT);
    if (r == 0) return std::unexpected(fmt::format("connecting to port {} timed out", port));
    // Writable does not mean connected: a refused connection also wakes the poll, and SO_ERROR
    // tells the two apart.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (r < 0 || err != 0) return std::unexpected(fmt::format("could not connect to port {}: {}", port, errno_text(err ? err : errno)));
  }
  constexpr std::string_view kRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < kRequest.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE that could end
    // this process.
    const ssize_t n = ::send(sock.get(), kRequest.data() + sent, kRequest.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (ready(POLLOUT) <= 0) return std::unexpected(fmt::format("sending to port {} timed out", port));
        continue;
      }
      return std::unexpected(fmt::format("could not send to port {}: {}", port, errno_text(errno)));
    }
    sent += static_cast<std::size_t>(n);
  }
  // Only the status line matters; a peer that never ends its first line is cut off.
  std::string line;
  char buffer[8192];
  while (line.find('\n') == std::string::npos && line.size() < kMaxStatusLine) {
    // Asks for no more than the room left, so the line never grows past kMaxStatusLine.
    const ssize_t n = ::recv(sock.get(), buffer, std::min(sizeof buffer, kMaxStatusLine - line.size()), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (ready(POLLIN) <= 0) return std::unexpected(fmt::format("reading from port {} timed out", port));
        continue;
      }
      return std::unexpected(fmt::format("could not read from port {}: {}", port, errno_text(errno)));
    }
    // The peer closed early; what has arrived is still parsed below.
    if (n == 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  // Drops headers or body that came in the same read, so their bytes cannot fail the UTF-8 check.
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
  // "HTTP/1.1 200 OK" splits into three tokens and the second is the status; the reason text is
  // not needed.
  if (tokens.size() >= 2 && tokens[0].starts_with("HTTP/")) {
    auto [p, ec] = std::from_chars(tokens[1].data(), tokens[1].data() + tokens[1].size(), status);
    // The number must fill its token: for "200x" parsing stops before the end and the line is
    // refused.
    if (ec == std::errc() && p == tokens[1].data() + tokens[1].size() && status <= 65535) {
      return static_cast<std::uint16_t>(status);
    }
  }
  // An empty answer also ends here, shown as a pair of quotes.
  return std::unexpected("unparseable HTTP status line: " + debug_quoted(line));
}

}  // namespace velto_core::llm::local_runtime
