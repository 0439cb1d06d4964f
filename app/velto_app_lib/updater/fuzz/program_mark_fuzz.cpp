// The program folder's mark over arbitrary bytes: no input may crash, hang or leak, and the
// answer is the same each time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto_app_lib/updater/program_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velto_app_lib::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (reads_as_program_mark(text) != reads_as_program_mark(text)) std::abort();
  if (!reads_as_program_mark(program_mark_text())) std::abort();
  return 0;
}
