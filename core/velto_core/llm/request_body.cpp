/*
 * Builds the JSON body of one chat call in either of two protocols, and checks whether a schema is
 * closed enough for strict structured output. The two functions do not call each other:
 * chat_request_body copies the schema in as it is, so strict_ready has to be asked beforehand.
 */
#include "velto_core/llm/request_body.hpp"

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"

namespace velto_core::llm {

namespace {

// Only the start of the name counts: "gpt-5-mini" matches, while "openai/gpt-5" does not and keeps
// max_tokens.
bool uses_completion_tokens_name(std::string_view model) {
  return model.starts_with("gpt-5") || model.starts_with("o1") || model.starts_with("o3") || model.starts_with("o4");
}

}  // namespace

bool strict_ready(const nlohmann::json& schema) {
  if (schema.is_array()) {
    return std::all_of(schema.begin(), schema.end(), [](const nlohmann::json& s) { return strict_ready(s); });
  }
  if (!schema.is_object()) return true;
  const bool is_object_schema =
      (schema.contains("type") && schema["type"] == "object") || schema.contains("properties");
  if (is_object_schema) {
    auto it = schema.find("additionalProperties");
    // A missing additionalProperties fails just as true or a subschema does, so {"type":"object"}
    // alone is not ready.
    if (it == schema.end() || *it != false) return false;
  }
  // These keywords map free names to schemas. The values are checked rather than the map, because
  // a property that happens to be called "properties" would otherwise be taken for the keyword.
  for (const char* key : {"properties", "$defs", "definitions", "patternProperties"}) {
    if (auto it = schema.find(key); it != schema.end() && it->is_object()) {
      for (const auto& [name, sub] : it->items()) {
        if (!strict_ready(sub)) return false;
      }
    }
  }
  // These hold one schema or an array of them; the array branch at the top handles the second
  // form.
  for (const char* key : {"items", "anyOf", "allOf", "oneOf", "not", "prefixItems"}) {
    if (auto it = schema.find(key); it != schema.end() && !strict_ready(*it)) return false;
  }
  return true;
}

std::string chat_request_body(bool anthropic, const std::string& model, const LlmRequest& request,
                              const ProviderConfig& provider) {
  nlohmann::json b;
  b["model"] = model;
  if (anthropic) {
    b["system"] = request.system;
    b["messages"] = nlohmann::json::array({{{"role", "user"}, {"content", request.user}}});
    b["temperature"] = 0;
    // The Messages interface needs a limit; its own default when none is configured.
    b["max_tokens"] = provider.max_tokens.value_or(4096);
    if (request.schema) {
      b["output_format"] = {{"type", "json_schema"}, {"schema", *request.schema}};
    }
    return velto_base::json::dump_tree(b);
  }
  b["messages"] = nlohmann::json::array(
      {{{"role", "system"}, {"content", request.system}}, {{"role", "user"}, {"content", request.user}}});
  b["temperature"] = 0;
  if (provider.max_tokens) {
    // With a limit of 800, "o3" on a hosted service sends max_completion_tokens 800, and on an
    // openai_compatible server max_tokens 800. Without a limit neither field is sent.
    b[uses_completion_tokens_name(model) && !provider.openai_compatible ? "max_completion_tokens" : "max_tokens"] =
        *provider.max_tokens;
  }
  if (!provider.openai_compatible && !provider.self_hosted) b["reasoning_effort"] = "none";
  if (request.schema) {
    b["response_format"] = {
        {"type", "json_schema"},
        {"json_schema", {{"name", "response"}, {"strict", true}, {"schema", *request.schema}}}};
  }
  return velto_base::json::dump_tree(b);
}

}  // namespace velto_core::llm
