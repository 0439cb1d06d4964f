/*
 * Loads a text list of tokens, one "token id" pair per line, into a table indexed by id.
 * load_vocabulary reads the file whole, checks its encoding, and collects the pairs while tracking
 * the largest id and the blank. It sizes the table once the last line is read, then fills it,
 * turning word-start marks into spaces. Lines without a usable id are passed over, while an id
 * above kMaxTokenId fails the load.
 */
#include "scrivel/decode/tokens.hpp"

#include <optional>

#include <fmt/format.h>

#include "velto_base/files/read_whole.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"

namespace scrivel::decode {
namespace {

// Takes decimal digits with at most one leading plus sign. An empty string, a lone plus, a minus
// or a value over 64 bits gives no id.
std::optional<std::uint64_t> parse_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. At 1844674407370955161 a further 5 still fits, being
    // exactly the 64-bit maximum, and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string replace_marks(std::string_view s) {
  static constexpr std::string_view kMark = "\xE2\x96\x81";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, kMark.size()) == kMark) {
      out.push_back(' ');
      i += kMark.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

}  // namespace

std::expected<LoadedVocabulary, ScrivelError> load_vocabulary(const std::filesystem::path& path) {
  // A token list of a few hundred thousand lines is some megabytes; a file past this bound is
  // not read into memory.
  constexpr std::size_t kMaxTokensBytes = 16u << 20;
  auto read = velto_base::files::read_whole_file(path, kMaxTokensBytes);
  if (!read) return std::unexpected(ScrivelError::io(read.error().message()));
  // The entries below hold views into this string, so it has to stay alive and unchanged until the
  // table is filled.
  const std::string content = std::move(*read);
  if (!velto_base::text::is_valid_utf8(content)) return std::unexpected(ScrivelError::io("stream did not contain valid UTF-8"));

  LoadedVocabulary vocab;
  std::vector<std::pair<std::string_view, std::uint64_t>> entries;
  std::uint64_t largest = 0;
  std::string_view rest = content;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Also removes the carriage return of a Windows line ending, which would otherwise make the id
    // unreadable.
    line = velto_base::text::trim_end(line);
    // Split at every single space: the first part is the token, the second its id.
    const auto first = line.find(' ');
    if (first == std::string_view::npos) continue;
    const std::string_view token = line.substr(0, first);
    std::string_view second = line.substr(first + 1);
    // "a 5 x" gives id 5, but two spaces in a row leave this part empty and the line is skipped.
    second = second.substr(0, second.find(' '));
    const auto id = parse_id(second);
    if (!id) continue;
    // Checked before the id can raise the largest one, since that number decides how much memory
    // the table takes.
    if (*id > kMaxTokenId) {
      return std::unexpected(ScrivelError::config(fmt::format("token id {} in {} is beyond the largest supported id {}",
                                                              *id, path.string(), kMaxTokenId)));
    }
    // If several lines name the blank, the last one sets its id. The token is also stored in the
    // table like the others.
    if (token == "<blk>") {
      vocab.blank_found = true;
      vocab.blank_id = static_cast<std::int32_t>(*id);
    }
    entries.emplace_back(token, *id);
    largest = std::max(largest, *id);
  }
  vocab.tokens.assign(largest + 1, std::string());
  // Ids that no line names keep an empty string: ids 0 and 3 make four entries, with 1 and 2
  // empty. For a repeated id the later line wins.
  for (const auto& [token, id] : entries) vocab.tokens[id] = replace_marks(token);
  velto_base::logging::info("scrivel::decode::tokens",
                            fmt::format("Loaded {} vocab tokens from {}", vocab.tokens.size(), path.string()));
  return vocab;
}

}  // namespace scrivel::decode
