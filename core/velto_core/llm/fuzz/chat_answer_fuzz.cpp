// A chat provider's answer over arbitrary bytes: status, content type and body read as an
// OpenAI-style completion or an Anthropic message never crash, hang or leak, and the text
// taken from an answer is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "velto_base/text/utf8.hpp"
#include "velto_core/llm/chat_answer.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

constexpr long kStatuses[] = {200, 201, 204, 206, 299, 301, 302, 399, 400, 401, 429, 500, 503, 100, 0, 999};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // One byte picks the protocol and the status; the content type runs to the first line
  // break, the body is the rest.
  const bool anthropic = (data[0] & 0x80) != 0;
  const long status = kStatuses[data[0] & 0x0F];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto nl = rest.find('\n');
  const std::string_view content_type = nl == std::string_view::npos ? std::string_view("application/json") : rest.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? rest : rest.substr(nl + 1);

  auto answer = velto_core::llm::read_chat_answer(anthropic, status, content_type, body);
  if (!answer) return 0;
  if (status < 200 || status >= 300) fail("a failed call read as an answer");
  if (answer->text && !velto_base::text::is_valid_utf8(*answer->text)) fail("answer text is not UTF-8");
  if (!velto_base::text::is_valid_utf8(answer->model)) fail("served model is not UTF-8");
  return 0;
}
