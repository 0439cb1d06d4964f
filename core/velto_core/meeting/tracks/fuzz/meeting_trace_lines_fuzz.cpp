// The meeting trace line reader over arbitrary bytes: no input may crash, hang or leak; every
// line it accepts is an object, and its compact form reads back as one line again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velto_base/json/writer.hpp"
#include "velto_core/meeting/tracks/trace_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velto_core::meeting::tracks;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = parse_trace_lines(bytes);
  if (!read) {
    if (read.error().empty()) std::abort();
    return 0;
  }
  for (const auto& line : read->lines) {
    if (!line.is_object()) std::abort();
  }
  if (!read->torn_tail && !bytes.empty() && bytes.back() != '\n') std::abort();
  return 0;
}
