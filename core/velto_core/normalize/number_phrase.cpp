// Number-phrase detection: runs of spoken number words with the word after them.
#include <array>
#include <limits>
#include <unordered_map>

#include "velto_core/normalize/detect.hpp"
#include "velto_core/normalize/word_set.hpp"

namespace velto_core::normalize::detect {
namespace {

// Sorts number words by the place they can take in a number. A Unit may follow a Tens word
// ("twenty one"), a Teen may not ("twenty ten"), and a Scale multiplies what stands before it.
enum class Kind : std::uint8_t { Unit, Teen, Tens, Scale };

// One number word with its role and value. "hundred" has the same role as "thousand", but
// parse_cardinal_words tells them apart by value, since hundreds are counted inside a group and
// the larger scales close one.
struct NumberWord {
  Kind kind;
  std::uint64_t value;
};

// Matches the whole word exactly, so a capital letter or a joined "twenty-one" finds nothing. The
// common misspelling "fourty" is listed and counts as 40.
std::optional<NumberWord> number_word(std::string_view w) {
  struct Row {
    std::string_view word;
    Kind kind;
    std::uint64_t value;
  };
  static constexpr Row kRows[] = {
      {"zero", Kind::Unit, 0},         {"nought", Kind::Unit, 0},      {"one", Kind::Unit, 1},
      {"two", Kind::Unit, 2},          {"three", Kind::Unit, 3},       {"four", Kind::Unit, 4},
      {"five", Kind::Unit, 5},         {"six", Kind::Unit, 6},         {"seven", Kind::Unit, 7},
      {"eight", Kind::Unit, 8},        {"nine", Kind::Unit, 9},        {"ten", Kind::Teen, 10},
      {"eleven", Kind::Teen, 11},      {"twelve", Kind::Teen, 12},     {"thirteen", Kind::Teen, 13},
      {"fourteen", Kind::Teen, 14},    {"fifteen", Kind::Teen, 15},    {"sixteen", Kind::Teen, 16},
      {"seventeen", Kind::Teen, 17},   {"eighteen", Kind::Teen, 18},   {"nineteen", Kind::Teen, 19},
      {"twenty", Kind::Tens, 20},      {"thirty", Kind::Tens, 30},     {"forty", Kind::Tens, 40},
      {"fourty", Kind::Tens, 40},      {"fifty", Kind::Tens, 50},      {"sixty", Kind::Tens, 60},
      {"seventy", Kind::Tens, 70},     {"eighty", Kind::Tens, 80},     {"ninety", Kind::Tens, 90},
      {"hundred", Kind::Scale, 100},   {"thousand", Kind::Scale, 1000}, {"million", Kind::Scale, 1000000},
      {"billion", Kind::Scale, 1000000000},
  };
  // Built once, on the first call, and only read after that. The keys are views of string
  // literals, which last as long as the program, so they stay valid.
  static const std::unordered_map<std::string_view, NumberWord> kTable = [] {
    std::unordered_map<std::string_view, NumberWord> t;
    for (const auto& r : kRows) t.emplace(r.word, NumberWord{r.kind, r.value});
    return t;
  }();
  const auto it = kTable.find(w);
  if (it == kTable.end()) return std::nullopt;
  return it->second;
}

// Turns the last word of an ordinal into its cardinal, which lets parse_ordinal_words reuse the
// cardinal grammar: "twenty first" becomes "twenty one". The result is a view of a literal, so
// callers may store it.
std::optional<std::string_view> ordinal_to_cardinal_word(std::string_view w) {
  static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
      {"first", "one"},           {"second", "two"},          {"third", "three"},        {"fourth", "four"},
      {"fifth", "five"},          {"sixth", "six"},           {"seventh", "seven"},      {"eighth", "eight"},
      {"ninth", "nine"},          {"tenth", "ten"},           {"eleventh", "eleven"},    {"twelfth", "twelve"},
      {"thirteenth", "thirteen"}, {"fourteenth", "fourteen"}, {"fifteenth", "fifteen"},  {"sixteenth", "sixteen"},
      {"seventeenth", "seventeen"}, {"eighteenth", "eighteen"}, {"nineteenth", "nineteen"}, {"twentieth", "twenty"},
      {"thirtieth", "thirty"},    {"fortieth", "forty"},      {"fiftieth", "fifty"},     {"sixtieth", "sixty"},
      {"seventieth", "seventy"},  {"eightieth", "eighty"},    {"ninetieth", "ninety"},   {"hundredth", "hundred"},
      {"thousandth", "thousand"},
  };
  for (const auto& [ordinal, cardinal] : kRows) {
    if (ordinal == w) return cardinal;
  }
  return std::nullopt;
}

// Leaves out zero, so that "twenty zero" is not read as 20 and "zero hundred" is not read as a
// multiple of a hundred.
bool is_unit_1_9(const std::optional<NumberWord>& n) { return n && n->kind == Kind::Unit && n->value >= 1; }

struct Currency {
  CurrencyCode code;
  std::size_t tokens;  // 1 or 2
};

// Pounds are money here and are absent from the measure units, so "five pounds" turns into a
// currency amount and not a weight.
std::optional<CurrencyCode> currency_word(std::string_view w) {
  if (in(w, {"euro", "euros"})) return CurrencyCode::Euro;
  if (in(w, {"pound", "pounds"})) return CurrencyCode::Pound;
  if (in(w, {"dollar", "dollars"})) return CurrencyCode::Dollar;
  if (w == "yen") return CurrencyCode::Yen;
  if (in(w, {"yuan", "renminbi"})) return CurrencyCode::Yuan;
  if (in(w, {"rupee", "rupees"})) return CurrencyCode::Rupee;
  if (in(w, {"rand", "rands"})) return CurrencyCode::Rand;
  if (in(w, {"shekel", "shekels"})) return CurrencyCode::Shekel;
  return std::nullopt;
}

// Both words must match. A pair can name a currency that neither word names alone: "francs" is
// unknown to currency_word, while "swiss francs" is found here.
std::optional<CurrencyCode> currency_pair(std::string_view a, std::string_view b) {
  const bool dollars = in(b, {"dollar", "dollars"});
  if (a == "british" && in(b, {"pound", "pounds"})) return CurrencyCode::Pound;
  if (in(a, {"us", "american"}) && dollars) return CurrencyCode::Dollar;
  if (a == "japanese" && b == "yen") return CurrencyCode::Yen;
  if (a == "chinese" && in(b, {"yuan", "renminbi"})) return CurrencyCode::Yuan;
  if (a == "indian" && in(b, {"rupee", "rupees"})) return CurrencyCode::Rupee;
  if (in(a, {"australian", "aussie"}) && dollars) return CurrencyCode::AustralianDollar;
  if (a == "canadian" && dollars) return CurrencyCode::CanadianDollar;
  if (a == "swiss" && in(b, {"franc", "francs"})) return CurrencyCode::SwissFranc;
  return std::nullopt;
}

bool is_sub_unit_of(CurrencyCode code, std::string_view w) {
  switch (code) {
    case CurrencyCode::Euro:
    case CurrencyCode::Dollar:
    case CurrencyCode::Rand: return in(w, {"cent", "cents"});
    case CurrencyCode::Pound: return in(w, {"pence", "penny"});
    case CurrencyCode::Rupee: return in(w, {"paisa", "paise"});
    case CurrencyCode::SwissFranc: return in(w, {"rappen", "centime", "centimes"});
    case CurrencyCode::Shekel: return in(w, {"agora", "agorot"});
    default: return false;
  }
}

// Accepts a sub-unit of whichever currency, for starts_unit_expression, which has no currency to
// check the word against.
bool is_sub_unit_word(std::string_view w) {
  static const WordSet kWords{"cent", "cents", "pence", "penny", "paisa", "paise", "rappen", "centime", "centimes", "agora", "agorot"};
  return kWords.contains(w);
}

bool is_time_unit(std::string_view w) {
  static const WordSet kWords{"day", "days", "hour", "hours", "week", "weeks", "month", "months", "year", "years", "second",
                "seconds", "minute", "minutes", "decade", "decades", "quarter", "quarters", "millisecond",
                "milliseconds"};
  return kWords.contains(w);
}

// Wider than the set of units with a symbol: "tons" and "degrees" count as units here, but
// one_word_symbol returns nothing for them, and measure then leaves the unit word as spoken.
bool is_measure_unit(std::string_view w) {
  static const WordSet kWords{"ton",        "tons",        "tonne",       "tonnes",      "kilo",        "kilos",
                "gram",       "grams",       "kilogram",    "kilograms",   "milligram",   "milligrams",
                "mile",       "miles",       "yard",        "yards",       "foot",        "feet",
                "inch",       "inches",      "metre",       "meter",       "metres",      "meters",
                "kilometre",  "kilometer",   "kilometres",  "kilometers",  "centimetre",  "centimeter",
                "centimetres", "centimeters", "millimetre", "millimeter",  "millimetres", "millimeters",
                "litre",      "liter",       "litres",      "liters",      "millilitre",  "milliliter",
                "millilitres", "milliliters", "degree",     "degrees",     "gigabyte",    "gigabytes",
                "megabyte",   "megabytes",   "terabyte",    "terabytes"};
  return kWords.contains(w);
}

// Units that a spoken "kilo" may prefix.
bool is_prefixed_unit(std::string_view w) {
  static const WordSet kWords{"watt",   "watts",   "liter",  "liters",   "litre",   "litres",  "meter",  "meters",
                              "metre",  "metres",  "gram",   "grams",    "byte",    "bytes",   "bit",    "bits",
                              "hertz",  "joule",   "joules", "calorie",  "calories", "volt",   "volts",  "amp",
                              "amps",   "ampere",  "amperes", "ohm",     "ohms",    "newton",  "newtons", "pascal",
                              "pascals", "second", "seconds", "ton",     "tons",    "tonne",   "tonnes"};
  return kWords.contains(w);
}

// Words that carry on a number as a decade or century ("nineteen eighties", "the eighteen
// hundreds"); the number before them is not a count of its own.
bool is_decade_word(std::string_view w) {
  static const WordSet kWords{"twenties", "thirties", "forties",  "fifties", "sixties",
                              "seventies", "eighties", "nineties", "hundreds"};
  return kWords.contains(w);
}

// number_word does not know these two, so they count as a digit only after "point", or between two
// numbers where number_run_end looks for them.
bool is_oh(std::string_view w) { return w == "o" || w == "oh"; }

// A written unit. `space` tells whether a blank goes between number and symbol, as in "5 kg"
// against "20°C".
struct Symbol {
  std::string_view text;
  bool space;
};

// "kilo" maps to "kg" without regard to the next word, so a caller must first rule out its use as
// a prefix, as measure does.
std::optional<Symbol> one_word_symbol(std::string_view w) {
  if (in(w, {"kilo", "kilos", "kilogram", "kilograms"})) return Symbol{"kg", true};
  if (in(w, {"gram", "grams"})) return Symbol{"g", true};
  if (in(w, {"milligram", "milligrams"})) return Symbol{"mg", true};
  if (in(w, {"tonne", "tonnes"})) return Symbol{"t", true};
  if (in(w, {"mile", "miles"})) return Symbol{"mi", true};
  if (in(w, {"yard", "yards"})) return Symbol{"yd", true};
  if (in(w, {"foot", "feet"})) return Symbol{"ft", true};
  if (in(w, {"inch", "inches"})) return Symbol{"in", true};
  if (in(w, {"metre", "meter", "metres", "meters"})) return Symbol{"m", true};
  if (in(w, {"kilometre", "kilometer", "kilometres", "kilometers"})) return Symbol{"km", true};
  if (in(w, {"centimetre", "centimeter", "centimetres", "centimeters"})) return Symbol{"cm", true};
  if (in(w, {"millimetre", "millimeter", "millimetres", "millimeters"})) return Symbol{"mm", true};
  if (in(w, {"litre", "liter", "litres", "liters"})) return Symbol{"L", true};
  if (in(w, {"millilitre", "milliliter", "millilitres", "milliliters"})) return Symbol{"mL", true};
  if (in(w, {"gigabyte", "gigabytes"})) return Symbol{"GB", true};
  if (in(w, {"megabyte", "megabytes"})) return Symbol{"MB", true};
  if (in(w, {"terabyte", "terabytes"})) return Symbol{"TB", true};
  return std::nullopt;
}

// Two-word units: degrees with a scale, and cubic or square lengths. `known` tells whether
// the pair is a unit at all; the symbol may still be absent (cubic inches).
std::optional<Symbol> two_word_symbol(std::string_view a, std::string_view b, bool* known) {
  *known = false;
  const bool degree = in(a, {"degree", "degrees"});
  if (degree && in(b, {"celsius", "centigrade"})) {
    *known = true;
    return Symbol{"°C", false};
  }
  if (degree && b == "fahrenheit") {
    *known = true;
    return Symbol{"°F", false};
  }
  if ((a == "cubic" || a == "square") && is_measure_unit(b)) {
    *known = true;
    const bool foot = in(b, {"foot", "feet"});
    const bool metre = in(b, {"metre", "meter", "metres", "meters"});
    const bool centimetre = in(b, {"centimetre", "centimeter", "centimetres", "centimeters"});
    if (a == "cubic") {
      if (foot) return Symbol{"ft³", true};
      if (metre) return Symbol{"m³", true};
      if (centimetre) return Symbol{"cm³", true};
      return std::nullopt;
    }
    if (foot) return Symbol{"ft²", true};
    if (in(b, {"mile", "miles"})) return Symbol{"mi²", true};
    if (metre) return Symbol{"m²", true};
    if (in(b, {"kilometre", "kilometer", "kilometres", "kilometers"})) return Symbol{"km²", true};
    if (centimetre) return Symbol{"cm²", true};
  }
  return std::nullopt;
}

// Asks only whether the pair is a unit and drops the symbol. A flagged first token keeps the two
// words apart, and the size check makes the second index valid.
bool two_word_unit(const std::vector<SpokenToken>& tokens, std::size_t a) {
  if (a + 1 >= tokens.size() || flagged(tokens[a])) return false;
  bool known = false;
  two_word_symbol(tokens[a].text, tokens[a + 1].text, &known);
  return known;
}

bool is_weekday_or_month(std::string_view w) {
  static const WordSet kWords{"mon",     "tue",      "wed",       "thu",    "fri",     "sat",       "sun",      "tues",
                "thur",    "thurs",    "monday",    "tuesday", "wednesday", "thursday", "friday",   "saturday",
                "sunday",  "jan",      "feb",       "mar",    "apr",     "may",       "jun",      "jul",
                "aug",     "sep",      "oct",       "nov",    "dec",     "june",      "july",     "sept",
                "march",   "april",    "august",    "january", "february", "october",  "november", "december",
                "september"};
  return kWords.contains(w);
}

// Narrower than is_weekday_or_month, because after "of" only a month makes a date: "first of may"
// passes, "first of monday" does not.
bool is_month(std::string_view w) {
  static const WordSet kWords{"jan",   "feb",   "mar",    "apr",     "may",      "jun",     "jul",      "aug",
                "sep",   "oct",   "nov",    "dec",     "june",     "july",    "sept",     "march",
                "april", "august", "january", "february", "october", "november", "december", "september"};
  return kWords.contains(w);
}

// Single digits only. A fraction spoken as "point twenty five" is therefore not read, since
// phrase_value gives up at the first word outside this set.
bool is_spoken_digit(std::string_view w) {
  static const WordSet kWords{"zero", "oh", "o", "nought", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  return kWords.contains(w);
}

// The word must have passed is_spoken_digit: the last line reads the lookup result without a
// check, and a value above 9 would not give a digit character.
char spoken_digit_char(std::string_view w) {
  if (in(w, {"zero", "oh", "o", "nought"})) return '0';
  return static_cast<char>('0' + number_word(w)->value);
}

// Like mul below, reports overflow as an empty result instead of wrapping round, so
// parse_cardinal_words refuses the phrase rather than return a wrong value.
std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Collects the words of the half-open range [from, to). The result holds views, not copies, so the
// token text must outlive it.
std::vector<std::string_view> texts(const std::vector<SpokenToken>& tokens, std::size_t from, std::size_t to) {
  std::vector<std::string_view> out;
  for (std::size_t i = from; i < to; ++i) out.push_back(tokens[i].text);
  return out;
}

// The value of the phrase: ordinal, decimal, cardinal or year, in that order.
std::optional<Amount> phrase_value(const std::vector<std::string_view>& words) {
  if (words.empty()) return std::nullopt;
  // If the last word is an ordinal but the phrase does not parse as one, control goes on to the
  // readings below instead of stopping here.
  if (ordinal_to_cardinal_word(words.back())) {
    const auto p = parse_ordinal_words(words);
    if (p.complete) return Amount{AmountKind::Ordinal, p.value, {}};
  }
  // The bound leaves out the last word, so a trailing "point" with no digits after it is not taken
  // as a decimal.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] != "point") continue;
    std::string fraction;
    for (std::size_t k = i + 1; k < words.size(); ++k) {
      if (!is_spoken_digit(words[k])) return std::nullopt;
      // The fraction is kept as text because its zeros count: "one point oh five" gives "05",
      // which an integer would shrink to 5.
      fraction.push_back(spoken_digit_char(words[k]));
    }
    std::uint64_t whole = 0;
    // With nothing before "point" the whole part stays 0, so "point five" is a valid 0 and "5". A
    // second "point" is not a digit and was refused in the loop above.
    if (i > 0) {
      const auto p = parse_cardinal_words({words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i)});
      if (!p.complete) return std::nullopt;
      whole = p.value;
    }
    return Amount{AmountKind::Decimal, whole, fraction};
  }
  if (const auto p = parse_cardinal_words(words); p.complete) return Amount{AmountKind::Cardinal, p.value, {}};
  // No phrase reads both ways. A year needs a teen or tens word in second place, and the cardinal
  // grammar stops there: "twenty ten" fails as a cardinal and becomes 2010.
  if (const auto p = parse_year_words(words); p.complete) return Amount{AmountKind::Year, p.value, {}};
  return std::nullopt;
}

