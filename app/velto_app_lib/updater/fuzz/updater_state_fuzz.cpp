// The updater's state file over arbitrary bytes: no input may crash, hang or leak; what it
// reads, written back, is one line that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_app_lib/updater/updater_state.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {
using velto_base::testing::fuzz_fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velto_app_lib::updater;
  const auto state = updater_state_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = updater_state_text(state);
  if (text.find('\n') != std::string::npos) fuzz_fail("the file is not one line: " + text);
  if (!text.starts_with("{\"last_check_unix_secs\":")) fuzz_fail("the file does not start with its first key: " + text);
  if (!(updater_state_from_text(text) == state)) fuzz_fail("its own output does not read back: " + text);
  return 0;
}
