#pragma once
// A chat call's JSON body in the provider's protocol, and the check its structured-output
// schema must pass before it is sent.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "velto_core/llm/gateway.hpp"

namespace velto_core::llm {

// Strict structured output needs every object schema closed; a schema that the client
// would have to change to get there is refused instead of being sent altered.
[[nodiscard]] bool strict_ready(const nlohmann::json& schema);

// The body of one call: Anthropic's Messages interface, or an OpenAI-style chat completion.
[[nodiscard]] std::string chat_request_body(bool anthropic, const std::string& model, const LlmRequest& request,
                                            const ProviderConfig& provider);

}  // namespace velto_core::llm
