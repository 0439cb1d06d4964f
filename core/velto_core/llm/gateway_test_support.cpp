#include "velto_core/llm/gateway_test_support.hpp"

#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"

namespace velto_core::llm::testing {

ProviderConfig hosted(const ProviderServer& s, std::string model, std::string key) {
  ProviderConfig c;
  c.name = model.starts_with("claude") ? "anthropic" : "openai";
  c.model = std::move(model);
  c.base_url = s.base_url();
  c.key_source = key_source::Secret{EphemeralSecret(std::move(key))};
  // Only a guard: a loaded machine can take many seconds to move a large answer. Tests of the
  // deadline set their own.
  c.timeout_ms = 120000;
  return c;
}

LlmRequest hello() { return LlmRequest{"Be brief.", "Hello?", nullptr, "test/v1"}; }

std::shared_ptr<const nlohmann::json> schema_of(std::string_view text) {
  return std::make_shared<const nlohmann::json>(velto_base::json::parse_tree(text));
}

}  // namespace velto_core::llm::testing
