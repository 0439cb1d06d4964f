#include "murrow/tokenizer.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include <fmt/format.h>

namespace murrow {
namespace {

constexpr std::uint64_t kPieceKey = 10;  // field 1, length-delimited
constexpr std::size_t kMaxVarint = 10;
constexpr std::string_view kWordStart = "\xE2\x96\x81";

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;

  std::size_t left() const { return bytes.size() - pos; }

  // A base-128 varint of at most ten bytes; empty when no byte of it ends the number.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    const std::size_t limit = std::min(kMaxVarint, left());
    for (std::size_t i = 0; i < limit; ++i) {
      const std::uint8_t b = bytes[pos + i];
      value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) {
        pos += i + 1;
        return value;
      }
    }
    return std::nullopt;
  }
};

enum class Skip { Done, PastEnd, Stop, BadVarint };

// Skips one field's value by its wire type.
Skip skip_field(Reader& r, std::uint64_t key) {
  switch (key % 8) {
    case 0:
      if (r.left() == 0 || !r.varint()) return Skip::BadVarint;
      return Skip::Done;
    case 1:
      if (r.left() < 8) return Skip::PastEnd;
      r.pos += 8;
      return Skip::Done;
    case 2: {
      auto len = r.varint();
      if (!len) return Skip::BadVarint;
      if (*len > r.left()) return Skip::PastEnd;
      r.pos += static_cast<std::size_t>(*len);
      return Skip::Done;
    }
    case 5:
      if (r.left() < 4) return Skip::PastEnd;
      r.pos += 4;
      return Skip::Done;
    default:
      return Skip::Stop;
  }
}

// One piece record; empty when the record is malformed or cut short.
std::optional<std::string> parse_piece_record(std::span<const std::uint8_t> record) {
  Reader r{record};
  std::string piece;
  while (r.left() > 0) {
    auto key = r.varint();
    if (!key) return std::nullopt;
    if (*key == kPieceKey) {
      auto len = r.varint();
      if (!len || *len > r.left()) return std::nullopt;
      const auto* start = reinterpret_cast<const char*>(record.data() + r.pos);
      piece = utf8_lossy(std::string_view(start, static_cast<std::size_t>(*len)));
      r.pos += static_cast<std::size_t>(*len);
      continue;
    }
    switch (skip_field(r, *key)) {
      case Skip::Done:
        break;
      case Skip::Stop:
        return piece;
      case Skip::PastEnd:
      case Skip::BadVarint:
        return std::nullopt;
    }
  }
  return piece;
}

// Length of the UTF-8 sequence a lead byte starts and the range its second byte must fall in.
struct Lead {
  int length;
  std::uint8_t lo;
  std::uint8_t hi;
};

