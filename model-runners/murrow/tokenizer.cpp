/*
 * Reads the piece strings out of a SentencePiece model and turns token ids back into text.
 * read_tokenizer_model loads the file and hands its bytes to parse_sentencepiece_model, which
 * walks the top-level fields with a Reader and passes each piece record to parse_piece_record.
 * Both levels step over other fields with skip_field but react differently to its failures. A
 * token id is simply the position of its piece in the resulting vector, so each piece record has
 * to add exactly one entry, even an empty one.
 */
#include "murrow/tokenizer.hpp"

#include <optional>

#include <fmt/format.h>

#include "velto_base/files/read_whole.hpp"
#include "velto_base/text/utf8.hpp"

namespace murrow {
namespace {

// A key is the field number times 8 plus the wire type: 1 * 8 + 2 = 10. The same key marks a
// record at the top level and the piece string inside a record.
constexpr std::uint64_t kPieceKey = 10;  // field 1, length-delimited
constexpr std::size_t kMaxVarint = 10;
constexpr std::string_view kWordStart = "\xE2\x96\x81";

// A cursor over bytes it does not own. Every move of pos is checked against left() first, so pos
// never passes the end and the unsigned subtraction in left() cannot wrap.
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
      // Seven bits per byte, lowest group first: 0x96 0x01 gives 22 + (1 << 7) = 150. The cast
      // comes before the shift because the shift reaches 63 bits.
      value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) {
        // The position moves on success alone; a failed read leaves it where it was.
        pos += i + 1;
        return value;
      }
    }
    return std::nullopt;
  }
};

// Done leaves the reader at the next key. PastEnd means the value is longer than the bytes left,
// and Stop means a wire type that is not handled here, such as a group.
enum class Skip { Done, PastEnd, Stop, BadVarint };

// Skips one field's value by its wire type.
Skip skip_field(Reader& r, std::uint64_t key) {
  // The low three bits of the key are the wire type; the field number does not matter for
  // skipping.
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
      // Compared as 64-bit numbers before the cast, so a huge length cannot wrap the position.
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
      // Invalid UTF-8 is replaced rather than refused. A later piece string in the same record
      // overwrites this one.
      piece = velto_base::text::utf8_lossy(std::string_view(start, static_cast<std::size_t>(*len)));
      r.pos += static_cast<std::size_t>(*len);
      continue;
    }
    switch (skip_field(r, *key)) {
      case Skip::Done:
        break;
      case Skip::Stop:
        // An unhandled wire type ends the record but keeps what was read, so the record still
        // takes its id.
        return piece;
      case Skip::PastEnd:
      case Skip::BadVarint:
        return std::nullopt;
    }
  }
  return piece;
}

bool is_lower(std::uint8_t c) { return c >= 'a' && c <= 'z'; }
bool is_upper(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }

// Accepts two lowercase letters, optionally followed by a hyphen and two uppercase ones, all ASCII
// and in angle brackets. "<en_US>" and "<eng>" do not match.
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
      // The record is parsed in its own subspan, so a length inside it cannot reach into the next
      // record.
      auto piece = parse_piece_record(bytes.subspan(r.pos, static_cast<std::size_t>(*len)));
      if (!piece) {
        return std::unexpected(RunnerError::tokenizer(fmt::format("Malformed piece record for token {}", vocabulary.size())));
      }
      vocabulary.push_back(std::move(*piece));
      // Moves by the full record length, wherever the record parser stopped.
      r.pos += static_cast<std::size_t>(*len);
      continue;
    }
    const Skip skip = skip_field(r, *key);
    if (skip == Skip::BadVarint) return std::unexpected(RunnerError::tokenizer("Invalid varint"));
    // An unhandled or overlong field outside the piece records ends the parse, and the pieces read
    // so far are kept.
    if (skip != Skip::Done) break;
  }
  if (vocabulary.empty()) return std::unexpected(RunnerError::tokenizer("No tokens found in model"));
  return vocabulary;
}

std::expected<Vocabulary, RunnerError> read_tokenizer_model(const std::filesystem::path& folder) {
  // A SentencePiece model of a few hundred thousand pieces is some megabytes; no file past this
  // bound is one, and it is not read into memory.
  constexpr std::size_t kMaxModelBytes = 64u << 20;
  auto read = velto_base::files::read_whole_file(folder / "tokenizer.model", kMaxModelBytes);
  if (!read) {
    // Picks the verb of the message: a missing file or refused permission is reported as a failure
    // to open, other errors as a failure to read.
    const bool opened = read.error() != std::errc::no_such_file_or_directory && read.error() != std::errc::permission_denied;
    return std::unexpected(
        RunnerError::tokenizer(fmt::format("Failed to {} tokenizer.model: {}", opened ? "read" : "open", read.error().message())));
  }
  const std::vector<std::uint8_t> bytes(read->begin(), read->end());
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
    // Near the end substr returns fewer bytes, which cannot equal the three-byte mark, so no
    // separate length check is needed.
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
  // Trimmed once after joining, so the spaces between words survive.
  return std::string(velto_base::text::trim_start(text));
}

}  // namespace murrow
