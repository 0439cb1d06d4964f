/*
 * Provides overflow-checked 128-bit arithmetic and conversion between those values and decimal
 * text. Failure is reported as an empty optional, which callers must test before using the value.
 */
#include "itn/text.hpp"

#include <algorithm>
#include <limits>

namespace itn::text {

std::optional<Int> checked_add(Int a, Int b) {
  Int r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<Int> checked_mul(Int a, Int b) {
  Int r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<Int> checked_sub(Int a, Int b) {
  Int r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::string to_decimal(Int v) {
  // The loop below emits nothing for zero, so it is handled here.
  if (v == 0) return "0";
  const bool negative = v < 0;
  std::string out;
  // Work on the negative side so the smallest value has no positive counterpart problem.
  Int n = negative ? v : -v;
  while (n != 0) {
    // The remainder of a non-positive value lies between -9 and 0, so subtracting it gives the
    // digit: -45 pushes '5', '4', then '-', and reverses to "-45".
    out.push_back(static_cast<char>('0' - static_cast<int>(n % 10)));
    n /= 10;
  }
  if (negative) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

std::string to_decimal_padded(Int v, std::size_t width) {
  std::string digits = to_decimal(v);
  const bool negative = !digits.empty() && digits[0] == '-';
  std::string_view body = negative ? std::string_view(digits).substr(1) : std::string_view(digits);
  std::string out = negative ? "-" : "";
  // Longer numbers are kept whole, never cut to `width`.
  if (body.size() < width) out.append(width - body.size(), '0');
  out.append(body);
  return out;
}

std::optional<Int> digits_value(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  Int v = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    // Checking both steps makes an oversized run decline instead of wrapping; leading zeros are
    // harmless, so "007" gives 7.
    auto m = checked_mul(v, 10);
    if (!m) return std::nullopt;
    auto a = checked_add(*m, c - '0');
    if (!a) return std::nullopt;
    v = *a;
  }
  return v;
}

}  // namespace itn::text
