#pragma once
// The system's random source, and the ids made from it: ULIDs (48 bits of Unix milliseconds
// above 80 random bits, which sort by time) as 26 characters of Crockford's base-32 alphabet.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace velto_base::random {

// Fills `out` from the kernel's random source (getrandom), waiting for it at boot; the process
// ends when the kernel cannot give any, since nothing that needs it can go on safely.
void system_random(std::span<std::uint8_t> out);

// 128 bits, most significant byte first, as 26 Crockford base-32 characters (the first carries
// only the top 3 bits, so it is 0 to 7).
std::string crockford_base32(const std::array<std::uint8_t, 16>& bits);

// A fresh ULID stamped `unix_ms` (its low 48 bits).
std::string new_ulid(std::uint64_t unix_ms);

}  // namespace velto_base::random
