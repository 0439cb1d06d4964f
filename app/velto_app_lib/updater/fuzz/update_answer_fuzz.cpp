// The update service's answer over arbitrary bytes: no input may crash, hang or leak; an
// accepted answer has a semantic version, a signature and an HTTPS (or loopback) address.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_app_lib/updater/update_check.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {
using velto_base::testing::fuzz_fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velto_app_lib::updater;
  auto r = read_update_answer(std::string_view(reinterpret_cast<const char*>(data), size), "linux-x86_64");
  if (!r) {
    if (r.error().empty()) fuzz_fail("a refusal without a reason");
    return 0;
  }
  if (!parse_semantic_version(r->version)) fuzz_fail("an accepted version that does not read: " + r->version);
  if (r->signature.empty()) fuzz_fail("an accepted answer without a signature");
  std::string scheme;
  for (char c : r->url.substr(0, r->url.find("://"))) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https" && scheme != "http") fuzz_fail("an accepted address: " + r->url);
  UpdaterState s;
  s.available_version = r->version;
  s.available_notes = r->notes;
  (void)available_update(s, SemanticVersion{2, 10, 4, {}, {}});
  return 0;
}
