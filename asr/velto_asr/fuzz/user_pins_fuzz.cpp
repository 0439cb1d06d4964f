// The pins of the models the user added from a folder, read from the file in their
// configuration folder (which anything on the disk may have changed): no input may crash, hang or
// leak, every pin read is a sound one, and the pins read, written back, read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_asr/user_pins.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velto_base::testing::fuzz_fail;
  namespace models = velto_asr::models;
  const auto pins = models::read_user_pins_text(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& pin : pins) {
    if (!pin.folder.is_absolute() || pin.files.empty()) fuzz_fail("a pin without an absolute folder or files was read");
    for (const auto& f : pin.files) {
      if (f.name.empty() || f.name.find('/') != std::string::npos || f.name == ".." || f.sha256.size() != 64 || f.size == 0) {
        fuzz_fail("a file pin that is not sound was read: " + f.name);
      }
    }
  }
  const std::string text = models::user_pins_text(pins);
  if (models::read_user_pins_text(text) != pins) fuzz_fail("written pins read back differently: " + text);
  return 0;
}
