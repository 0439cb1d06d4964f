#pragma once
// Counter arithmetic of the session: sums saturate, differences floor at zero.
#include <cstdint>
#include <limits>

namespace velto_core::meeting::session {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a + b < a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
constexpr std::uint64_t floor_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace velto_core::meeting::session
