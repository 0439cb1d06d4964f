// The local model server runtime's manifest over arbitrary text: reading never crashes, hangs
// or leaks, and no entry runs over its line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velto_runtime_asset/runtime_asset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = velto_runtime_asset::parse_runtime_manifest(text);
  if (!entries) return 0;
  for (const auto& e : *entries) {
    if (e.path.find('\n') != std::string::npos || e.value.find('\n') != std::string::npos) {
      std::fprintf(stderr, "an entry runs over a line\n");
      std::abort();
    }
  }
  return 0;
}