// True when the word at t stands in a comma-separated run with at least two other number words. In
// "one, two, three" each of the three qualifies; in "five, six" each has only one neighbour, and
// neither does.
bool counting_sequence(const std::vector<SpokenToken>& tokens, std::size_t t) {
  std::size_t count = 0;
  // Walks back over number words that are each followed by a comma. The first word that breaks the
  // pattern ends the run.
  for (std::size_t k = t; k > 0 && number_word(tokens[k - 1].text) && tokens[k - 1].comma_after; --k) ++count;
  if (tokens[t].comma_after) {
    // Counts the word before testing its comma, because the last item of a list has none after it.
    for (std::size_t k = t + 1; k < tokens.size() && number_word(tokens[k].text); ++k) {
      ++count;
      if (!tokens[k].comma_after) break;
    }
  }
  return count >= 2;
}

// Picks the rule for a number that was not joined to a unit. An empty result means the words are
// left as spoken, which is the outcome for a small number or a lone ordinal without supporting
// context.
std::optional<SpokenSpan> classify(const std::vector<SpokenToken>& tokens, std::size_t t, std::size_t e,
                                   const Amount& amount) {
  const std::size_t words = e - t;
  SpokenSpan span{{}, t, e, EditCategory::Cardinal, amount};
  switch (amount.kind) {
    case AmountKind::Cardinal:
      if (words > 1) {
        // A single word from zero to twelve needs a reason to become digits: "five" alone stays,
        // while "page five" and "one, two, three" are written. From thirteen up the value is
        // enough.
        span.rule_id = rule::kCardinalMultiword;
      } else if (amount.whole >= 13) {
        span.rule_id = rule::kCardinalNonIdiomValue;
      } else if (counting_sequence(tokens, t)) {
        span.rule_id = rule::kCardinalCountingSequence;
      } else if (t > 0 && is_head_noun(tokens[t - 1].text)) {
        span.rule_id = rule::kCardinalHeadNoun;
      } else {
        return std::nullopt;
      }
      return span;
    case AmountKind::Decimal:
      span.rule_id = rule::kDecimal;
      span.category = EditCategory::Decimal;
      return span;
    case AmountKind::Year:
      span.rule_id = rule::kYear;
      span.category = EditCategory::Year;
      return span;
    case AmountKind::Ordinal: {
      span.category = EditCategory::Ordinal;
      if (words > 1) {
        span.rule_id = rule::kOrdinalCompound;
        return span;
      }
      // A lone ordinal is common in plain speech ("the first time"), so it needs a date beside it:
      // "may first", "monday the first" or "first of may".
      const bool before = t > 0 && is_weekday_or_month(tokens[t - 1].text);
      const bool before_the =
          t > 1 && tokens[t - 1].text == "the" && is_weekday_or_month(tokens[t - 2].text);
      const bool of_month = e + 1 < tokens.size() && tokens[e].text == "of" && is_month(tokens[e + 1].text);
      if (!before && !before_the && !of_month) return std::nullopt;
      span.rule_id = rule::kOrdinalDateContext;
      return span;
    }
  }
  return std::nullopt;
}

