// The spool manifest reader over arbitrary bytes: no input may crash, hang or leak, and a
// manifest it accepts must write and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "velto_core/meeting/tracks/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velto_core::meeting::tracks;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = manifest_from_text(text);
  if (!read) {
    if (read.error().message.empty()) std::abort();
    return 0;
  }
  auto written = manifest_to_text(*read);
  if (!written) std::abort();
  auto again = manifest_from_text(*written);
  if (!again || !(*again == *read)) {
    std::fprintf(stderr, "the manifest's own text does not read back: %s\n", written->c_str());
    std::abort();
  }
  return 0;
}
