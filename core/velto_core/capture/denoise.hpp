#pragma once
// The denoise chain: device audio to the system's working audio (mono, 16 kHz, high-passed
// and, unless switched off, denoised by the embedded GTCRN model one 512-sample frame at a
// time). Strict mode returns failures; recovering mode logs them and carries the audio on.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/capture/levels.hpp"
#include "velto_core/capture/resample.hpp"

namespace velto_core::capture {

// The model carried in the program: the generated classical suppressor, or the model the
// build was given instead.
std::span<const std::uint8_t> embedded_denoiser_model();
// Replaces the model for every later chain of this process; tests give the stand-in here.
// No bytes: back to the embedded model.
void override_denoiser_model(std::vector<std::uint8_t> bytes);
// The model chains load: the override when there is one, else the embedded one.
std::span<const std::uint8_t> denoiser_model();
// Whether the model's graph gives `input` back unchanged as `output` (an Identity node between
// them); false when it cannot tell. Such a cache is bound as one buffer for both.
bool model_passes_through(std::span<const std::uint8_t> model, std::string_view input, std::string_view output);

class GtcrnDenoiser {
 public:
  static constexpr std::size_t kFft = 512;
  static constexpr std::size_t kHop = 256;

  [[nodiscard]] static std::expected<std::unique_ptr<GtcrnDenoiser>, std::string> create(std::span<const std::uint8_t> model);
  ~GtcrnDenoiser();

  // Appends the samples that became final. On failure `out` keeps what this call emitted
  // before the failing frame, and the pending input holds everything from that frame on.
  [[nodiscard]] std::expected<void, std::string> stream_chunk(std::span<const float> in, std::vector<float>& out);
  // End of stream: appends the samples still pending.
  [[nodiscard]] std::expected<void, std::string> flush(std::vector<float>& out);
  // Appends every received sample not yet emitted, as it came in, and starts afresh: after
  // a failure nothing is lost or emitted twice.
  void take_pending_and_reset(std::vector<float>& out);
  void reset();

  std::uint64_t den_in() const { return den_in_; }
  std::uint64_t den_out() const { return den_out_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  GtcrnDenoiser();
  [[nodiscard]] std::expected<void, std::string> run_frame(const float* x, float* y);
  // The model's answer, held where the inverse transform reads it, back to windowed time samples.
  void inverse_answer(float* y);
  void emit_hop(const float* p, const float* y, float* out);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<float> pending_;
  std::vector<float> ola_, wsum_;
  std::uint64_t den_in_ = 0, den_out_ = 0;
};

enum class ChainMode { Recovering, Strict };

struct ChainTimers {
  double chain_ms = 0, flush_ms = 0, high_pass_ms = 0, resample_ms = 0, denoise_ms = 0, downmix_ms = 0;
};

class DenoiseChain {
 public:
  // Interval states used by the meeting track worker.
  static constexpr std::uint8_t kOpen = 0, kDrained = 1, kInvalid = 2;

  // Resampler first, then (without skip_denoise) the denoiser; the first error ends it.
  [[nodiscard]] static std::expected<DenoiseChain, std::string> load_gtcrn(std::uint32_t native_rate, bool skip_denoise);

  // An empty chain that passes nothing; load_gtcrn builds a working one.
  DenoiseChain() = default;
  DenoiseChain(DenoiseChain&&) noexcept;
  DenoiseChain& operator=(DenoiseChain&&) noexcept;
  ~DenoiseChain();

  void set_channels(std::uint64_t channels) { channels_ = channels == 0 ? 1 : channels; }
  std::uint64_t channels() const { return channels_; }

  // Interleaved device samples to mono (the mean of each frame, a short last frame over
  // what it has); the view is valid until the next call.
  std::span<const float> downmix(std::span<const float> interleaved);

  // Appends this chunk's 16 kHz samples to `out`; strict mode returns failures.
  [[nodiscard]] std::expected<void, std::string> denoise_chunk(std::span<const float> mono, ChainMode mode, std::vector<float>& out);
  [[nodiscard]] std::expected<std::vector<float>, std::string> flush_denoise_chain(ChainMode mode);

  // Meeting tracks: start a new interval whose first output is `origin`.
  [[nodiscard]] std::expected<void, std::string> reset_denoise_chain(std::uint64_t origin);
  // Stamps a returned block: its first index, advancing `position`.
  [[nodiscard]] std::expected<std::uint64_t, std::string> advance_chain_position(std::size_t block_len);

  ChainLevels collect_chain_levels() const;

  std::uint8_t interval_state = kOpen;
  std::uint64_t position() const { return position_; }
  std::uint64_t high_water() const { return high_water_; }
  std::uint64_t samples_in() const { return samples_in_; }
  std::uint64_t samples_out() const { return samples_out_; }
  std::uint32_t native_rate() const { return native_rate_; }
  bool flush_lost() const { return flush_lost_; }
  bool has_denoiser() const { return denoiser_ != nullptr; }
  bool has_resampler() const { return resampler_.has_value(); }
  const ChainTimers& timers() const { return timers_; }

 private:
  void high_pass_coefficients();
  void high_pass(std::span<const float> in, std::vector<float>& out);

  WindowRmsMeter in_meter_, out_meter_;
  std::optional<StreamingResampler> resampler_;
  std::unique_ptr<GtcrnDenoiser> denoiser_;
  double b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
  std::uint64_t samples_in_ = 0, samples_out_ = 0;
  ChainTimers timers_;
  std::uint32_t native_rate_ = 0;
  bool flush_lost_ = false;
  std::vector<float> mono_, filtered_, resampled_;
  std::uint64_t channels_ = 1;
  std::uint64_t position_ = 0, high_water_ = 0;
};

}  // namespace velto_core::capture
