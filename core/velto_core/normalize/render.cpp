/*
 * Walks the detected spans from left to right and builds the output from untouched input and
 * written forms, recording an edit for each replacement. Each span is dispatched by category:
 * electronic forms are rebuilt from the input text, the others from the value stored in the span.
 * A helper that cannot write a span returns nothing, which leaves the words as spoken and raises
 * the skip count. Spans must arrive in text order, because a cursor marks how much input has been
 * used.
 */
#include "velto_core/normalize/render.hpp"

#include <fmt/format.h>

#include "itn/en/ordinal.hpp"
#include "itn/itn.hpp"
#include "itn/text.hpp"

namespace velto_core::normalize::render {
namespace {

namespace text = itn::text;
using detect::Amount;
using detect::AmountKind;

// Encodes one code point as UTF-8, choosing the length by range. U+2009 takes the three-byte
// branch and gives E2 80 89.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// The fraction is copied as text, so its zeros survive. Without the leading-zero option, 0 and "5"
// give ".5".
std::string decimal_text(const Amount& a, const NormalizeOptions& options) {
  if (a.whole == 0 && !options.decimal_leading_zero) return "." + a.fraction;
  return fmt::format("{}.{}", a.whole, a.fraction);
}

// The table is indexed by the enum's value, so its order must follow CurrencyCode. An enumerator
// added or moved there needs the same change here.
std::string_view currency_symbol(detect::CurrencyCode code) {
  static constexpr std::string_view kSymbols[] = {"€", "£", "$", "¥", "¥", "₹", "A$", "C$", "CHF", "R", "₪"};
  return kSymbols[static_cast<std::size_t>(code)];
}

std::optional<std::string> money(const detect::MoneyValue& m, const NormalizeOptions& options) {
  std::string amount;
  if (m.amount.kind == AmountKind::Cardinal) {
    // Calls format_grouped directly, so the grouping threshold does not apply to money: 1500
    // becomes "$1,500" where a plain number under a threshold of 10000 stays "1500".
    amount = format_grouped(options, m.amount.whole);
    // Two digits with a leading zero, or five cents would read as fifty: 3 and 5 give "3.05".
    if (m.cents) amount += fmt::format(".{:02}", *m.cents);
  } else if (m.amount.kind == AmountKind::Decimal) {
    amount = format_grouped(options, m.amount.whole) + "." + m.amount.fraction;
  } else {
    return std::nullopt;
  }
  std::string out(currency_symbol(m.currency));
  // The only symbol here made of several letters gets a blank before the number, as in "CHF 20".
  if (m.currency == detect::CurrencyCode::SwissFranc) out.push_back(' ');
  return out + amount;
}

std::string meridiem_text(detect::Meridiem m, const NormalizeOptions& options) {
  const bool am = m == detect::Meridiem::Am;
  if (options.uppercase_meridiem) return am ? "AM" : "PM";
  return am ? "am" : "pm";
}

std::string time(const detect::SpokenSpan& span, const detect::TimeValue& t, const NormalizeOptions& options) {
  using detect::Meridiem;
  const bool known = t.meridiem == Meridiem::Am || t.meridiem == Meridiem::Pm;
  // This rule comes before the others because it writes no minutes, only the hour as spoken: "5
  // o'clock".
  if (span.rule_id == rule::kTimeOclock) {
    std::string out = fmt::format("{} o'clock", t.hour);
    if (known) out += " " + meridiem_text(t.meridiem, options);
    return out;
  }
  if (t.meridiem == Meridiem::TwentyFourHour) {
    return options.pad_hour_24h ? fmt::format("{:02}:{:02}", t.hour, t.minute) : fmt::format("{}:{:02}", t.hour, t.minute);
  }
  const std::string hour = options.pad_hour_12h ? fmt::format("{:02}", t.hour) : fmt::format("{}", t.hour);
  if (known) {
    // Full hours lose their minutes only when AM or PM follows ("3 PM"). Without it the form below
    // keeps "3:00", since a bare "3" would not look like a time.
    if (t.minute == 0) return hour + " " + meridiem_text(t.meridiem, options);
    return fmt::format("{}:{:02} {}", hour, t.minute, meridiem_text(t.meridiem, options));
  }
  return fmt::format("{}:{:02}", hour, t.minute);
}

// Splits a digit string into groups and joins them with the separator. Two or more spoken groups
// are kept as they are; otherwise the length decides.
std::optional<std::string> digits(const detect::DigitsValue& d, const NormalizeOptions& options) {
  std::vector<std::size_t> groups;
  const std::size_t n = d.digits.size();
  if (d.groups.size() >= 2) {
    groups = d.groups;
  } else if (n == 7) {
    groups = {3, 4};
  } else if (n == 8) {
    groups = {4, 4};
  } else if (n == 9) {
    groups = {3, 3, 3};
  } else if (n == 10) {
    groups = {3, 3, 4};
  } else if (n == 11) {
    groups = {3, 4, 4};
  } else {
    std::size_t left = n;
    // Takes threes while at least five digits are left, so a longer string never ends in a single
    // digit: 5 gives 3-2, and 13 gives 3-3-3-4.
    while (left >= 5) {
      groups.push_back(3);
      left -= 3;
    }
    if (left > 0) groups.push_back(left);
  }
  std::size_t total = 0;
  for (auto g : groups) total += g;
  // Spoken groups come from the span and might not add up to the digits. Refusing here avoids
  // dropping digits or cutting past the end.
  if (total != n) return std::nullopt;
  const std::string separator = utf8(options.digit_group_separator);
  std::string out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) out += separator;
    out += d.digits.substr(at, groups[i]);
    at += groups[i];
  }
  return out;
}