std::optional<Lead> lead_of(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return Lead{2, 0x80, 0xBF};
  if (b == 0xE0) return Lead{3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return Lead{3, 0x80, 0xBF};
  if (b == 0xED) return Lead{3, 0x80, 0x9F};
  if (b == 0xF0) return Lead{4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return Lead{4, 0x80, 0xBF};
  if (b == 0xF4) return Lead{4, 0x80, 0x8F};
  return std::nullopt;
}

// Decodes one code point at `pos` (valid UTF-8 assumed) and returns its length.
std::size_t code_point_at(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  const int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  cp = b0 & (0xFF >> (len + 1));
  for (int i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<std::uint8_t>(s[pos + i]) & 0x3F);
  return static_cast<std::size_t>(len);
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool is_lower(std::uint8_t c) { return c >= 'a' && c <= 'z'; }
bool is_upper(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }

bool is_language_tag(std::string_view p) {
  auto u = [&](std::size_t i) { return static_cast<std::uint8_t>(p[i]); };
  if (p.size() == 4) return p[0] == '<' && is_lower(u(1)) && is_lower(u(2)) && p[3] == '>';
  if (p.size() == 7) {
    return p[0] == '<' && is_lower(u(1)) && is_lower(u(2)) && p[3] == '-' && is_upper(u(4)) && is_upper(u(5)) &&
           p[6] == '>';
  }
  return false;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    auto lead = lead_of(b);
    if (!lead) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence; an invalid one becomes one U+FFFD.
    std::size_t n = 1;
    while (n < static_cast<std::size_t>(lead->length) && i + n < bytes.size()) {
      const auto c = static_cast<std::uint8_t>(bytes[i + n]);
      const std::uint8_t lo = n == 1 ? lead->lo : 0x80;
      const std::uint8_t hi = n == 1 ? lead->hi : 0xBF;
      if (c < lo || c > hi) break;
      ++n;
    }
    if (n == static_cast<std::size_t>(lead->length)) {
      out.append(bytes.substr(i, n));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += n;
  }
  return out;
}

std::expected<Vocabulary, RunnerError> parse_sentencepiece_model(std::span<const std::uint8_t> bytes) {
  Reader r{bytes};
  Vocabulary vocabulary;
  while (r.left() > 0) {
    auto key = r.varint();
    if (!key) return std::unexpected(RunnerError::tokenizer("Invalid varint"));
    if (*key == kPieceKey) {
      auto len = r.varint();
      if (!len) return std::unexpected(RunnerError::tokenizer("Invalid varint"));
      if (*len > r.left()) {
        return std::unexpected(RunnerError::tokenizer(
            fmt::format("Truncated piece record for token {} ({} bytes, {} left)", vocabulary.size(), *len, r.left())));
      }
      auto piece = parse_piece_record(bytes.subspan(r.pos, static_cast<std::size_t>(*len)));
      if (!piece) {
        return std::unexpected(RunnerError::tokenizer(fmt::format("Malformed piece record for token {}", vocabulary.size())));
      }
      vocabulary.push_back(std::move(*piece));
      r.pos += static_cast<std::size_t>(*len);
      continue;
    }
    const Skip skip = skip_field(r, *key);
    if (skip == Skip::BadVarint) return std::unexpected(RunnerError::tokenizer("Invalid varint"));
    if (skip != Skip::Done) break;
  }
  if (vocabulary.empty()) return std::unexpected(RunnerError::tokenizer("No tokens found in model"));
  return vocabulary;
}

std::expected<Vocabulary, RunnerError> read_tokenizer_model(const std::filesystem::path& folder) {
  const auto path = folder / "tokenizer.model";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(RunnerError::tokenizer(fmt::format("Failed to open tokenizer.model: {}", std::strerror(errno))));
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(RunnerError::tokenizer("Failed to read tokenizer.model: " + ec.message()));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return std::unexpected(RunnerError::tokenizer(fmt::format("Failed to read tokenizer.model: {}", std::strerror(errno))));
  }
  return parse_sentencepiece_model(bytes);
}

std::vector<std::uint64_t> language_tag_tokens(const Vocabulary& vocabulary) {
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < vocabulary.size(); ++i) {
    if (is_language_tag(vocabulary[i])) ids.push_back(i);
  }
  return ids;
}

std::string decode_piece(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  std::size_t i = 0;
  while (i < piece.size()) {
    if (piece.substr(i, kWordStart.size()) == kWordStart) {
      out.push_back(' ');
      i += kWordStart.size();
    } else {
      out.push_back(piece[i++]);
    }
  }
  return out;
}

std::string decode_token_ids(const Vocabulary& vocabulary, std::span<const std::uint64_t> ids) {
  std::string text;
  for (const auto id : ids) {
    if (id < vocabulary.size()) text += decode_piece(vocabulary[static_cast<std::size_t>(id)]);
  }
  // Pieces come from a lossy UTF-8 decode, so the text is valid UTF-8 here.
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t cp = 0;
    const std::size_t len = code_point_at(text, start, cp);
    if (!is_white_space(cp)) break;
    start += len;
  }
  return text.substr(start);
}

}  // namespace murrow
