// The in-app server's reading of a connection's lines: the JSON-RPC frame, the manners and the
// tools' argument records. No input may crash, hang or leak, and every answer is one JSON line
// with the request's id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "velto_app_lib/assistant/mcp_server.hpp"
#include "velto_base/json/value.hpp"

namespace {

using namespace velto_app_lib::assistant;

// Settings on and no store: a call whose arguments read runs as far as opening the store.
struct StorelessHost final : AssistantHost {
  bool access_enabled() override { return true; }
  bool transcripts_shared() override { return true; }
  std::expected<velto_core::meeting::store::MeetingStoreHandle, std::string> meeting_store() override {
    return std::unexpected(std::string("no store"));
  }
  std::string user_name() override { return "Me"; }
  void record_tool_call(const AssistantToolCall&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto host = std::make_shared<StorelessHost>();
  AssistantServer server(ToolContext{host, std::make_shared<AssistantGate>(), nullptr, 0, std::nullopt});
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const std::string_view line = bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl + 1);
    bytes.remove_prefix(line.size());
    if (auto answer = server.handle_line(line)) {
      auto v = velto_base::json::parse(*answer);
      if (answer->back() != '\n' || !v || !v->is_object() || !v->find("id")) std::abort();
    }
  }
  return 0;
}
