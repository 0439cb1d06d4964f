/*
 * Converts between Unix milliseconds and the date texts of calendar services, and gives log texts
 * for providers and sync errors and a delay for Retry-After headers. The three public parsers
 * share read_date and read_time, which check their own part of the text and leave what follows to
 * the caller. Each parser must therefore make sure that the whole input was used. Unusable input
 * yields an empty optional, while rfc3339_from_ms reports a time it cannot write as a Malformed
 * error.
 */
#include "velto_core/calendar/provider.hpp"

#include <charconv>

#include <fmt/format.h>

#include "velto_base/text/utf8.hpp"

namespace velto_core::calendar {

namespace {

namespace text = velto_base::text;

constexpr std::uint64_t kLastWritableMs = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the very end.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down; an era is
  // 400 years, or 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Adding -3 to an unsigned month wraps and still gives the right result: March becomes 0 and
  // February 11. The 153/5 formula yields the days before that month, for example (153 * 1 + 2) /
  // 5 = 31 for April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the distance from 0000-03-01 to 1970-01-01: for the latter, era 4 gives 584388 and
  // doe is 135080, so the result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, using the same March-based years.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365, or the last day of a cycle would spill into
  // the next year: 146096 - 100 + 4 - 1 = 145999, which gives year 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp + (mp < 10 ? 3 : -9);
  return {y + (m <= 2 ? 1 : 0), m, d};
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table, so it must already be 1 to 12; read_date tests that first in the
// same condition.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Exactly `n` ASCII digits at `pos`.
std::optional<unsigned> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!text::is_ascii_digit(s[i])) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

// YYYY-MM-DD at the start; the day count.
std::optional<std::int64_t> read_date(std::string_view s) {
  const auto y = digits(s, 0, 4);
  const auto m = digits(s, 5, 2);
  const auto d = digits(s, 8, 2);
  // The separators are read only after all the digits were found, which proves the text reaches
  // that far. Anything after the tenth character is left for the caller to judge.
  if (!y || !m || !d || s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (*m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
  return days_from_civil(*y, *m, *d);
}

// "THH:MM:SS[.fraction]" at `pos`: milliseconds into the day and where it ended.
std::optional<std::pair<std::int64_t, std::size_t>> read_time(std::string_view s, std::size_t pos) {
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return std::nullopt;
  const auto h = digits(s, pos + 1, 2);
  const auto mi = digits(s, pos + 4, 2);
  const auto se = digits(s, pos + 7, 2);
  if (!h || !mi || !se || s[pos + 3] != ':' || s[pos + 6] != ':') return std::nullopt;
  // A leap second reads as the last second of its minute.
  if (*h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  std::int64_t ms = (static_cast<std::int64_t>(*h) * 3600 + *mi * 60 + std::min(*se, 59u)) * 1000;
  std::size_t i = pos + 9;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    unsigned frac = 0;
    while (i < s.size() && text::is_ascii_digit(s[i])) {
      // Digits past the third are consumed but not counted, so a long fraction is cut, not
      // rounded, and cannot overflow.
      if (i - start < 3) frac = frac * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
    }
    if (i == start) return std::nullopt;
    // Short fractions are scaled up to milliseconds: ".5" reads as 5 and becomes 500. A dot with
    // no digit was refused above.
    for (std::size_t k = i - start; k < 3; ++k) frac *= 10;
    ms += frac;
  }
  return std::pair{ms, i};
}

// Times before 1970 parse correctly but have no unsigned form, so they give none.
std::optional<std::uint64_t> non_negative(std::int64_t ms) {
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

std::string_view log_name(CalendarProvider provider) {
  switch (provider) {
    case CalendarProvider::Google:
      return "Google";
    case CalendarProvider::Microsoft:
      return "Microsoft";
    case CalendarProvider::Apple:
      return "Apple";
  }
  return "Google";
}

std::string to_text(const CalendarSyncError& error) {
  using K = CalendarSyncError::Kind;
  switch (error.kind) {
    case K::Auth:
      return "Auth";
    case K::Offline:
      return error.retry_after ? fmt::format("Offline {{ retry_after: {}s }}", *error.retry_after)
                               : std::string("Offline { retry_after: none }");
    case K::NeedsAdmin:
      return "NeedsAdmin";
    case K::MissingAccess:
      return "MissingAccess";
    case K::Malformed:
      return "Malformed";
    case K::CalendarRemoved:
      return "CalendarRemoved { .. }";
  }
  return "Malformed";
}

std::optional<std::uint64_t> retry_after_delay(std::span<const std::pair<std::string, std::string>> headers) {
  for (const auto& [name, value] : headers) {
    if (!text::ascii_iequals(name, "retry-after")) continue;
    for (const char c : value) {
      const auto b = static_cast<unsigned char>(c);
      // The cast matters where char is signed: a byte above 0x7F would otherwise be negative. One
      // such byte or a control character other than tab rejects the value.
      if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
    }
    std::string_view v = text::trim(value);
    // from_chars accepts no plus sign, so a single one is dropped here; a lone "+" then counts as
    // empty.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty() || !text::all_ascii_digits(v)) return std::nullopt;
    std::uint64_t seconds = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    // Digits alone can still exceed 64 bits, which from_chars reports as an error. The first
    // matching header decides, so a bad value ends the search.
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return seconds;
  }
  return std::nullopt;
}

std::optional<std::string> non_blank_text(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view points into the parameter, so the result has to be a copy.
  return std::string(trimmed);
}

SyncResult<std::string> rfc3339_from_ms(std::uint64_t ms) {
  if (ms > kLastWritableMs) return std::unexpected(CalendarSyncError::malformed());
  const auto days = static_cast<std::int64_t>(ms / 86'400'000);
  const auto in_day = ms % 86'400'000;
  const Civil c = civil_from_days(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, in_day / 3'600'000,
                                in_day / 60'000 % 60, in_day / 1000 % 60);
  // Whole seconds carry no fraction. Otherwise trailing zeros go, so 120 ms becomes ".12"; milli
  // is not zero, so a digit always remains to stop the loop.
  if (const auto milli = in_day % 1000; milli != 0) {
    std::string frac = fmt::format("{:03}", milli);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

std::optional<std::uint64_t> ms_from_rfc3339(std::string_view s) {
  const auto date = read_date(s);
  if (!date) return std::nullopt;
  const auto time = read_time(s, 10);
  if (!time) return std::nullopt;
  auto [ms, i] = *time;
  std::int64_t offset_minutes = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const auto oh = digits(s, i + 1, 2);
    const auto om = digits(s, i + 4, 2);
    if (!oh || !om || i + 3 >= s.size() || s[i + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // The offset is how far local time runs ahead of UTC, so it is subtracted below: 09:30 at
    // +02:00 is 07:30 UTC.
    offset_minutes = (s[i] == '-' ? -1 : 1) * static_cast<std::int64_t>(*oh * 60 + *om);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The offset can push an early 1970 time below zero: 1970-01-01T00:00:00+01:00 is -3'600'000 ms
  // and gives none.
  return non_negative(*date * 86'400'000 + ms - offset_minutes * 60'000);
}

std::optional<std::uint64_t> ms_from_date(std::string_view s) {
  // read_date ignores what follows the date, so the exact length is what keeps a date-time out.
  if (s.size() != 10) return std::nullopt;
  const auto date = read_date(s);
  if (!date) return std::nullopt;
  return non_negative(*date * 86'400'000);
}

std::optional<std::uint64_t> ms_from_utc_local(std::string_view s) {
  const auto date = read_date(s);
  if (!date) return std::nullopt;
  const auto time = read_time(s, 10);
  // The time must end the text, so a "Z" or an offset is refused and not silently dropped.
  if (!time || time->second != s.size()) return std::nullopt;
  return non_negative(*date * 86'400'000 + time->first);
}

}  // namespace velto_core::calendar
