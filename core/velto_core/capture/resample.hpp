#pragma once
// Streaming resampling of a chain's mono audio to 16 kHz: a synchronous FFT resampler with
// fixed input chunks of 1024 frames, its output delay removed, and an end-of-stream flush
// that makes the recording's 16 kHz length exact.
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

class FftResampler;

class StreamingResampler {
 public:
  // Nothing at 16000 Hz (the chain passes samples through); an error text at 0 Hz.
  [[nodiscard]] static std::expected<std::optional<StreamingResampler>, std::string> create(std::uint32_t native_rate);

  StreamingResampler(StreamingResampler&&) noexcept;
  StreamingResampler& operator=(StreamingResampler&&) noexcept;
  ~StreamingResampler();

  // Appends the 16 kHz samples this input completes to `out`.
  [[nodiscard]] std::expected<void, std::string> process(std::span<const float> in, std::vector<float>& out);
  // The remaining samples; the total then equals ceil(frames_in × 16000 / rate).
  [[nodiscard]] std::expected<std::vector<float>, std::string> flush();

  std::uint64_t output_delay() const;
  std::uint64_t frames_in() const { return frames_in_; }
  std::uint64_t frames_out() const { return frames_out_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  explicit StreamingResampler(std::uint32_t rate);
  void remove_delay(std::vector<float>& out, std::size_t from);

  std::unique_ptr<FftResampler> inner_;
  std::vector<float> pending_;
  std::vector<float> chunk_;
  std::uint64_t delay_left_ = 0;
  std::uint64_t native_rate_ = 0;
  std::uint64_t frames_in_ = 0;
  std::uint64_t frames_out_ = 0;
};

}  // namespace velto_core::capture
