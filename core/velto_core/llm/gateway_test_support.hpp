#pragma once
// For the chat gateway's tests: a provider configuration aimed at the stand-in server.
#include <string>

#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/testing/provider_servers.hpp"

namespace velto_core::llm::testing {

inline ProviderConfig hosted(const ProviderServer& s, std::string model, std::string key = "sk-test") {
  ProviderConfig c;
  c.name = model.starts_with("claude") ? "anthropic" : "openai";
  c.model = std::move(model);
  c.base_url = s.base_url();
  c.key_source = key_source::Secret{EphemeralSecret(std::move(key))};
  c.timeout_ms = 10000;
  return c;
}

inline LlmRequest hello() { return LlmRequest{"Be brief.", "Hello?", nullptr, "test/v1"}; }

}  // namespace velto_core::llm::testing
