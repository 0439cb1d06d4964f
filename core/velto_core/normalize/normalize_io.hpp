/*
 * Plain data passed between the normaliser's passes, its callers and the later re-assertion.
 * Options go in; a text comes out with a log of edits, each pairing the spoken words with the
 * written form that replaced them. Offsets count UTF-8 bytes, so a logged range is meaningful only
 * next to the exact text it was measured in.
 */
#pragma once
// The normaliser's options, its edit log and the result of one run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_core::normalize {

enum class EditSource : std::uint8_t { SpokenForm = 0, Electronic = 1, Vocabulary = 2, Snippet = 3 };

// Re-assertion branches on this value: a `Snippet` edit whose written form is gone is reported as
// unrestorable, while other categories get a second search by their spoken words.
enum class EditCategory : std::uint8_t {
  Cardinal = 0,
  Ordinal = 1,
  Decimal = 2,
  Year = 3,
  Money = 4,
  Percent = 5,
  Time = 6,
  Duration = 7,
  Measure = 8,
  Digits = 9,
  Electronic = 10,
  Vocabulary = 11,
  Snippet = 12,
};

// UTF-8 byte offsets [start, end) on character boundaries.
struct ByteRange {
  // With an exclusive end, neighbours such as [0, 3) and [3, 5) share no byte and do not overlap.
  // Unsigned subtraction would wrap for start 5 and end 2, which is why `length()` tests the order
  // first and gives 0.
  std::size_t start = 0;
  std::size_t end = 0;
  // A malformed range counts as empty.
  std::size_t length() const { return end >= start ? end - start : 0; }
  // Compares the stored offsets, so two empty ranges at different positions are unequal.
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct NormalizeEdit {
  std::string spoken;
  std::string written;
  std::optional<std::string> itn_written;
  // Holds no copy of the characters. A view of a temporary string would dangle once the edit is
  // stored in a log.
  std::string_view rule_id;  // one of the fixed rule ids, static storage
  ByteRange source_range;
  // Indexes the text of the finished run: cutting `NormalizeOutput::text` at this range yields
  // `written`. Changing that text afterwards makes the range stale.
  ByteRange output_range;
  EditSource source = EditSource::SpokenForm;
  EditCategory category = EditCategory::Cardinal;
  friend bool operator==(const NormalizeEdit&, const NormalizeEdit&) = default;
};

// The user's vocabulary or snippets: normalised key -> replacement.
struct TermLookup {
  // The transparent comparator lets `find` take a `std::string_view` without building a
  // `std::string`.
  std::map<std::string, std::string, std::less<>> entries;
  std::uint32_t max_words = 0;
  std::uint32_t refused = 0;
};
using VocabularyLookup = TermLookup;
using SnippetLookup = TermLookup;

// Owns both lookups, so a copy duplicates their maps; pass it by const reference where no changed
// variant is needed.
struct NormalizeOptions {
  std::uint64_t grouping_threshold = 10000;
  char32_t digit_group_separator = U'-';
  // One code point, not one byte: U+202F, for instance, takes three bytes in UTF-8, which counts
  // towards the edit ranges.
  std::optional<char32_t> thousands_separator = U',';
  bool percent_space = false;
  bool decimal_leading_zero = true;
  bool pad_hour_12h = false;
  bool pad_hour_24h = true;
  bool uppercase_meridiem = true;
  bool email_without_cue = false;
  bool measure_units_as_words = false;
  VocabularyLookup vocabulary;
  std::uint32_t vocabulary_skipped = 0;
  SnippetLookup snippets;
  std::uint32_t snippets_skipped = 0;
};

struct NormalizeOutput {
  std::string text;
  // Ordered by `output_range.start`, which does not decrease from one edit to the next.
  std::vector<NormalizeEdit> edits;
  // The explicit zero matters, as a default-initialised duration holds an indeterminate count.
  std::chrono::nanoseconds elapsed{0};
  std::uint32_t edit_count = 0;
  std::uint32_t skipped = 0;
  bool degraded = false;
};

// What each of the three passes returns.
struct PassResult {
  std::string text;
  std::vector<NormalizeEdit> edits;
  std::uint32_t skipped = 0;
};

// The fixed rule ids of the edit log.
namespace rule {
// These views point at string literals, which last for the whole program, so edits can hold them
// without owning them. Comparison goes by characters, so an equal literal matches the constant.
inline constexpr std::string_view kVocabularyUserTerm = "vocabulary.user_term";
inline constexpr std::string_view kSnippetExpansion = "snippet.expansion";
inline constexpr std::string_view kYear = "year";
inline constexpr std::string_view kPercent = "percent";
inline constexpr std::string_view kMoney = "money";
inline constexpr std::string_view kDuration = "duration";
inline constexpr std::string_view kMeasureWords = "measure.words";
inline constexpr std::string_view kMeasureSymbol = "measure.symbol";
inline constexpr std::string_view kCardinalHeadNoun = "cardinal.head_noun";
inline constexpr std::string_view kCardinalCountingSequence = "cardinal.counting_sequence";
inline constexpr std::string_view kCardinalNonIdiomValue = "cardinal.non_idiom_value";
inline constexpr std::string_view kCardinalMultiword = "cardinal.multiword";
inline constexpr std::string_view kDecimal = "decimal";
inline constexpr std::string_view kOrdinalDateContext = "ordinal.date_context";
inline constexpr std::string_view kOrdinalCompound = "ordinal.compound";
inline constexpr std::string_view kDigitsLongRun = "digits.long_run";
inline constexpr std::string_view kDigitsHeadNounLicensed = "digits.head_noun_licensed";
inline constexpr std::string_view kDigitsSpeakerGrouped = "digits.speaker_grouped";
inline constexpr std::string_view kDigitsMixedRun = "digits.mixed_run";
inline constexpr std::string_view kElectronicUrl = "electronic.url";
inline constexpr std::string_view kElectronicEmail = "electronic.email";
inline constexpr std::string_view kTimeMilitary = "time.military";
inline constexpr std::string_view kTimeHourMeridiem = "time.hour_meridiem";
inline constexpr std::string_view kTimeHourMinute = "time.hour_minute";
inline constexpr std::string_view kTimeZeroPadded = "time.zero_padded";
inline constexpr std::string_view kTimeOclock = "time.oclock";
inline constexpr std::string_view kTimeRelative = "time.relative";
}  // namespace rule

}  // namespace velto_core::normalize
