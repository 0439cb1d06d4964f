// The relay's reading of the client's and the application's bytes: lines under a length bound,
// the envelope, the remembered handshake, the initialize version and the id of a cut line, and
// the relay loop fed with them. No input may crash, hang or leak; an answer the relay writes
// itself is always one JSON line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "velto_base/clock/clock.hpp"
#include "velto_base/json/value.hpp"
#include "velto_relay/line_reader.hpp"
#include "velto_relay/relay_loop.hpp"

namespace {

using namespace velto_relay;

struct QuietIo final : RelayIo {
  std::uint8_t script = 0;
  Attempt connect() override { return {(script++ % 3) == 0 ? AttemptResult::Connected : AttemptResult::Unavailable, {}}; }
  // The application's line being handed over passes unchanged; a line the relay writes itself
  // is JSON. A copy, so that no earlier line's bytes are looked at once they are gone.
  std::optional<std::string> passing;
  bool write_stdout(std::string_view line) override {
    if (line != passing.value_or(std::string()) && (line.empty() || line.back() != '\n' || !velto_base::json::parse(line))) std::abort();
    return true;
  }
  bool write_pipe(std::string_view) override { return true; }
  void drop_pipe() override {}
  void shutdown_pipe_write() override {}
  void write_stderr(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  velto_base::clock::ManualClock clock;
  QuietIo io;
  RelayCore core(io, RelaySettings{});
  core.start(clock.monotonic());
  LineReader reader(512);
  // Chunks of varying size, as reads deliver them; the first byte of a chunk picks the side.
  std::size_t at = 0;
  while (at < bytes.size() && core.phase() != RelayCore::Phase::Ended) {
    const std::size_t n = std::min<std::size_t>(1 + static_cast<std::uint8_t>(bytes[at]) % 97, bytes.size() - at);
    const bool from_app = (bytes[at] & 1) != 0;
    reader.feed(bytes.substr(at, n));
    at += n;
    while (auto item = reader.next()) {
      io.passing.reset();
      if (item->kind == LineReader::Item::Kind::TooLong) {
        (void)find_top_level_id(item->text);
        from_app ? core.pipe_ended(clock.monotonic()) : core.client_too_long(item->text, clock.monotonic());
        continue;
      }
      const Envelope env = read_envelope(item->text);
      HandshakeRecord rec;
      remember_handshake(rec, env, item->text);
      if (env.method == "initialize") (void)initialize_answer(read_initialize(item->text));
      if (from_app) io.passing = item->text;
      from_app ? core.pipe_line(item->text, clock.monotonic()) : core.client_line(item->text, clock.monotonic());
      if (core.phase() == RelayCore::Phase::Ended) break;
    }
    clock.advance(std::chrono::milliseconds(static_cast<std::uint8_t>(bytes[at - 1]) * 40));
    core.tick(clock.monotonic());
  }
  return 0;
}
