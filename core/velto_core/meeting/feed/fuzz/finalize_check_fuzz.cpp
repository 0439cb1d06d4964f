// The finalize reconciliation over arbitrary engine texts (any bytes, valid UTF-8 or not): no
// input may crash or leak; the tail is always the end of the final text, and without a note
// the held text and the tail make up the final text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto_core/meeting/feed/finalize_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velto_core::meeting::asr_feed;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The held text, a NUL byte, the final text.
  const auto cut = bytes.find('\0');
  const auto held = bytes.substr(0, cut);
  const auto final_text = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);
  const auto check = check_finalize_stream(held, final_text);
  if (!final_text.ends_with(check.tail)) std::abort();
  if (!check.note && final_text.size() - check.tail.size() > held.size()) std::abort();
  if (check.note && check.note->empty()) std::abort();
  (void)collapse_whitespace(bytes);
  return 0;
}
