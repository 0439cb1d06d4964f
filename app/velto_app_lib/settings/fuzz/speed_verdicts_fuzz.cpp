// The speed verdict file's reader over arbitrary bytes: no input may crash, hang or leak, at
// most eight verdicts come back, and what it reads, written again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velto_app_lib/settings/speed_verdicts.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {

using velto_base::testing::fuzz_fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace st = velto_app_lib::settings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = st::read_speed_verdicts(text);
  if (entries.size() > st::kMaxStoredVerdicts) fuzz_fail("more than eight verdicts were kept");
  if (entries.empty()) return 0;
  const auto again = st::read_speed_verdicts(st::speed_verdicts_text(entries));
  if (again != entries) fuzz_fail("verdicts written back read differently");
  return 0;
}
