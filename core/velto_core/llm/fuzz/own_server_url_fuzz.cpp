// The own server's address as a user types it, over arbitrary text: the URL parser and the
// base-URL canonical form never crash, hang or leak; a canonical form is an http(s) origin
// and path without query, fragment or credentials, and is its own canonical form (save the
// settings twice and the address stays put).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_core/llm/own_server.hpp"
#include "velto_core/llm/url.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {

using namespace velto_core::llm;

using velto_base::testing::fuzz_fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto parsed = url::parse(text); parsed && parsed->host) {
    (void)parsed->host->serialize();
    (void)parsed->origin();
  }
  (void)is_loopback_url(text);
  (void)is_plain_http_to_remote(text);

  auto base = normalize_base_url(text);
  if (!base) {
    if (OwnServerConfigError{OwnServerConfigError::Kind::BaseUrl, base.error()}.message().empty()) fuzz_fail("no sentence", text);
    return 0;
  }
  auto parsed = url::parse(*base);
  if (!parsed) fuzz_fail("the canonical form does not parse", *base);
  if (parsed->scheme != "http" && parsed->scheme != "https") fuzz_fail("the canonical form is not http", *base);
  if (parsed->query || parsed->fragment || !parsed->username.empty() || !parsed->password.empty()) {
    fuzz_fail("the canonical form carries more than an address", *base);
  }
  if (!parsed->host || parsed->origin().empty()) fuzz_fail("the canonical form has no host", *base);
  if (!base->starts_with(parsed->origin())) fuzz_fail("the canonical form does not start with its origin", *base);
  auto again = normalize_base_url(*base);
  if (!again) fuzz_fail("the canonical form is refused", *base);
  // A path that itself ends in the endpoint loses one more of it each time.
  if (*again != *base && !base->ends_with("/chat/completions")) fuzz_fail("the canonical form is not stable", *base + " -> " + *again);
  if (is_loopback_url(*base) != is_loopback_url(velto_base::text::trim(text))) fuzz_fail("the canonical form moved the host", *base);

  auto config = own_server_provider_config(text, "model", 1u << 20);
  if (!config || config->base_url != *base || config->context_tokens != kMaxContextTokens) fuzz_fail("the settings record differs", *base);
  (void)join_url(*base, "chat/completions");
  return 0;
}
