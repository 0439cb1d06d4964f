#include "itn/en/word.hpp"

#include "itn/en/cardinal.hpp"
#include "itn/text.hpp"

namespace itn::en::word {
namespace {

bool is_ascii_punctuation(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) || (u >= 123 && u <= 126);
}

}  // namespace

std::optional<std::string> parse_word(std::string_view phrase) {
  const auto words = text::split_words(phrase);
  if (words.size() >= 2) {
    bool letters = true;
    for (std::size_t i = 0; i + 1 < words.size() && letters; ++i) {
      letters = words[i].size() == 1 && text::is_ascii_alpha(words[i][0]);
    }
    // A scale word read alone is a count with its article ("a hundred" is 100), not the
    // number of a code ("a100").
    if (letters && !cardinal::scale_word(text::lower(words.back()))) {
      if (auto v = cardinal::parse_cardinal_words(words.back())) {
        std::string out;
        for (std::size_t i = 0; i + 1 < words.size(); ++i) out += words[i];
        return out + text::to_decimal(*v);
      }
    }
  }
  if (phrase.size() > 1 && is_ascii_punctuation(phrase.back())) {
    if (auto c = cardinal::parse_cardinal(phrase.substr(0, phrase.size() - 1))) {
      return *c + " " + phrase.back();
    }
  }
  return std::nullopt;
}

}  // namespace itn::en::word
