#pragma once
// Voice activity: scores windows of 16 kHz mono audio and marks the ones that hold speech.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto_asr::vad {

struct VadFrame {
  std::optional<float> probability;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  bool is_speech = false;

  bool operator==(const VadFrame&) const = default;
};

class VadEngine {
 public:
  virtual ~VadEngine() = default;
  virtual std::string_view name() const = 0;
  // One frame per window of 512 samples, in window order.
  [[nodiscard]] virtual std::expected<std::vector<VadFrame>, std::string> run(std::span<const float> samples,
                                                                std::uint32_t sample_rate) = 0;
};

}  // namespace velto_asr::vad
