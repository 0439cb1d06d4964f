/*
 * Builds an id by packing time and random bytes into 16 bytes, then spelling them out in base 32.
 */
#include "velto_base/random/ulid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace velto_base::random {
namespace {

// In ascending character order, so comparing ids as strings compares their bits.
constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

}  // namespace

void system_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop carries
  // on from what is filled.
  while (done < out.size()) {
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    done += static_cast<std::size_t>(got);
  }
}

std::string crockford_base32(const std::array<std::uint8_t, 16>& bits) {
  // 130 bits read five at a time: two zero bits, then the 128 bits of the value.
  auto bit = [&bits](int n) { return n < 0 ? 0 : (bits[static_cast<std::size_t>(n / 8)] >> (7 - n % 8)) & 1; };
  std::string out(26, '0');
  for (int i = 0; i < 26; ++i) {
    int value = 0;
    // Character 0 reads bits -2 to 2, the last one bits 123 to 127.
    for (int b = 0; b < 5; ++b) value = (value << 1) | bit(5 * i - 2 + b);
    out[static_cast<std::size_t>(i)] = kCrockford[value];
  }
  return out;
}

std::string new_ulid(std::uint64_t unix_ms) {
  std::array<std::uint8_t, 16> bits{};
  // Byte 0 takes bits 40 to 47 of the time, byte 5 the lowest eight.
  for (int i = 0; i < 6; ++i) bits[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unix_ms >> (8 * (5 - i)));
  system_random(std::span(bits).subspan(6));
  return crockford_base32(bits);
}

}  // namespace velto_base::random
