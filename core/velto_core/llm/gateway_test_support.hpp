#pragma once
// For the chat gateway's tests: a provider configuration aimed at the stand-in server.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/testing/provider_servers.hpp"

namespace velto_core::llm::testing {

ProviderConfig hosted(const ProviderServer& s, std::string model, std::string key = "sk-test");

LlmRequest hello();

// A request schema from its JSON text, parsed by the compiled parser.
std::shared_ptr<const nlohmann::json> schema_of(std::string_view text);

}  // namespace velto_core::llm::testing
