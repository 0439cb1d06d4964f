#pragma once
// The bytes of cached_server.json, carried in the program.
#include <cstdint>
#include <span>

namespace velto_relay {
std::span<const std::uint8_t> cached_server_bytes();
}
