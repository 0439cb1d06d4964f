/*
 * Converts recursively between document values and nlohmann-json trees, one node at a time,
 * choosing the case by the node's own kind. Both directions build new containers and leave their
 * input unchanged. Integers and floating numbers stay apart on the way, so 1.0 does not turn into
 * 1.
 */
#include "velto_base/json/tree.hpp"

namespace velto_base::json {

Value from_tree(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    // A discarded tree, such as a failed parse_tree gives, becomes null like a real null; a caller
    // who must tell them apart checks before converting.
    case nlohmann::json::value_t::discarded:
      return Value::null();
    case nlohmann::json::value_t::boolean:
      return Value::boolean(j.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return Value::unsigned_number(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      // signed_number stores zero and above as Unsigned, so a tree's signed 5 becomes Unsigned 5.
      return Value::signed_number(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return Value::float_number(j.get<double>());
    case nlohmann::json::value_t::string:
      return Value::string(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      std::vector<Value> items;
      items.reserve(j.size());
      for (const auto& e : j) items.push_back(from_tree(e));
      return Value::array(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      std::vector<Value::Member> members;
      members.reserve(j.size());
      for (const auto& [k, e] : j.items()) members.push_back({k, from_tree(e), {}});
      return Value::object(std::move(members));
    }
    // Binary has no JSON form, so it leaves the switch and becomes null.
    case nlohmann::json::value_t::binary:
      break;
  }
  return Value::null();
}

nlohmann::json to_tree(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Bool:
      return v.as_bool();
    case Value::Kind::Unsigned:
      return v.as_unsigned();
    case Value::Kind::Signed:
      return v.as_signed();
    case Value::Kind::Float:
      return v.as_float();
    case Value::Kind::String:
      return v.as_string();
    case Value::Kind::Array: {
      auto out = nlohmann::json::array();
      for (const auto& e : v.items()) out.push_back(to_tree(e));
      return out;
    }
    case Value::Kind::Object: {
      auto out = nlohmann::json::object();
      // Assigning through the key overwrites an earlier entry; emplace would keep the first.
      for (const auto& m : v.members()) out[m.key] = to_tree(m.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace velto_base::json
