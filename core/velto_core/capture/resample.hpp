#pragma once
// Streaming resampling of a chain's mono audio to 16 kHz: libsoxr's high-quality linear-phase
// resampler fed fixed input chunks of 1024 frames, and an end-of-stream flush that makes the
// recording's 16 kHz length exact.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto_core::capture {

inline constexpr std::uint32_t kOutputRate = 16000;
inline constexpr std::size_t kResampleChunk = 1024;

class SoxrResampler;

class StreamingResampler {
 public:
  // Nothing at 16000 Hz (the chain passes samples through); an error text at 0 Hz or when
  // the resampler cannot be made for the rate.
  [[nodiscard]] static std::expected<std::optional<StreamingResampler>, std::string> create(std::uint32_t native_rate);

  StreamingResampler(StreamingResampler&&) noexcept;
  StreamingResampler& operator=(StreamingResampler&&) noexcept;
  ~StreamingResampler();

  // Appends the 16 kHz samples this input completes to `out`.
  [[nodiscard]] std::expected<void, std::string> process(std::span<const float> in, std::vector<float>& out);
  // The remaining samples; the total then equals ceil(frames_in × 16000 / rate).
  [[nodiscard]] std::expected<std::vector<float>, std::string> flush();

  // Output frames to remove from the front so that the output lines up with the input's
  // start: none, since libsoxr lines its output up itself.
  std::uint64_t output_delay() const;
  std::uint64_t frames_in() const { return frames_in_; }
  std::uint64_t frames_out() const { return frames_out_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  explicit StreamingResampler(std::unique_ptr<SoxrResampler> inner, std::uint32_t rate);

  std::unique_ptr<SoxrResampler> inner_;
  std::vector<float> pending_;
  std::vector<float> chunk_;
  std::uint64_t native_rate_ = 0;
  std::uint64_t frames_in_ = 0;
  std::uint64_t frames_out_ = 0;
};

}  // namespace velto_core::capture