// Reads a currency at n, the index just after the amount, and then tries to add a smaller part. n
// must be a valid index. The span covers all words it uses, so the currency words are replaced
// along with the number.
std::optional<SpokenSpan> money(const std::vector<SpokenToken>& tokens, std::size_t t, std::size_t n,
                                const Amount& amount) {
  std::optional<CurrencyCode> code;
  std::size_t currency_end = n;
  // A two-word name needs a second token and no flag on the first, or words from both sides of a
  // break would be joined.
  if (n + 1 < tokens.size() && !flagged(tokens[n])) {
    code = currency_pair(tokens[n].text, tokens[n + 1].text);
    if (code) currency_end = n + 2;
  }
  if (!code) {
    code = currency_word(tokens[n].text);
    if (code) currency_end = n + 1;
  }
  if (!code) return std::nullopt;
  MoneyValue value{amount, *code, std::nullopt};
  std::size_t end = currency_end;
  const SpokenToken& last = tokens[currency_end - 1];
  // Nothing is added across a flagged currency word. Yen and yuan also skip this step, so a number
  // after them stays outside the amount.
  if (!flagged(last) && *code != CurrencyCode::Yen && *code != CurrencyCode::Yuan) {
    std::size_t c = currency_end;
    if (c < tokens.size() && tokens[c].text == "and") ++c;
    // If no number starts at c, the end equals c and the span stops at the currency. An "and"
    // skipped just before is then left in the text.
    const std::size_t ce = number_phrase_end(tokens, c);
    if (ce > c) {
      const auto p = parse_cardinal_words(texts(tokens, c, ce));
      // The limit of 100 keeps the part within two decimal places and makes the narrowing to eight
      // bits below lossless.
      if (p.complete && p.value < 100) {
        const auto cents = static_cast<std::uint8_t>(p.value);
        // A comma before the sub-unit word is a pause inside the amount; a full stop ends
        // it, and the next sentence may start with the same word ("Cents are ...").
        if (ce < tokens.size() && !tokens[ce - 1].sentence_break && is_sub_unit_of(*code, tokens[ce].text)) {
          value.cents = cents;
          end = ce + 1;
        } else if (ce - c <= 2 && !unit_follows(tokens, ce)) {
          // No sub-unit word was found, but "five dollars twenty five" still means 5.25. The check
          // on what follows protects "five dollars ten minutes", where the ten belongs to the
          // minutes.
          value.cents = cents;
          end = ce;
        }
      }
    }
  }
  return SpokenSpan{rule::kMoney, t, end, EditCategory::Money, value};
}

