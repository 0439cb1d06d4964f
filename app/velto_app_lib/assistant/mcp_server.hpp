#pragma once
// The in-app MCP server of one connection: newline-delimited JSON-RPC in, one answer line out
// per request. It keeps the client's name from its initialize and nothing else.
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/assistant/tools.hpp"

namespace velto_app_lib::assistant {

inline constexpr std::string_view kModernVersion = "2026-07-28";

class AssistantServer {
 public:
  explicit AssistantServer(ToolContext ctx) : ctx_(std::move(ctx)) {}

  // The answer line (with its line feed) to one received line; none for notifications and
  // responses.
  [[nodiscard]] std::optional<std::string> handle_line(std::string_view line);

  const std::optional<std::string>& client_name() const { return ctx_.client_name; }
  const std::optional<std::string>& negotiated_version() const { return negotiated_; }

 private:
  ToolContext ctx_;
  std::optional<std::string> negotiated_;
};

}  // namespace velto_app_lib::assistant
