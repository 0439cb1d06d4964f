#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velto_platform::desktop {

// RGBA pixels, rows top to bottom, 4 bytes a pixel.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// Decodes a PNG file held in memory.
[[nodiscard]] std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace velto_platform::desktop
