// The strict JSON parser over arbitrary bytes: no input may crash, hang, leak or run past its
// buffer; what it accepts is JSON to nlohmann-json too, and goes to a tree, to text and back
// to the same tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_base/json/tree.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {

namespace json = velto_base::json;

using velto_base::testing::fuzz_fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::parse(text);
  if (!doc) {
    if (doc.error().message.empty()) fuzz_fail("a refusal without a message", text);
    return 0;
  }
  if (!nlohmann::json::accept(text)) fuzz_fail("accepted what is not JSON", text);
  const nlohmann::json tree = json::to_tree(*doc);
  if (json::to_tree(json::from_tree(tree)) != tree) fuzz_fail("the tree does not survive a document", text);
  std::string dumped;
  try {
    dumped = tree.dump();
  } catch (const nlohmann::json::exception& e) {
    fuzz_fail("the tree cannot be written", e.what());
  }
  auto again = json::parse(dumped);
  if (!again) fuzz_fail("written text does not parse", dumped + "\n" + again.error().text());
  if (json::to_tree(*again) != tree) fuzz_fail("written text reads back otherwise", dumped);
  return 0;
}
