/*
 * Reads and writes one-byte choice values against a caller's name table, so the typed templates
 * share one copy of the code. read_choice unwraps the JSON string or one-member object, and
 * by_name looks the name up.
 */
#include "velto_app_lib/records/choices.hpp"

#include <string>
#include <vector>

namespace velto_app_lib::records::detail {

namespace {

json::Result<std::uint8_t> by_name(std::string_view name, std::span<const ChoiceName> names, json::Pos pos) {
  for (const auto& n : names) {
    if (n.text == name) return n.value;
  }
  std::vector<std::string_view> accepted;
  accepted.reserve(names.size());
  for (const auto& n : names) accepted.push_back(n.text);
  return std::unexpected(json::unknown_variant(name, accepted, pos));
}

}  // namespace

json::Result<std::uint8_t> read_choice(const json::Value& v, std::span<const ChoiceName> names) {
  if (v.is_string()) return by_name(v.as_string(), names, v.pos());
  if (v.is_object()) {
    if (v.members().size() != 1) return std::unexpected(json::invalid_value(v, "map with a single key"));
    const auto& m = v.members()[0];
    // Looked up before the null check, so an unknown name is reported ahead of a bad payload.
    auto value = by_name(m.key, names, m.key_pos);
    if (!value) return value;
    if (!m.value.is_null()) return std::unexpected(json::invalid_type(m.value, "unit"));
    return value;
  }
  return std::unexpected(json::invalid_type(v, "string or map"));
}

std::string_view choice_name(std::uint8_t value, std::span<const ChoiceName> names) {
  for (const auto& n : names) {
    // Skipping aliases makes 0 in the CleanupProvider table give openrouter, not the open_router
    // listed first.
    if (!n.alias && n.value == value) return n.text;
  }
  return {};
}

}  // namespace velto_app_lib::records::detail
