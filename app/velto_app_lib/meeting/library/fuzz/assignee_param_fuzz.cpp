// The action-item assignee the page sends, over arbitrary bytes: no input may crash, hang or
// leak; whatever is accepted, written back, reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_app_lib/meeting/library/meeting_library.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {

namespace json = velto_base::json;
using Param = velto_app_lib::meeting::library::ActionItemAssigneeParam;

using velto_base::testing::fuzz_fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto first = json::read<Param>(*value);
  if (!first) return 0;
  auto written = json::to_text(*first);
  if (!written) fuzz_fail("the writer refused an accepted assignee: " + written.error());
  auto again = json::from_text<Param>(*written);
  if (!again) fuzz_fail("its own output does not read back: " + again.error().message + "\n" + *written);
  if (again->kind != first->kind || again->value != first->value) fuzz_fail("reading back changed the assignee: " + *written);
  return 0;
}