// Compares letters and digits only, after dropping the spoken words "at" and "dot". It shows that
// a rewrite changed nothing but punctuation, case and spacing: "sales at shop dot com" must still
// spell "salesshopcom".
bool alnum_equal(std::string_view written, std::string_view host) {
  std::string got;
  for (char c : written) {
    if (text::is_ascii_alnum(c)) got.push_back(text::ascii_lower(c));
  }
  std::string want;
  for (std::string_view w : text::split_words(host)) {
    const std::string core = alnum_core_lowercase(w);
    if (core == "at" || core == "dot") continue;
    want += core;
  }
  return got == want;
}

// Writes an address in two steps: first the host, up to the first spoken "slash", then each path
// segment. If either step fails the whole span is declined, so no half-written address comes out.
std::optional<std::string> electronic(std::string_view input, const std::vector<detect::SpokenToken>& tokens,
                                      const detect::SpokenSpan& span) {
  std::size_t host_last = span.first_token;
  std::size_t first_slash = span.end_token;
  for (std::size_t i = span.first_token; i < span.end_token; ++i) {
    if (tokens[i].text == "slash") {
      first_slash = i;
      break;
    }
    host_last = i;
  }
  // The span starts with "slash", so there is no host to write.
  if (first_slash == span.first_token) return std::nullopt;
  const std::string_view host =
      input.substr(tokens[span.first_token].start, tokens[host_last].end - tokens[span.first_token].start);
  std::string written;
  // The dots are already written and only "at" is spoken, so replacing it is enough.
  if (host.find(" at ") != std::string_view::npos && host.find(" dot ") == std::string_view::npos) {
    const auto pieces = text::split_on(host, " at ");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) written.push_back('@');
      written += pieces[i];
    }
  } else if (host.find(' ') == std::string_view::npos) {
    written = std::string(host);
  } else {
    std::string result = itn::itn_normalize(host);
    // The library's result is used only if it changed the host, contains "@" or a dot, and keeps
    // the same letters and digits. A number word turned into a digit would fail the last test.
    if (result.empty() || result == host || (result.find('@') == std::string::npos && result.find('.') == std::string::npos) ||
        !alnum_equal(result, host)) {
      return std::nullopt;
    }
    written = std::move(result);
  }
  for (std::size_t i = first_slash; i < span.end_token;) {
    std::size_t seg_end = i + 1;
    while (seg_end < span.end_token && tokens[seg_end].text != "slash") ++seg_end;
    std::vector<std::string_view> words;
    for (std::size_t k = i + 1; k < seg_end; ++k) words.push_back(tokens[k].text);
    std::string segment;
    // Two slashes in a row, or one at the end, leave a segment without words.
    if (words.empty()) return std::nullopt;
    // Numbers in a path are written without grouping: "nineteen eighty four" becomes "/1984" and
    // "twenty five" becomes "/25". Several words that form no number are refused, as it is unclear
    // how to join them.
    if (const auto year = detect::parse_year_words(words); year.complete) {
      segment = std::to_string(year.value);
    } else if (const auto card = detect::parse_cardinal_words(words); card.complete) {
      segment = std::to_string(card.value);
    } else if (words.size() == 1) {
      segment = std::string(words[0]);
    } else {
      return std::nullopt;
    }
    written += "/" + segment;
    i = seg_end;
  }
  return written;
}

