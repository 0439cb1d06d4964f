// Codex's TOML configuration: no input may crash or hang, and a document that reads is a table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto_app_lib/assistant/toml_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc = velto_app_lib::assistant::read_toml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (doc && !doc->is_object()) std::abort();
  return 0;
}
