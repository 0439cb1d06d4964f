#include "velto_platform/desktop/page_messages.hpp"

#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"

namespace velto_platform::desktop {

std::string script_string(std::string_view text) {
  return velto_base::json::dump_tree(nlohmann::json(std::string(text)));
}

std::string script_string_replacing(std::string_view text) {
  return velto_base::json::dump_tree(nlohmann::json(std::string(text)), -1, true);
}

std::optional<PageMessage> read_page_message(std::string_view text) {
  auto msg = velto_base::json::parse_tree(text);
  if (!msg.is_object()) return std::nullopt;
  auto token = msg.find("token");
  auto id = msg.find("id");
  auto cmd = msg.find("cmd");
  if (token == msg.end() || !token->is_string()) return std::nullopt;
  if (id == msg.end() || !id->is_number_unsigned() || cmd == msg.end() || !cmd->is_string()) return std::nullopt;
  PageMessage out;
  out.token = token->get<std::string>();
  out.id = id->get<std::uint64_t>();
  out.cmd = cmd->get<std::string>();
  out.args = "{}";
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) out.args = velto_base::json::dump_tree(*a);
  return out;
}

}  // namespace velto_platform::desktop
