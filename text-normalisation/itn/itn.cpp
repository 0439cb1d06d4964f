/*
 * Turns one spoken phrase into written form by trimming it and offering the same trimmed view to a
 * fixed list of rules. A rule declines with an empty optional, and the first one that answers ends
 * the search.
 */
#include "itn/itn.hpp"

#include <optional>

#include "itn/en/cardinal.hpp"
#include "itn/en/date.hpp"
#include "itn/en/decimal.hpp"
#include "itn/en/electronic.hpp"
#include "itn/en/fraction.hpp"
#include "itn/en/measure.hpp"
#include "itn/en/money.hpp"
#include "itn/en/ordinal.hpp"
#include "itn/en/punctuation.hpp"
#include "itn/en/telephone.hpp"
#include "itn/en/time.hpp"
#include "itn/en/whitelist.hpp"
#include "itn/en/word.hpp"
#include "itn/text.hpp"

namespace itn {

std::string itn_normalize(std::string_view phrase) {
  using Rule = std::optional<std::string> (*)(std::string_view);
  // The order is part of the behaviour: several rules accept the same phrase.
  static constexpr Rule kRules[] = {
      en::whitelist::parse_whitelist, en::punctuation::parse_punctuation, en::word::parse_word,
      en::time::parse_time,           en::date::parse_date,               en::money::parse_money,
      en::measure::parse_measure,     en::decimal::parse_decimal,         en::telephone::parse_telephone,
      en::electronic::parse_electronic, en::fraction::parse_fraction,     en::ordinal::parse_ordinal,
      en::cardinal::parse_cardinal,
  };
  const std::string_view trimmed = text::trim(phrase);
  for (Rule rule : kRules) {
    // The test is for presence, not content, so even an empty string from a rule would count as an
    // answer.
    if (auto written = rule(trimmed)) return *written;
  }
  // A phrase of only white space ends here as an empty string when the rules decline it.
  return std::string(trimmed);
}

}  // namespace itn
