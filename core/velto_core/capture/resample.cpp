/*
 * Converts a mono float stream to kOutputRate through libsoxr, in chunks of kResampleChunk
 * samples. process gathers input in pending_ and passes on the whole chunks; flush sends the
 * remainder, then zeros until the output has the length that the input calls for, and trims what
 * goes beyond it. frames_in_ and frames_out_ carry the totals from one call to the next, and flush
 * depends on both.
 */
#include "velto_core/capture/resample.hpp"

#include <soxr.h>

#include <algorithm>
#include <fmt/format.h>

namespace velto_core::capture {

// libsoxr at its high quality (20-bit, linear phase, passband to 91 % of the new Nyquist and
// the stopband from it). It lines its output up with its input itself, so no delay is left to
// remove. Small transforms keep what it holds back to about 15 ms at 48 kHz; its default
// sizes hold twice that for no gain in quality.
class SoxrResampler {
 public:
  static std::expected<std::unique_ptr<SoxrResampler>, std::string> create(std::uint32_t rate_in, std::uint32_t rate_out) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // Both sizes are powers of two given by their exponent: 8 stands for 256 points.
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 8;
    soxr_error_t error = nullptr;
    soxr_t s = soxr_create(rate_in, rate_out, 1, &error, &io, &quality, &runtime);
    if (error != nullptr || s == nullptr) {
      // A handle that came back together with an error still has to be released here, as no object
      // owns it yet.
      if (s != nullptr) soxr_delete(s);
      return std::unexpected(fmt::format("invalid sample rate(s) for streaming resampling: {} Hz -> {} Hz ({})", rate_in,
                                         rate_out, soxr_strerror(error)));
    }
    return std::unique_ptr<SoxrResampler>(new SoxrResampler(s, static_cast<double>(rate_out) / rate_in));
  }
  ~SoxrResampler() { soxr_delete(soxr_); }
  // The object owns the soxr handle, and a copy would delete it a second time.
  SoxrResampler(const SoxrResampler&) = delete;
  SoxrResampler& operator=(const SoxrResampler&) = delete;

  // One chunk in; everything the resampler can give for it appended to `out`.
  std::expected<void, std::string> process_chunk(const float* in, std::size_t n, std::vector<float>& out) {
    std::size_t done_in = 0;
    do {
      const std::size_t base = out.size();
      // Room for what the remaining input should yield, plus 1024 for output held back from
      // earlier chunks: 480 samples at a ratio of 0.5 get 240 + 1024 = 1264.
      const std::size_t room = static_cast<std::size_t>(static_cast<double>(n - done_in) * ratio_) + 1024;
      out.resize(base + room);
      std::size_t idone = 0, odone = 0;
      const soxr_error_t error = soxr_process(soxr_, in + done_in, n - done_in, &idone, out.data() + base, room, &odone);
      // Cuts the vector back to what was really written, before the error check, so no unused room
      // is left in it on either path.
      out.resize(base + odone);
      if (error != nullptr) return std::unexpected(std::string(error));
      done_in += idone;
      // A full output buffer may leave input unread or output waiting: go round again.
      if (odone < room && done_in == n) break;
    } while (true);
    return {};
  }

 private:
  SoxrResampler(soxr_t s, double ratio) : soxr_(s), ratio_(ratio) {}
  soxr_t soxr_;
  double ratio_;
};

StreamingResampler::StreamingResampler(std::unique_ptr<SoxrResampler> inner, std::uint32_t rate)
    : inner_(std::move(inner)), native_rate_(rate) {
  // Space for two chunks, so that small inputs can pile up without a new allocation each time.
  pending_.reserve(2 * kResampleChunk);
  chunk_.assign(kResampleChunk, 0.0f);
}
// Defined here because SoxrResampler is a complete type at this point, which unique_ptr needs in
// order to delete it.
StreamingResampler::StreamingResampler(StreamingResampler&&) noexcept = default;
StreamingResampler& StreamingResampler::operator=(StreamingResampler&&) noexcept = default;
StreamingResampler::~StreamingResampler() = default;

