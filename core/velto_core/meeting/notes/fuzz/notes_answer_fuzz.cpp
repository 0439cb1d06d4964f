// The notes answer readers over arbitrary model output: reading never crashes, hangs or leaks,
// a refusal carries a message, and an answer that reads writes out and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_core/meeting/notes/answers.hpp"

namespace {

using namespace velto_core::meeting::notes;

using velto_base::testing::fuzz_fail;

template <class T, class Read>
void check(std::string_view text, Read read) {
  auto answer = read(text);
  if (!answer) {
    if (answer.error().message.empty()) fuzz_fail("a refusal without a message", text);
    return;
  }
  auto written = velto_base::json::to_text(*answer);
  if (!written) fuzz_fail("an answer that reads does not write", text);
  auto again = read(*written);
  if (!again || !(*again == *answer)) fuzz_fail("an answer does not read back", *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<ChunkNotes>(text, read_chunk_notes);
  check<SummaryAnswer>(text, read_summary);
  check<ActionsAnswer>(text, read_actions);
  return 0;
}
