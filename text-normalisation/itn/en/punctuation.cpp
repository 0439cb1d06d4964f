/*
 * Maps a phrase that is, as a whole, the spoken name of a punctuation mark to its symbol. The
 * phrase is lowercased, trimmed and compared with each table entry in turn; a mark named inside a
 * longer sentence is not replaced.
 */
#include "itn/en/punctuation.hpp"

#include <utility>
#include <vector>

#include "itn/text.hpp"

namespace itn::en::punctuation {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Names must be lowercase, with single spaces between words, or the comparison can never match. No
// name occurs twice, so the order has no effect; several names may share one symbol, as "hyphen"
// and "dash" do.
const std::vector<Pair>& punctuation_words() {
  static const std::vector<Pair> pairs = {
      {"exclamation point", "!"}, {"exclamation mark", "!"}, {"question mark", "?"},
      {"open parenthesis", "("},  {"close parenthesis", ")"}, {"left parenthesis", "("},
      {"right parenthesis", ")"}, {"open bracket", "["},     {"close bracket", "]"},
      {"left bracket", "["},      {"right bracket", "]"},    {"open brace", "{"},
      {"close brace", "}"},       {"left brace", "{"},       {"right brace", "}"},
      {"double quote", "\""},     {"single quote", "'"},     {"forward slash", "/"},
      {"back slash", "\\"},       {"comma", ","},            {"colon", ":"},
      {"semicolon", ";"},         {"hyphen", "-"},           {"dash", "-"},
      {"ellipsis", "..."},        {"ampersand", "&"},        {"asterisk", "*"},
      {"at sign", "@"},           {"hash", "#"},             {"percent", "%"},
      {"plus", "+"},              {"equals", "="},           {"tilde", "~"},
      {"underscore", "_"},        {"pipe", "|"},             {"slash", "/"},
      {"period", "."},            {"dot", "."},
  };
  return pairs;
}

}  // namespace

std::optional<std::string> parse_punctuation(std::string_view phrase) {
  const std::string l = text::lower(phrase);
  // key is a view into l, so l has to stay a named variable.
  const std::string_view key = text::trim(l);
  for (const auto& [spoken, symbol] : punctuation_words()) {
    if (key == spoken) return std::string(symbol);
  }
  return std::nullopt;
}

}  // namespace itn::en::punctuation
