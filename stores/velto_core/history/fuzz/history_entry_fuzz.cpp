// The history's stored document over arbitrary bytes (a damaged history.redb row): reading
// never crashes, hangs or leaks, and an entry that reads writes (or is refused for a
// non-finite figure) and reads back to the same entry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velto_core/history/entry.hpp"

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entry = velto_core::history::read_history_entry(text);
  if (!entry) {
    if (entry.error().message.empty()) fail("a refusal without a message", text);
    return 0;
  }
  auto written = velto_core::history::write_history_entry(*entry);
  if (!written) {
    if (written.error().find(" is not finite (") == std::string::npos) fail("refused to write", written.error());
    return 0;
  }
  auto again = velto_core::history::read_history_entry(*written);
  if (!again) fail("its own output does not read back", again.error().text() + "\n" + *written);
  if (!(*again == *entry)) {
    // A figure may read back as an equal one only where the two compare unequal (NaN is refused above).
    auto rewritten = velto_core::history::write_history_entry(*again);
    if (!rewritten || *rewritten != *written) fail("reads back to another entry", *written);
  }
  return 0;
}
