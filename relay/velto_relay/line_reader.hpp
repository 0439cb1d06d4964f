#pragma once
// Newline-delimited lines out of a byte stream, with a bound on a line's length so that a peer
// that never sends a line feed cannot make the reader hold unbounded memory.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "velto_base/json/value.hpp"

namespace velto_relay {

inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

class LineReader {
 public:
  struct Item {
    enum class Kind { Line, TooLong };
    Kind kind = Kind::Line;
    // Line: the bytes up to and including the line feed. TooLong: the line's first bytes.
    std::string text;
  };

  LineReader() = default;
  explicit LineReader(std::size_t max_line) : max_line_(max_line) {}

  void feed(std::string_view bytes);
  // The next complete line, or one TooLong for a line over the bound (whose rest, up to its
  // line feed, is then skipped); none while no line is complete.
  [[nodiscard]] std::optional<Item> next();
  // Bytes held that belong to no complete line yet.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  std::size_t max_line_ = kMaxLineBytes;
  std::string buffer_;
  std::size_t start_ = 0;  // first byte not handed out
  std::size_t scan_ = 0;   // bytes before this (from start_) hold no line feed
  bool skipping_ = false;  // inside the rest of an over-long line
};

// The request id of a (possibly cut) JSON object's text, when a top-level "id" member with a
// string or number value can be found in it before the text ends.
std::optional<velto_base::json::Value> find_top_level_id(std::string_view text);

}  // namespace velto_relay
