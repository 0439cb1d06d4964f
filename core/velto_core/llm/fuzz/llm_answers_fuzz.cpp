// What the language-model side reads from servers and the local runtime, over arbitrary
// bytes: a chat answer (status, content type and body, as an OpenAI-style completion or an
// Anthropic message), a server's model list, and the local runtime's device listing, version
// answer and output lines, also through the output reader. None may crash, hang or leak, and the text
// taken from an answer or the output is valid UTF-8.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/llm/chat_answer.hpp"
#include "velto_core/llm/endpoint_probe.hpp"
#include "velto_core/llm/local_runtime/backend_probe.hpp"
#include "velto_core/llm/local_runtime/load_figures.hpp"
#include "velto_core/llm/local_runtime/sidecar_output.hpp"

namespace {

using velto_base::testing::fuzz_fail;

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
  if (answer) {
    if (status < 200 || status >= 300) fuzz_fail("a failed call read as an answer");
    if (answer->text && !velto_base::text::is_valid_utf8(*answer->text)) fuzz_fail("answer text is not UTF-8");
    if (!velto_base::text::is_valid_utf8(answer->model)) fuzz_fail("served model is not UTF-8");
  }

  (void)velto_core::llm::endpoint_probe::read_model_list(std::string(body));
  (void)velto_core::llm::endpoint_probe::looks_like_model_not_found(body);

  (void)velto_core::llm::local_runtime::parse_device_listing(body);
  // The version answer names a build tag of our own form or none.
  if (auto build = velto_core::llm::local_runtime::parse_version_answer(body)) {
    if (build->size() < 2 || build->size() > 10 || build->front() != 'b' ||
        build->find_first_not_of("0123456789", 1) != std::string::npos) {
      std::abort();
    }
  }
  velto_core::llm::local_runtime::LoadFigures figures;
  std::string_view lines = body;
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    (void)velto_core::llm::local_runtime::parse_listening_port(line);
    velto_core::llm::local_runtime::note_sidecar_log_line(figures, line);
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  if (figures.devices.size() > figures.kMaxEntries || figures.buffers.size() > figures.kMaxEntries) {
    fuzz_fail("the load figures grew past their bound");
  }

  // The same bytes as a server's output, read through a pipe as the runtime reads it.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    std::thread writer([fd = fds[1], body] {
      std::size_t at = 0;
      while (at < body.size()) {
        const ssize_t n = ::write(fd, body.data() + at, body.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    namespace lr = velto_core::llm::local_runtime;
    auto ring = std::make_shared<lr::OutputRing>();
    lr::sidecar_output_reader(velto_platform::child_process::UniqueFd(fds[0]), std::make_shared<lr::PortChannel>(1),
                              std::make_shared<lr::SharedFigures>(), ring);
    writer.join();
    for (const auto& line : ring->lines()) {
      if (!velto_base::text::is_valid_utf8(line)) fuzz_fail("an output line is not UTF-8");
      if (line.size() > lr::kMaxOutputLine * 3) fuzz_fail("an output line grew past its bound");
    }
  }
  return 0;
}
