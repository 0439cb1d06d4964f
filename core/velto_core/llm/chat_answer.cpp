/*
 * Turns a provider's HTTP reply into a ChatAnswer or an LlmError. read_chat_answer checks the
 * status, then the content type, then the JSON syntax, and only then passes the tree to the reader
 * for the protocol the caller named. The readers fail when the outer structure is absent, while
 * missing text, usage, model or stop reason leave the defaults of ChatAnswer. Nothing is shared
 * between calls, and body text quoted in an error is cut by excerpt first.
 */
#include "velto_core/llm/chat_answer.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_core::llm {

namespace {

// Both readers use this text: for the finish reason "content_filter" in one protocol and the stop
// reason "refusal" in the other.
constexpr std::string_view kFiltered = "the provider's content filter stopped the answer";

// The body cut to its first `n` characters (code points), marked when it was longer.
std::string excerpt(std::string_view body, std::size_t n) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < body.size() && chars < n) {
    const auto c = static_cast<unsigned char>(body[i]);
    // The lead byte gives the length of the sequence: 0xC3 >> 5 is 0x6, so two bytes, and 0xE2 >>
    // 4 is 0xe, so three. A stray continuation byte counts as one character, so the loop moves
    // forward on malformed text too.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    // The clamp keeps `i` inside the body when its last sequence is incomplete.
    i = std::min(body.size(), i + len);
    ++chars;
  }
  // A body of exactly `n` characters ends here and gets no truncation mark.
  if (i >= body.size()) return std::string(body);
  return std::string(body.substr(0, i)) + "... (truncated)";
}

// Parameters after ";" are dropped and case is ignored, so "Application/JSON; charset=utf-8"
// passes, as does "application/problem+json". An empty type is rejected.
bool is_json_content_type(std::string_view type) {
  std::string media(type.substr(0, type.find(';')));
  std::transform(media.begin(), media.end(), media.begin(), [](unsigned char c) { return std::tolower(c); });
  media = std::string(velto_base::text::trim(media));
  return media == "application/json" || media.ends_with("+json");
}

// Usage is optional information, so an absent, fractional or negative count becomes 0 and does not
// fail the answer. Larger values are held at UINT32_MAX.
std::uint32_t token_count(const nlohmann::json& usage, const char* name) {
  if (!usage.is_object()) return 0;
  auto it = usage.find(name);
  if (it == usage.end() || !it->is_number()) return 0;
  // This test comes first because is_number_integer is true for unsigned values as well, and
  // reading a very large one as int64 would change it.
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), UINT32_MAX));
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(v, UINT32_MAX));
  }
  return 0;
}

// Only the first choice is read. A null content or a missing message is not an error: `text` stays
// unset, which differs from a present but empty string.
[[nodiscard]] std::expected<ChatAnswer, LlmError> read_openai_answer(const nlohmann::json& body) {
  if (!body.is_object()) return std::unexpected(LlmError::parse("provider response is not a JSON object"));
  auto choices = body.find("choices");
  if (choices == body.end() || !choices->is_array() || choices->empty()) {
    return std::unexpected(LlmError::parse("provider response had no choices"));
  }
  const auto& choice = (*choices)[0];
  if (!choice.is_object()) return std::unexpected(LlmError::parse("provider response choice is not an object"));
  ChatAnswer a;
  if (auto finish = choice.find("finish_reason"); finish != choice.end() && finish->is_string()) {
    a.cut_at_limit = *finish == "length";
    if (*finish == "content_filter") a.refusal = std::string(kFiltered);
  }
  if (auto message = choice.find("message"); message != choice.end() && message->is_object()) {
    // Structured outputs put a refusal beside an empty content.
    if (auto refusal = message->find("refusal"); refusal != message->end() && refusal->is_string() && !refusal->get_ref<const std::string&>().empty()) {
      // This runs after the finish reason was read, so the model's own words replace the filter
      // text when both are present.
      a.refusal = "the model declined: " + excerpt(refusal->get<std::string>(), 200);
    }
    if (auto content = message->find("content"); content != message->end()) {
      if (content->is_string()) {
        a.text = content->get<std::string>();
      } else if (content->is_array()) {
        // Content may also come as a list of parts. The first part with text wins and the loop
        // stops there, so later parts are not appended.
        for (const auto& part : *content) {
          if (part.is_object() && part.value("type", "") == "text" && part.contains("text") && part["text"].is_string()) {
            a.text = part["text"].get<std::string>();
            break;
          }
        }
      }
    }
  }
  // A missing usage becomes a null value here, which token_count turns into 0 for both counts.
  const auto usage = body.value("usage", nlohmann::json());
  a.tokens_in = token_count(usage, "prompt_tokens");
  a.tokens_out = token_count(usage, "completion_tokens");
  if (auto model = body.find("model"); model != body.end() && model->is_string()) a.model = model->get<std::string>();
  return a;
}

// An empty content array is accepted and leaves `text` unset, whereas the OpenAI reader reports an
// empty choices array as an error.
[[nodiscard]] std::expected<ChatAnswer, LlmError> read_anthropic_answer(const nlohmann::json& body) {
  if (!body.is_object()) return std::unexpected(LlmError::parse("provider response is not a JSON object"));
  auto content = body.find("content");
  if (content == body.end() || !content->is_array()) {
    return std::unexpected(LlmError::parse("provider response had no content array"));
  }
  ChatAnswer a;
  for (const auto& part : *content) {
    if (part.is_object() && part.value("type", "") == "text" && part.contains("text") && part["text"].is_string()) {
      a.text = part["text"].get<std::string>();
      break;
    }
  }
  if (auto stop = body.find("stop_reason"); stop != body.end() && stop->is_string()) {
    a.cut_at_limit = *stop == "max_tokens";
    if (*stop == "refusal") a.refusal = std::string(kFiltered);
  }
  const auto usage = body.value("usage", nlohmann::json());
  a.tokens_in = token_count(usage, "input_tokens");
  a.tokens_out = token_count(usage, "output_tokens");
  if (auto model = body.find("model"); model != body.end() && model->is_string()) a.model = model->get<std::string>();
  return a;
}

}  // namespace

std::expected<ChatAnswer, LlmError> read_chat_answer(bool anthropic, long status, std::string_view content_type,
                                                     std::string_view body) {
  // A redirect is reported as a transport error, so it has to be caught before the general status
  // check below, which would make it an HTTP error.
  if (status >= 300 && status < 400) {
    return std::unexpected(LlmError::transport(fmt::format("redirect not followed (HTTP {})", status)));
  }
  // The status is judged before the content type, so an HTML error page with status 502 is
  // reported as HTTP 502 and not as a wrong content type.
  if (status < 200 || status >= 300) {
    return std::unexpected(LlmError::http(static_cast<std::uint16_t>(status), excerpt(body, 500)));
  }
  if (!is_json_content_type(content_type)) {
    return std::unexpected(
        LlmError::parse(fmt::format("expected JSON, got content-type `{}`; body: {}", content_type, excerpt(body, 200))));
  }
  auto json = velto_base::json::parse_tree_or_message(body);
  if (!json) return std::unexpected(LlmError::parse(fmt::format("{}; body: {}", json.error(), excerpt(body, 200))));
  return anthropic ? read_anthropic_answer(*json) : read_openai_answer(*json);
}

}  // namespace velto_core::llm