// Reads a unit at n, which must be a valid index. With a symbol the span takes in the unit words;
// without one it ends at n, so only the number is replaced.
std::optional<SpokenSpan> measure(const std::vector<SpokenToken>& tokens, std::size_t t, std::size_t n,
                                  const Amount& amount, const NormalizeOptions& options) {
  std::optional<Symbol> symbol;
  std::size_t unit_tokens = 0;
  // "kilo" before another unit is a prefix (kilo watt hours, kilo liters), not kilograms;
  // no symbol here reads the pair, so the unit stays as spoken.
  if (tokens[n].text == "kilo" && n + 1 < tokens.size() && !flagged(tokens[n]) && is_prefixed_unit(tokens[n + 1].text)) {
    return std::nullopt;
  }
  if (two_word_unit(tokens, n)) {
    bool known = false;
    symbol = two_word_symbol(tokens[n].text, tokens[n + 1].text, &known);
    unit_tokens = 2;
  } else if (is_measure_unit(tokens[n].text)) {
    symbol = one_word_symbol(tokens[n].text);
    unit_tokens = 1;
  } else {
    return std::nullopt;
  }
  MeasureValue value{amount, std::nullopt, true, {}};
  // The spoken unit is stored in both cases, two words joined by one blank, whether or not a
  // symbol is found.
  value.unit_words = tokens[n].text;
  if (unit_tokens == 2) value.unit_words += " " + tokens[n + 1].text;
  if (!options.measure_units_as_words && symbol) {
    value.symbol = std::string(symbol->text);
    value.space_before_symbol = symbol->space;
    return SpokenSpan{rule::kMeasureSymbol, t, n + unit_tokens, EditCategory::Measure, value};
  }
  // Reached for a unit with no symbol or when the options ask for words: "five tons" gets a span
  // over "five" alone, and "tons" stays in the text untouched.
  return SpokenSpan{rule::kMeasureWords, t, n, EditCategory::Measure, value};
}

}  // namespace

