#pragma once
// When a stream is finalised it answers with its whole text, most of which the feed already
// took piece by piece. This decides which part of it is new, so nothing is written twice.
#include <optional>
#include <string>
#include <string_view>

namespace velto_core::meeting::asr_feed {

struct FinalizeCheck {
  std::string tail;                 // to append; may be empty
  std::optional<std::string> note;  // why the two texts did not line up
  friend bool operator==(const FinalizeCheck&, const FinalizeCheck&) = default;
};

FinalizeCheck check_finalize_stream(std::string_view held, std::string_view final_text);

// The words of `text` joined by single spaces.
std::string collapse_whitespace(std::string_view text);

}  // namespace velto_core::meeting::asr_feed
