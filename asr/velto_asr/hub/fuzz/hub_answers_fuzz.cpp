// The hub's answers to a file's HEAD request over arbitrary bytes: the header lines as the
// HTTP client collects them (a redirect chain's status lines included), then the commit,
// ETag and linked size read from them. No input may crash, hang or leak; what is accepted
// is a lower-case hex commit and file tag of the lengths the cache trusts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_asr/hub/hub_client.hpp"
#include "velto_base/http/client.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {

using velto_base::testing::fuzz_fail;

bool lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Two bytes of status, then the header lines as they come off the wire.
  velto_base::http::Response head;
  head.status = 100 + (data[0] << 8 | data[1]) % 500;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string line = std::string(rest.substr(0, end)) + (end == std::string_view::npos ? "" : "\n");
    velto_base::http::add_header_line(head.headers, line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  for (const auto& [name, value] : head.headers) {
    for (char c : name) {
      if (c >= 'A' && c <= 'Z') fuzz_fail("a header name kept upper case");
    }
    if (head.header(name) == std::nullopt) fuzz_fail("a header that is there is not found");
  }

  auto meta = velto_asr::hub::read_file_meta(head, "http://127.0.0.1/owner/name/resolve/main/file", "file");
  if (!meta) {
    if (meta.error().message.empty()) fuzz_fail("a refusal without a message");
    return 0;
  }
  if (head.status >= 400) fuzz_fail("an error status was taken for an answer");
  if (meta->commit.size() != 40 || !lower_hex(meta->commit)) fuzz_fail("an unusable commit was accepted");
  if ((meta->etag.size() != 40 && meta->etag.size() != 64) || !lower_hex(meta->etag)) fuzz_fail("an unusable tag was accepted");
  return 0;
}