// Chooses the writer by category. Each case checks that the span's value has the matching type and
// returns nothing if not, so a mismatch counts as skipped instead of throwing.
std::optional<std::string> written_form(const std::vector<detect::SpokenToken>& tokens, const detect::SpokenSpan& span,
                                        const NormalizeOptions& options) {
  using namespace detect;
  switch (span.category) {
    case EditCategory::Cardinal:
    case EditCategory::Decimal:
    case EditCategory::Duration:
      if (const auto* a = std::get_if<Amount>(&span.value)) return format_number_value(*a, options);
      if (const auto* d = std::get_if<DurationValue>(&span.value)) return format_number_value(d->amount, options);
      return std::nullopt;
    case EditCategory::Ordinal: {
      const auto* a = std::get_if<Amount>(&span.value);
      if (!a) return std::nullopt;
      return itn::en::ordinal::with_suffix(static_cast<text::Int>(a->whole));
    }
    case EditCategory::Year:
      // Written without a thousands separator whatever the grouping threshold is.
      if (const auto* a = std::get_if<Amount>(&span.value)) return std::to_string(a->whole);
      return std::nullopt;
    case EditCategory::Money:
      if (const auto* m = std::get_if<MoneyValue>(&span.value)) return money(*m, options);
      return std::nullopt;
    case EditCategory::Percent: {
      const auto* p = std::get_if<PercentValue>(&span.value);
      if (!p) return std::nullopt;
      std::string amount;
      if (p->amount.kind == AmountKind::Cardinal) amount = std::to_string(p->amount.whole);
      else if (p->amount.kind == AmountKind::Decimal) amount = decimal_text(p->amount, options);
      else return std::nullopt;
      return amount + (options.percent_space ? " %" : "%");
    }
    case EditCategory::Time:
      if (const auto* t = std::get_if<TimeValue>(&span.value)) return time(span, *t, options);
      return std::nullopt;
    case EditCategory::Measure: {
      const auto* m = std::get_if<MeasureValue>(&span.value);
      if (!m) return std::nullopt;
      std::string out = format_number_value(m->amount, options);
      // Without this rule the span covers only the number, and the unit word is still in the input
      // after it.
      if (span.rule_id == rule::kMeasureSymbol && m->symbol) {
        if (m->space_before_symbol) out.push_back(' ');
        out += *m->symbol;
      }
      return out;
    }
    case EditCategory::Digits:
      if (const auto* d = std::get_if<DigitsValue>(&span.value)) return digits(*d, options);
      return std::nullopt;
    default:
      (void)tokens;
      return std::nullopt;
  }
}

}  // namespace

// Puts the separator wherever the number of digits left is a multiple of three: 1234567 becomes
// "1,234,567". With no separator set, the plain digits come back.
std::string format_grouped(const NormalizeOptions& options, std::uint64_t n) {
  std::string digits = std::to_string(n);
  if (!options.thousands_separator) return digits;
  const std::string separator = utf8(*options.thousands_separator);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out.push_back(digits[i]);
  }
  return out;
}

