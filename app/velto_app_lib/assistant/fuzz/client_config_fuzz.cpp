// A client's JSON-with-comments configuration read and edited in place: no input may crash or
// hang; reading and editing agree on what they refuse; an edit reads back as the wanted entry
// (or as none when taken out), and a second edit changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto_app_lib/assistant/client_config.hpp"

using velto_app_lib::assistant::edit_mcp_servers;
using velto_app_lib::assistant::read_jsonc_config;
using velto_app_lib::assistant::ServerEntry;

namespace {

int check(std::string_view text, const ServerEntry& wanted) {
  const auto read = read_jsonc_config(text, "c.json");
  const auto put = edit_mcp_servers(text, "c.json", wanted);
  const auto taken = edit_mcp_servers(text, "c.json", std::nullopt);
  if (read.has_value() != put.has_value() || read.has_value() != taken.has_value()) std::abort();
  if (!read) return 0;
  if (*put) {
    const auto back = read_jsonc_config(**put, "c.json");
    if (!back || back->entry != wanted) std::abort();
    auto again = edit_mcp_servers(**put, "c.json", wanted);
    if (!again || *again) std::abort();
  } else if (read->entry != wanted) {
    std::abort();
  }
  if (*taken) {
    const auto back = read_jsonc_config(**taken, "c.json");
    if (!back || back->entry) std::abort();
  } else if (read->entry) {
    std::abort();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // An entry as a login session has it, and one that hands the relay its runtime folder.
  static const ServerEntry plain{"/opt/velto/velto-mcp", {"--mcp"}, {}};
  static const ServerEntry told{"/opt/velto/velto-mcp", {}, {{"XDG_RUNTIME_DIR", "/tmp/run \"7\""}}};
  check(text, plain);
  return check(text, told);
}
