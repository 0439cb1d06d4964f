// The history's stored document over arbitrary bytes (a damaged history.redb row): reading
// never crashes, hangs or leaks, and an entry that reads writes (or is refused for a
// non-finite figure) and reads back to the same entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_core/history/entry.hpp"

namespace {

using velto_base::testing::fuzz_fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entry = velto_core::history::read_history_entry(text);
  if (!entry) {
    if (entry.error().message.empty()) fuzz_fail("a refusal without a message", text);
    return 0;
  }
  auto written = velto_core::history::write_history_entry(*entry);
  if (!written) {
    if (written.error().find(" is not finite (") == std::string::npos) fuzz_fail("refused to write", written.error());
    return 0;
  }
  auto again = velto_core::history::read_history_entry(*written);
  if (!again) fuzz_fail("its own output does not read back", again.error().text() + "\n" + *written);
  if (!(*again == *entry)) {
    // A figure may read back as an equal one only where the two compare unequal (NaN is refused above).
    auto rewritten = velto_core::history::write_history_entry(*again);
    if (!rewritten || *rewritten != *written) fuzz_fail("reads back to another entry", *written);
  }
  return 0;
}