// Decimals are never grouped here. Whole numbers are grouped from the threshold upwards, so with
// 10000 the value 9999 stays plain.
std::string format_number_value(const Amount& a, const NormalizeOptions& options) {
  if (a.kind == AmountKind::Decimal) return decimal_text(a, options);
  if (a.whole < options.grouping_threshold) return std::to_string(a.whole);
  return format_grouped(options, a.whole);
}

// Strips other characters from both ends only, so "(o'clock)" becomes "o'clock". A word without
// ASCII letters or digits gives an empty string.
std::string alnum_core_lowercase(std::string_view word) {
  std::size_t b = 0;
  std::size_t e = word.size();
  while (b < e && !text::is_ascii_alnum(word[b])) ++b;
  while (e > b && !text::is_ascii_alnum(word[e - 1])) --e;
  return text::lower(word.substr(b, e - b));
}

// The span must be non-empty and lie within the tokens, which render_written_forms checks before
// the call. The result is a view into the input.
std::string_view span_text(std::string_view input, const std::vector<detect::SpokenToken>& tokens,
                           const detect::SpokenSpan& span) {
  const std::size_t start = tokens[span.first_token].start;
  return input.substr(start, tokens[span.end_token - 1].end - start);
}

std::optional<RenderedSpan> render_written_forms(std::string_view input, const std::vector<detect::SpokenToken>& tokens,
                                                 const detect::SpokenSpan& span, const NormalizeOptions& options) {
  if (span.first_token >= span.end_token || span.end_token > tokens.size()) return std::nullopt;
  const std::string_view spoken = span_text(input, tokens, span);
  if (span.category == EditCategory::Electronic) {
    auto written = electronic(input, tokens, span);
    // A form equal to the spoken text is no edit, so it is reported as nothing to write.
    if (!written || *written == spoken) return std::nullopt;
    return RenderedSpan{std::move(*written), std::nullopt, EditSource::Electronic};
  }
  auto written = written_form(tokens, span, options);
  if (!written || text::trim(*written).empty() || *written == spoken) return std::nullopt;
  RenderedSpan rendered{std::move(*written), std::nullopt, EditSource::SpokenForm};
  std::string itn = itn::itn_normalize(spoken);
  // The library's reading of the same words is kept as a second form only where it differs from
  // ours.
  if (itn != rendered.written) rendered.itn_written = std::move(itn);
  return rendered;
}

}  // namespace velto_core::normalize::render

namespace velto_core::normalize {

PassResult render_spoken_forms(std::string_view input, const NormalizeOptions& options) {
  PassResult result;
  const auto tokens = detect::tokenize_spoken(input);
  const auto spans = detect::detect_spoken_forms(tokens, options);
  std::size_t cursor = 0;
  for (const auto& span : spans) {
    auto rendered = render::render_written_forms(input, tokens, span, options);
    if (!rendered) {
      // The cursor does not move, so the next append copies the spoken words unchanged.
      ++result.skipped;
      continue;
    }
    const std::size_t start = tokens[span.first_token].start;
    const std::size_t end = tokens[span.end_token - 1].end;
    // The span starts inside text that an earlier one has replaced. Using it would write the same
    // input twice, so the earlier span wins.
    if (start < cursor) {
      ++result.skipped;
      continue;
    }
    result.text.append(input.substr(cursor, start - cursor));
    NormalizeEdit edit;
    edit.spoken = std::string(input.substr(start, end - start));
    // Output offsets are taken just before and after the append, in bytes of the result. The
    // written text is moved into the edit only afterwards, since the append still needs it.
    edit.output_range.start = result.text.size();
    result.text += rendered->written;
    edit.output_range.end = result.text.size();
    edit.written = std::move(rendered->written);
    edit.itn_written = std::move(rendered->itn_written);
    edit.rule_id = span.rule_id;
    edit.source_range = {start, end};
    edit.source = rendered->source;
    edit.category = span.category;
    result.edits.push_back(std::move(edit));
    cursor = end;
  }
  // Copies what follows the last edit, or the whole input if there was none.
  result.text.append(input.substr(cursor));
  return result;
}

}  // namespace velto_core::normalize
