#include "velto_platform/desktop/launch_message.hpp"

#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"

namespace velto_platform::desktop {

std::string launch_message(const SecondLaunch& launch) {
  nlohmann::json msg{{"args", launch.args}, {"cwd", launch.cwd}};
  return velto_base::json::dump_tree(msg, -1, true) + "\n";
}

std::optional<SecondLaunch> read_launch_message(std::string_view line) {
  auto msg = velto_base::json::parse_tree(line);
  if (!msg.is_object()) return std::nullopt;
  SecondLaunch launch;
  if (auto a = msg.find("args"); a != msg.end() && a->is_array()) {
    for (const auto& v : *a) {
      if (v.is_string()) launch.args.push_back(v.get<std::string>());
    }
  }
  if (auto c = msg.find("cwd"); c != msg.end() && c->is_string()) launch.cwd = c->get<std::string>();
  return launch;
}

}  // namespace velto_platform::desktop
