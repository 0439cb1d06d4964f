// Release notes over arbitrary bytes, through both readers: no input may crash, hang or leak;
// notes the strict reader accepts, the lenient one reads the same; the fix lines stay at most
// six and distinct, and the notes' JSON for the interface is JSON.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_app_lib/updater/release_notes.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {
using velto_base::testing::fuzz_fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velto_app_lib::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = parse_manifest_strict(text);
  auto lenient = parse_release_notes(text);
  (void)validate_whats_new(text);
  if (strict && parse_dotted_version(strict->version) && !(lenient && *lenient == *strict)) {
    fuzz_fail("strict notes the lenient reader does not read the same");
  }
  if (!lenient) return 0;
  const SemanticVersion up_to{2, 10, 4, {}, {}};
  const auto fixes = fixes_between(*lenient, std::nullopt, up_to);
  if (fixes.size() > 6) fuzz_fail("more than six fix lines");
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    if (std::count(fixes.begin(), fixes.end(), fixes[i]) != 1) fuzz_fail("a fix line twice");
  }
  auto written = velto_base::json::to_text(*lenient);
  if (written && !velto_base::json::parse(*written)) fuzz_fail("the notes' JSON does not parse: " + *written);
  const auto view = velto_base::json::to_text(release_notes_view(lenient, std::nullopt, up_to)).value_or("unwritable");
  if (!velto_base::json::parse(view)) fuzz_fail("the view's JSON does not parse: " + view);
  return 0;
}
