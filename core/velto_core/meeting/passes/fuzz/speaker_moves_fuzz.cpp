// The move log reader over arbitrary bytes: no input may crash, hang or leak, and every line it
// accepts writes back to a line that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velto_core/meeting/passes/move_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velto_core::meeting::passes;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = parse_speaker_moves(bytes);
  if (!read) {
    if (read.error().empty()) std::abort();
    return 0;
  }
  std::string again;
  for (const auto& line : read->lines) again += serialize_move_line(line) + "\n";
  auto back = parse_speaker_moves(again);
  if (!back || back->torn_tail || back->lines != read->lines) std::abort();
  return 0;
}