bool is_head_noun(std::string_view w) {
  static const WordSet kWords{"ext",     "page",    "step",     "room",     "line",      "item",     "tier",    "part",
                "unit",    "gate",    "port",     "slide",    "pages",     "steps",    "phase",   "table",
                "level",   "round",   "suite",    "track",    "floor",     "slides",   "figure",  "volume",
                "option",  "chapter", "version",  "section",  "channel",   "chapters", "building", "platform",
                "question", "apartment", "extension"};
  return kWords.contains(w);
}

// Gives the value without the role, so "hundred" returns 100 just as "five" returns 5.
std::optional<std::uint64_t> number_word_value(std::string_view w) {
  if (auto n = number_word(w)) return n->value;
  return std::nullopt;
}

// Looks only at the words from a onwards. Unlike unit_follows it does not ask whether a break
// stands before them, and it accepts sub-units such as "cents".
bool starts_unit_expression(const std::vector<SpokenToken>& tokens, std::size_t a) {
  if (a >= tokens.size()) return false;
  const std::string_view w = tokens[a].text;
  if (currency_word(w) || is_sub_unit_word(w) || is_time_unit(w) || is_measure_unit(w) || w == "%" || w == "percent") {
    return true;
  }
  return a + 1 < tokens.size() && currency_pair(w, tokens[a + 1].text).has_value();
}