std::expected<std::optional<StreamingResampler>, std::string> StreamingResampler::create(std::uint32_t native_rate) {
  if (native_rate == 0) {
    return std::unexpected(
        fmt::format("invalid sample rate(s) for streaming resampling: {} Hz -> {} Hz", native_rate, kOutputRate));
  }
  // Equal rates need no conversion. The empty optional tells the caller so, and is a success, not
  // an error.
  if (native_rate == kOutputRate) return std::optional<StreamingResampler>();
  auto inner = SoxrResampler::create(native_rate, kOutputRate);
  if (!inner) return std::unexpected(inner.error());
  return std::optional<StreamingResampler>(StreamingResampler(std::move(*inner), native_rate));
}

std::uint64_t StreamingResampler::output_delay() const { return 0; }

std::expected<void, std::string> StreamingResampler::process(std::span<const float> in, std::vector<float>& out) {
  frames_in_ += in.size();
  pending_.insert(pending_.end(), in.begin(), in.end());
  // Marks where this call's output begins: out may already hold samples, which must survive a
  // failure and must not be counted again.
  const std::size_t from = out.size();
  std::size_t at = 0;
  std::expected<void, std::string> result;
  // Input of two and a half chunks runs this twice and leaves half a chunk in pending_ for the
  // next call or for flush.
  while (pending_.size() - at >= kResampleChunk) {
    auto r = inner_->process_chunk(pending_.data() + at, kResampleChunk, out);
    at += kResampleChunk;
    if (!r) {
      result = std::unexpected("streaming resampling failed: " + r.error());
      out.resize(from);
      break;
    }
  }
  // Removes all used chunks at once after the loop, so the rest is moved down one time and not
  // once per chunk. On failure the failed chunk goes too.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  frames_out_ += out.size() - from;
  return result;
}

std::expected<std::vector<float>, std::string> StreamingResampler::flush() {
  constexpr int kPumpBound = 64;
  // Rounds up: if the product were 10 and the native rate 4, (10 + 3) / 4 gives 3. frames_in_
  // includes the samples still in pending_.
  const std::uint64_t expected = (frames_in_ * kOutputRate + native_rate_ - 1) / native_rate_;
  std::vector<float> out;
  if (!pending_.empty()) {
    // process normally leaves less than a chunk, but may leave more after a failure; the minimum
    // keeps the copy within chunk_.
    const std::size_t real = std::min(kResampleChunk, pending_.size());
    std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(real), chunk_.begin());
    pending_.clear();
    // Only the real samples go in; the zeros below push out what the filter still holds.
    if (auto r = inner_->process_chunk(chunk_.data(), real, out); !r) {
      return std::unexpected("streaming resample flush failed: " + r.error());
    }
  }
  // chunk_ may have just held real samples, so it is cleared before it serves as silence.
  std::fill(chunk_.begin(), chunk_.end(), 0.0f);
  int pumps = 0;
  // The bound ends the loop even if the resampler stops giving output; the shortfall is then
  // reported below.
  while (frames_out_ + out.size() < expected && pumps < kPumpBound) {
    if (auto r = inner_->process_chunk(chunk_.data(), kResampleChunk, out); !r) {
      return std::unexpected("streaming resample drain failed: " + r.error());
    }
    ++pumps;
  }
  frames_out_ += out.size();
  if (frames_out_ < expected) {
    return std::unexpected(fmt::format(
        "streaming resampler flush exhausted the {}-pump safety bound: emitted {} of {} expected output frames",
        kPumpBound, frames_out_, expected));
  }
  if (frames_out_ > expected) {
    const std::uint64_t excess = frames_out_ - expected;
    // The zeros usually push out too much. With 1030 frames out, 1000 expected and 50 in out, the
    // last 30 are cut and 20 stay. If the excess is larger than out itself, out becomes empty.
    out.resize(out.size() > excess ? out.size() - static_cast<std::size_t>(excess) : 0);
    frames_out_ = expected;
  }
  return out;
}

}  // namespace velto_core::capture
