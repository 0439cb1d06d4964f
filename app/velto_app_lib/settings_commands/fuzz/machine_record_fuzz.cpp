// The machine record's reader over arbitrary bytes: no input may crash, hang or leak, and a
// record it reads, written again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velto_app_lib/settings_commands/profile_classify.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {

using velto_base::testing::fuzz_fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace st = velto_app_lib::settings_commands;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = st::read_machine_record_text(text);
  if (!record) return 0;
  const auto again = st::read_machine_record_text(st::write_machine_record(*record));
  if (!again || *again != *record) fuzz_fail("a machine record written back reads differently");
  (void)st::adapters_summary(record->facts.adapters);
  (void)st::comparable_machine_facts(record->facts);
  return 0;
}