// Returns the index after the last word that could belong to a number starting at `start`, or
// `start` itself if there is none. It collects words without checking that they make sense
// together; phrase_value decides that.
std::size_t number_phrase_end(const std::vector<SpokenToken>& tokens, std::size_t start) {
  std::size_t e = start;
  bool after_point = false;
  while (e < tokens.size()) {
    const SpokenToken& tok = tokens[e];
    // Quoted words and words with digits end the phrase before they are taken, while a flagged
    // word is taken first and ends it afterwards.
    if (tok.quoted || tok.has_digit) break;
    // After point every spoken digit is a fraction digit, "o" and "oh" too (point five o six).
    const bool word = number_word(tok.text) || ordinal_to_cardinal_word(tok.text) || tok.text == "point" ||
                      (tok.text == "and" && e > start) || (after_point && is_oh(tok.text));
    if (!word) break;
    // Set once and never cleared within the phrase, so "o" and "oh" are accepted for as long as
    // the fraction goes on.
    after_point = after_point || tok.text == "point";
    ++e;
    if (flagged(tok)) break;
  }
  while (e > start && tokens[e - 1].text == "and") --e;
  return e;
}

// Extends the phrase over "oh" plus a number word, as often as that repeats. For "nineteen oh
// five" the phrase ends after one word and the run after three; number_phrase_candidate uses the
// difference to leave the words alone.
std::size_t number_run_end(const std::vector<SpokenToken>& tokens, std::size_t start) {
  std::size_t e = number_phrase_end(tokens, start);
  while (e > start && e + 1 < tokens.size() && !flagged(tokens[e - 1]) && is_oh(tokens[e].text) &&
         !tokens[e + 1].quoted && number_word(tokens[e + 1].text)) {
    // The pair just matched is two tokens long, so going at least that far makes the loop advance
    // on each pass.
    e = std::max(e + 2, number_phrase_end(tokens, e + 1));
  }
  return e;
}

