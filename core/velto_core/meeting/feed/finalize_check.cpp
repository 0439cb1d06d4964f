/*
 * Finds what a finalised text adds to the text already held by trying ever looser matches: an
 * exact prefix, a prefix after leading white space is trimmed, then the longest common prefix.
 * Only the last gives a note. The tail is copied from the end of the final text, so it doesn't
 * depend on the views passed in.
 */
#include "velto_core/meeting/feed/finalize_check.hpp"

#include <fmt/format.h>

#include "velto_base/text/utf8.hpp"

namespace velto_core::meeting::asr_feed {
namespace {

namespace text = velto_base::text;

// Bytes of the character at i: its sequence, or one byte that starts none.
std::size_t char_len(std::string_view s, std::size_t i) {
  // Counting a stray byte as one keeps the prefix loop moving on invalid UTF-8.
  const auto n = text::utf8_sequence_length(s, i);
  return n == 0 ? 1 : n;
}

}  // namespace

std::string collapse_whitespace(std::string_view s) { return text::join(text::split_words(s)); }

FinalizeCheck check_finalize_stream(std::string_view held, std::string_view final_text) {
  // An empty held text matches here, so the whole final text is new.
  if (final_text.starts_with(held)) return {std::string(final_text.substr(held.size())), std::nullopt};
  const auto held_start = text::trim_start(held);
  if (final_text.starts_with(held_start)) return {std::string(final_text.substr(held_start.size())), std::nullopt};

  // The longest common prefix, a whole character at a time.
  std::size_t hi = 0;
  std::size_t fi = 0;
  while (hi < held.size() && fi < final_text.size()) {
    const auto hn = char_len(held, hi);
    const auto fn = char_len(final_text, fi);
    if (held.substr(hi, hn) != final_text.substr(fi, fn)) break;
    hi += hn;
    fi += fn;
  }
  const auto rest = final_text.substr(fi);
  const auto h = text::char_count(held);
  // An empty remainder is found in any text, so a final text shorter than the held one ends here.
  // With "go on now" and "go  on", the remainder " on" collapses to "on", which is already held.
  if (!text::trim(held).empty() && collapse_whitespace(held).find(collapse_whitespace(rest)) != std::string::npos) {
    return {std::string(),
            fmt::format("finalize_stream disagreed with the {} characters this feed already held and its remainder repeats the "
                        "transcript; the tail was dropped rather than duplicated",
                        h)};
  }
  return {std::string(rest),
          fmt::format("finalize_stream did not begin with the {} characters this feed already held; kept the longest common prefix", h)};
}

}  // namespace velto_core::meeting::asr_feed
