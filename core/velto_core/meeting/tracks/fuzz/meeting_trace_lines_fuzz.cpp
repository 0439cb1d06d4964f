// The meeting trace line reader over arbitrary bytes: no input may crash, hang or leak; every
// line it accepts is an object, and its compact form reads back as one line again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "velto_base/json/value.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_core/meeting/tracks/trace_file.hpp"

namespace {

std::string compact(const velto_base::json::Value& v) {
  velto_base::json::Writer w(velto_base::json::Style::Compact);
  velto_base::json::write_parsed(w, v);
  auto text = std::move(w).finish();
  if (!text) std::abort();  // a parsed value holds nothing a writer refuses
  return *text;
}

}  // namespace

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
    // Written again as a trace writes it, the line is one line that reads back the same.
    const std::string text = compact(line);
    if (text.find('\n') != std::string::npos) std::abort();
    auto again = parse_trace_lines(text + "\n");
    if (!again || again->torn_tail || again->lines.size() != 1 || compact(again->lines[0]) != text) std::abort();
  }
  if (!read->torn_tail && !bytes.empty() && bytes.back() != '\n') std::abort();
  return 0;
}
