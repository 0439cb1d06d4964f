// The speaker store's row readers over arbitrary bytes (a damaged speakers.redb): reading never
// crashes, hangs or leaks, a refusal carries a message, and a row that reads writes out and
// reads back to the same row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_core/speaker/store/records.hpp"

namespace {

using namespace velto_core::speaker::store;

using velto_base::testing::fuzz_fail;

template <class Read, class Write>
void speaker_round_trip(std::string_view text, Read read, Write write) {
  auto row = read(text);
  if (!row) {
    if (row.error().message.empty()) fuzz_fail("a refusal without a message", text);
    return;
  }
  const std::string written = write(*row);
  auto again = read(written);
  if (!again) fuzz_fail("its own output does not read back", again.error().text() + "\n" + written);
  if (!(*again == *row)) fuzz_fail("reads back to another row", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  speaker_round_trip(text, deserialize_person, serialize_person);
  speaker_round_trip(text, deserialize_correction_row, serialize_correction_row);
  // Every voiceprint that reads holds finite numbers only, so it must write.
  speaker_round_trip(text, deserialize_voiceprint, [](const Voiceprint& v) {
    auto w = serialize_voiceprint(v);
    if (!w) fuzz_fail("a voiceprint that was read does not write", w.error());
    return *w;
  });
  return 0;
}