// Reads the words as groups, each with an optional hundreds part and an optional scale. "two
// thousand three hundred and five" gives 2 x 1000, then 305, in total 2305. The result is complete
// only if every word was used.
ParsedNumber parse_cardinal_words(const std::vector<std::string_view>& words) {
  const std::size_t n = words.size();
  std::size_t pos = 0;
  std::uint64_t total = 0;
  // Starts at the maximum so that the first scale is accepted whatever its size.
  std::uint64_t last_scale = std::numeric_limits<std::uint64_t>::max();
  // Gives an empty result past the end, so the lookups ahead need no bounds check of their own.
  const auto word_at = [&](std::size_t i) { return i < n ? number_word(words[i]) : std::nullopt; };
  while (pos < n) {
    std::uint64_t group = 0;
    bool had = false;
    const auto w0 = word_at(pos);
    const auto w1 = word_at(pos + 1);
    // Teens and tens may count hundreds too: "twelve hundred" is 1200. The raw word is compared
    // because "hundred" must come directly after its multiplier.
    if (w0 && (is_unit_1_9(w0) || w0->kind == Kind::Teen || w0->kind == Kind::Tens) && pos + 1 < n &&
        words[pos + 1] == "hundred") {
      group = w0->value * 100;
      pos += 2;
      had = true;
    } else if (w0 && w0->kind == Kind::Tens && is_unit_1_9(w1) && pos + 2 < n && words[pos + 2] == "hundred") {
      // Handles a two-word multiplier: "twenty one hundred" is (20 + 1) x 100 = 2100. Without this
      // case the 21 would end the group and "hundred" would be left over.
      group = (w0->value + w1->value) * 100;
      pos += 3;
      had = true;
    }
    if (had && pos < n && words[pos] == "and") ++pos;
    // Reads the part below one hundred. It is the whole group when no hundreds came before, and
    // may be missing after them, as in "three hundred".
    if (const auto r = word_at(pos); r && r->kind != Kind::Scale) {
      group += r->value;
      ++pos;
      had = true;
      // Only a tens word may take a unit after it. In "nineteen five" the five stays unread, and
      // the check at the end refuses the phrase.
      if (r->kind == Kind::Tens && is_unit_1_9(word_at(pos))) {
        group += word_at(pos)->value;
        ++pos;
      }
    }
    // The group has no number in it, for instance because the phrase starts with a bare "hundred"
    // or "thousand".
    if (!had) return {};
    const auto scale = word_at(pos);
    if (scale && scale->kind == Kind::Scale && scale->value >= 1000) {
      // Scales must get strictly smaller from left to right. "two million three thousand" passes;
      // "three thousand two million" and a repeated "thousand" are refused.
      if (scale->value >= last_scale) return {};
      last_scale = scale->value;
      const auto scaled = mul(group, scale->value);
      const auto sum = scaled ? add(total, *scaled) : std::nullopt;
      if (!sum) return {};
      total = *sum;
      ++pos;
      if (pos < n && words[pos] == "and") ++pos;
      continue;
    }
    const auto sum = add(total, group);
    if (!sum) return {};
    total = *sum;
    // A group without a large scale is the last one. Words still left after it make the test below
    // fail.
    break;
  }
  if (pos != n || n == 0) return {};
  return {true, total};
}

