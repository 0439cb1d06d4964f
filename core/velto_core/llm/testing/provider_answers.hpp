#pragma once
// The bodies the provider stand-in answers with, built apart from its HTTP server: the JSON
// they are made of is costly to compile.
#include <string>

namespace velto_core::llm::testing {

// A complete answer of chat completions or of Messages.
std::string answer_body(bool anthropic, const std::string& model, const std::string& text, bool cut);
// An answer without any text part.
std::string null_content_body(bool anthropic, const std::string& model);
// The model's refusal: an OpenAI message with `refusal` and null content, or Anthropic's stop
// reason "refusal".
std::string refusal_body(bool anthropic, const std::string& model, const std::string& refusal);
// The text cut short by the provider's content filter.
std::string filtered_body(bool anthropic, const std::string& model, const std::string& text);
// The documented streaming shapes: data-only chunks ending in [DONE] for chat completions,
// named events for Messages.
std::string event_stream(bool anthropic, const std::string& model, const std::string& text, bool cut);

}  // namespace velto_core::llm::testing
