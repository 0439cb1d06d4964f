/*
 * Cuts a byte stream into lines and finds the request id in a line that may be incomplete. `feed`
 * appends to one buffer and `next` takes lines from its front, so a caller repeats `next` after
 * each feed until it returns none. An over-long line comes out once, as its first bytes, which
 * `find_top_level_id` can still search because it scans member by member instead of parsing the
 * whole.
 */
#include "velto_relay/line_reader.hpp"

#include <algorithm>
#include <cstring>

namespace velto_relay {

namespace {
// Enough of an over-long line to find its id in.
constexpr std::size_t kKeptPrefix = 64 * 1024;
}  // namespace

void LineReader::feed(std::string_view bytes) {
  // Handed-out bytes are erased only when they make up at least half the buffer, which keeps the
  // moving of the rest cheap. At 600 of 1000, the remaining 400 move to the front; scan_ counts
  // from start_ and stays valid.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<LineReader::Item> LineReader::next() {
  for (;;) {
    const char* base = buffer_.data() + start_;
    const std::size_t avail = buffer_.size() - start_;
    // The search resumes at scan_, so a long line that arrives in small pieces is not searched
    // from its start each time.
    const void* nl = scan_ < avail ? std::memchr(base + scan_, '\n', avail - scan_) : nullptr;
    if (skipping_) {
      if (!nl) {
        // Nothing of the over-long line is kept.
        buffer_.clear();
        start_ = scan_ = 0;
        return std::nullopt;
      }
      start_ += static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
      scan_ = 0;
      skipping_ = false;
      continue;
    }
    if (nl) {
      const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
      // The length includes the line feed: with a bound of 512, at most 511 bytes may precede it.
      if (len > max_line_) {
        Item item{Item::Kind::TooLong, std::string(base, std::min(len, kKeptPrefix))};
        start_ += len;
        scan_ = 0;
        return item;
      }
      Item item{Item::Kind::Line, std::string(base, len)};
      start_ += len;
      scan_ = 0;
      return item;
    }
    scan_ = avail;
    if (avail > max_line_) {
      Item item{Item::Kind::TooLong, std::string(base, std::min(avail, kKeptPrefix))};
      buffer_.clear();
      start_ = scan_ = 0;
      skipping_ = true;
      return item;
    }
    return std::nullopt;
  }
}

namespace {

struct Scanner {
  std::string_view s;
  std::size_t i = 0;

  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // Past a string that starts at i; false when the text ends inside it.
  bool string() {
    ++i;
    while (i < s.size()) {
      if (s[i] == '\\') {
        // Steps over the escaped character too, so \" does not end the string. This may pass the
        // end of the text, which the loop condition catches.
        i += 2;
      } else if (s[i] == '"') {
        ++i;
        return true;
      } else {
        ++i;
      }
    }
    return false;
  }
  // Past one value; false when the text ends inside it or it is malformed.
  bool skip_value() {
    space();
    if (i >= s.size()) return false;
    if (s[i] == '"') return string();
    if (s[i] == '{' || s[i] == '[') {
      int depth = 0;
      while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
          if (!string()) return false;
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
          if (--depth == 0) {
            ++i;
            return true;
          }
        }
        ++i;
      }
      return false;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\n' && s[i] != '\t' &&
           s[i] != '\r') {
      ++i;
    }
    // A number or word that reaches the end of the text may be cut, as 12 from 123, so it counts
    // as unfinished.
    return i < s.size();
  }
};

}  // namespace

std::optional<velto_base::json::Value> find_top_level_id(std::string_view text) {
  Scanner sc{text};
  sc.space();
  if (sc.i >= text.size() || text[sc.i] != '{') return std::nullopt;
  ++sc.i;
  for (;;) {
    sc.space();
    if (sc.i >= text.size() || text[sc.i] != '"') return std::nullopt;
    const std::size_t key_start = sc.i;
    if (!sc.string()) return std::nullopt;
    auto key = velto_base::json::parse(text.substr(key_start, sc.i - key_start));
    sc.space();
    if (sc.i >= text.size() || text[sc.i] != ':') return std::nullopt;
    ++sc.i;
    sc.space();
    const std::size_t value_start = sc.i;
    if (!sc.skip_value()) return std::nullopt;
    if (key && key->is_string() && key->as_string() == "id") {
      auto v = velto_base::json::parse(text.substr(value_start, sc.i - value_start));
      if (v && (v->is_string() || v->is_integer())) return *v;
      return std::nullopt;
    }
    sc.space();
    if (sc.i >= text.size() || text[sc.i] != ',') return std::nullopt;
    ++sc.i;
  }
}

}  // namespace velto_relay
