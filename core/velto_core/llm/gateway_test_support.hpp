#pragma once
// For the chat gateway's tests: a provider configuration aimed at the stand-in server.
#include <string>

#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/testing/provider_servers.hpp"

namespace velto_core::llm::testing {

ProviderConfig hosted(const ProviderServer& s, std::string model, std::string key = "sk-test");

LlmRequest hello();

}  // namespace velto_core::llm::testing
