#include "velto_core/crash_report/reported_keys.hpp"

#include <nlohmann/json.hpp>

#include "velto_base/json/value.hpp"

namespace velto_core::crash_report {

std::optional<std::vector<std::string>> read_reported(std::string_view text) {
  auto v = velto_base::json::parse(text);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> keys;
  for (const auto& item : v->items()) {
    if (!item.is_string()) return std::nullopt;
    keys.push_back(item.as_string());
  }
  return keys;
}

std::string reported_text(const std::vector<std::string>& keys) { return nlohmann::json(keys).dump(); }

}  // namespace velto_core::crash_report
