#pragma once
// A chat provider's HTTP answer read as its protocol's reply: an OpenAI-style chat completion
// or an Anthropic message. Redirects, error statuses and bodies that are not JSON are errors.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velto_core/llm/error.hpp"

namespace velto_core::llm {

struct ChatAnswer {
  std::optional<std::string> text;  // the first text part
  bool cut_at_limit = false;
  // Why the answer holds nothing to use: the model's refusal, or the provider's content filter.
  std::optional<std::string> refusal;
  std::uint32_t tokens_in = 0;
  std::uint32_t tokens_out = 0;
  std::string model;
};

[[nodiscard]] std::expected<ChatAnswer, LlmError> read_chat_answer(bool anthropic, long status,
                                                                   std::string_view content_type, std::string_view body);

}  // namespace velto_core::llm
