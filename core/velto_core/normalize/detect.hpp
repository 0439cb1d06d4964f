#pragma once
// Spoken-form detection: the transcript cut into tokens, and the non-overlapping stretches
// that are spoken forms of numbers, dates, times, money, measures and addresses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto_core/normalize/normalize_io.hpp"

namespace velto_core::normalize::detect {

struct SpokenToken {
  std::string text;  // lowercased
  std::size_t start = 0;
  std::size_t end = 0;
  bool sentence_break = false;
  bool comma_after = false;
  bool has_digit = false;
  bool quoted = false;
};

// A phrase does not run on past a sentence break or a comma.
inline bool flagged(const SpokenToken& t) { return t.sentence_break || t.comma_after; }

enum class AmountKind : std::uint8_t { Cardinal, Ordinal, Decimal, Year };

// A number as detected: a cardinal, an ordinal or a year in `whole`, or a decimal with its
// fraction digits.
struct Amount {
  AmountKind kind = AmountKind::Cardinal;
  std::uint64_t whole = 0;
  std::string fraction;
  friend bool operator==(const Amount&, const Amount&) = default;
};

enum class CurrencyCode : std::uint8_t {
  Euro = 0,
  Pound = 1,
  Dollar = 2,
  Yen = 3,
  Yuan = 4,
  Rupee = 5,
  AustralianDollar = 6,
  CanadianDollar = 7,
  SwissFranc = 8,
  Rand = 9,
  Shekel = 10,
};

struct MoneyValue {
  Amount amount;
  CurrencyCode currency = CurrencyCode::Dollar;
  std::optional<std::uint8_t> cents;
};

struct PercentValue {
  Amount amount;
};

struct DurationValue {
  Amount amount;
  std::string unit;
};

struct MeasureValue {
  Amount amount;
  std::optional<std::string> symbol;
  bool space_before_symbol = true;
  std::string unit_words;  // for measure.words
};

enum class Meridiem : std::uint8_t { Am, Pm, TwentyFourHour, Unknown };

struct TimeValue {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  Meridiem meridiem = Meridiem::Unknown;
};

struct DigitsValue {
  std::string digits;
  std::vector<std::size_t> groups;
  bool mixed = false;
};

struct ElectronicValue {};

using SpanValue =
    std::variant<Amount, MoneyValue, PercentValue, DurationValue, MeasureValue, TimeValue, DigitsValue, ElectronicValue>;

struct SpokenSpan {
  std::string_view rule_id;
  std::size_t first_token = 0;
  std::size_t end_token = 0;
  EditCategory category = EditCategory::Cardinal;
  SpanValue value;
};

std::vector<SpokenToken> tokenize_spoken(std::string_view text);

std::vector<SpokenSpan> detect_spoken_forms(const std::vector<SpokenToken>& tokens, const NormalizeOptions& options);

// Number phrases.

// The end of the run of number words starting at `start` (equal to it when there is none).
std::size_t number_phrase_end(const std::vector<SpokenToken>& tokens, std::size_t start);

// The end of the words that belong to the number starting at `start`: the number phrase,
// and a run that goes on through a spoken "oh" digit (nineteen oh five), which no rule
// reads and which is skipped whole.
std::size_t number_run_end(const std::vector<SpokenToken>& tokens, std::size_t start);

struct ParsedNumber {
  bool complete = false;
  std::uint64_t value = 0;
};

// The number grammar of detection: groups of hundreds and tens, scaled by strictly
// decreasing scale words. Complete only when every word was used and nothing overflowed.
ParsedNumber parse_cardinal_words(const std::vector<std::string_view>& words);
ParsedNumber parse_ordinal_words(const std::vector<std::string_view>& words);
ParsedNumber parse_year_words(const std::vector<std::string_view>& words);

bool unit_follows(const std::vector<SpokenToken>& tokens, std::size_t a);

// The number-phrase rules at t: cardinal, ordinal, decimal, year, percent, money, duration
// and measure candidates.
std::optional<SpokenSpan> number_phrase_candidate(const std::vector<SpokenToken>& tokens, std::size_t t,
                                                  const NormalizeOptions& options);

// Word lists shared by the rules.
bool is_head_noun(std::string_view w);
std::optional<std::uint64_t> number_word_value(std::string_view w);
bool starts_unit_expression(const std::vector<SpokenToken>& tokens, std::size_t a);

}  // namespace velto_core::normalize::detect