// Only the last word may be an ordinal. It is swapped for its cardinal in a copy, and the rest
// goes through the cardinal rules: "two hundredth" is parsed as "two hundred".
ParsedNumber parse_ordinal_words(const std::vector<std::string_view>& words) {
  if (words.empty()) return {};
  const auto cardinal = ordinal_to_cardinal_word(words.back());
  if (!cardinal) return {};
  auto replaced = words;
  replaced.back() = *cardinal;
  return parse_cardinal_words(replaced);
}

// Reads years spoken in two halves, such as "nineteen eighty four" as 1900 + 84. Only the four
// listed centuries are accepted, and "nineteen hundred" is left to the cardinal parser.
ParsedNumber parse_year_words(const std::vector<std::string_view>& words) {
  if (words.size() != 2 && words.size() != 3) return {};
  std::uint64_t base = 0;
  if (words[0] == "seventeen") base = 1700;
  else if (words[0] == "eighteen") base = 1800;
  else if (words[0] == "nineteen") base = 1900;
  else if (words[0] == "twenty") base = 2000;
  else return {};
  // The second half must start with a teen or tens word, so "twenty five" is not taken for the
  // year 2005.
  const auto second = number_word(words[1]);
  if (!second || (second->kind != Kind::Teen && second->kind != Kind::Tens)) return {};
  const auto rest = parse_cardinal_words({words.begin() + 1, words.end()});
  // Keeps the second half inside its century: "nineteen twenty hundred" would otherwise add 2000
  // to 1900.
  if (!rest.complete || rest.value >= 100) return {};
  return {true, base + rest.value};
}

// Asks whether the number ending just before a is counted by a unit. There must be a token before
// a, and a flag on it separates number and unit.
bool unit_follows(const std::vector<SpokenToken>& tokens, std::size_t a) {
  if (a >= tokens.size() || a == 0 || flagged(tokens[a - 1])) return false;
  const std::string_view w = tokens[a].text;
  if (w == "%" || w == "percent" || currency_word(w) || is_time_unit(w) || is_measure_unit(w)) return true;
  // A two-word unit needs both tokens on the same side of a break, so a flagged first word rules
  // out the pair.
  if (flagged(tokens[a]) || a + 1 >= tokens.size()) return false;
  return currency_pair(w, tokens[a + 1].text).has_value() || two_word_unit(tokens, a);
}

// Tries to read a number that starts at t, together with the unit after it. The checks that refuse
// a phrase come first, then percent, money, duration and measure, and classify takes what remains.
std::optional<SpokenSpan> number_phrase_candidate(const std::vector<SpokenToken>& tokens, std::size_t t,
                                                  const NormalizeOptions& options) {
  const std::size_t e = number_phrase_end(tokens, t);
  if (e == t) return std::nullopt;
  // A number that goes on as something no rule here reads is left as spoken whole, never
  // written in part as a different value ("19 oh five", "19 eighties").
  if (number_run_end(tokens, t) != e) return std::nullopt;
  if (e < tokens.size() && !flagged(tokens[e - 1]) && is_decade_word(tokens[e].text)) return std::nullopt;
  const auto amount = phrase_value(texts(tokens, t, e));
  if (!amount) return std::nullopt;
  // Only cardinals and decimals can count a unit. A year or an ordinal skips the unit rules below
  // and goes to classify.
  const bool countable = amount->kind == AmountKind::Cardinal || amount->kind == AmountKind::Decimal;
  if (!flagged(tokens[e - 1]) && e < tokens.size()) {
    const std::string_view next = tokens[e].text;
    // Percent is tested for all kinds of amount. For a year or an ordinal, written_form in
    // render.cpp later returns nothing, and the words stay as spoken.
    if (next == "%" || next == "percent") {
      return SpokenSpan{rule::kPercent, t, e + 1, EditCategory::Percent, PercentValue{*amount}};
    }
    if (countable) {
      if (auto m = money(tokens, t, e, *amount)) return m;
      if (is_time_unit(next)) {
        // The span ends before the time word, so only the number is rewritten: "five minutes"
        // becomes "5 minutes".
        return SpokenSpan{rule::kDuration, t, e, EditCategory::Duration, DurationValue{*amount, std::string(next)}};
      }
      if (auto m = measure(tokens, t, e, *amount, options)) return m;
    }
  }
  return classify(tokens, t, e, *amount);
}

}  // namespace velto_core::normalize::detect
