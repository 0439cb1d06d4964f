#include "velto_core/capture/resample.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numbers>
#include <numeric>

namespace velto_core::capture {

// Fixed-ratio resampling by overlap-add in the frequency domain: each sub-chunk of n_in
// input frames is low-pass filtered (a windowed sinc of n_in taps) and transformed; the
// spectrum is cut (or padded) to the output rate and transformed back to n_out frames.
// The filter's centre delays the output by n_out / 2 frames.
class FftResampler {
 public:
  FftResampler(std::uint32_t rate_in, std::uint32_t rate_out) {
    const std::uint32_t g = std::gcd(rate_in, rate_out);
    const std::size_t fin = rate_in / g;
    const std::size_t fout = rate_out / g;
    const std::size_t k = (256 + fin - 1) / fin;
    n_in_ = k * fin;
    n_out_ = k * fout;
    // Transform lengths: at least twice a sub-chunk (so the filtered block does not wrap),
    // in the ratio of the rates, and made of small factors where that is cheap to find.
    m_out_ = 2 * n_out_;
    for (std::size_t cand = 2 * n_out_; cand <= 8 * n_out_; cand += 2) {
      if ((cand * fin) % fout != 0) continue;
      const std::size_t m_in = cand * fin / fout;
      if (m_in % 2 == 0 && smooth(cand) && smooth(m_in)) {
        m_out_ = cand;
        break;
      }
    }
    m_in_ = m_out_ * fin / fout;
    fwd_ = kiss_fftr_alloc(static_cast<int>(m_in_), 0, nullptr, nullptr);
    inv_ = kiss_fftr_alloc(static_cast<int>(m_out_), 1, nullptr, nullptr);
    time_in_.assign(m_in_, 0.0f);
    time_out_.assign(m_out_, 0.0f);
    spec_in_.resize(m_in_ / 2 + 1);
    spec_out_.resize(m_out_ / 2 + 1);
    overlap_.assign(n_out_, 0.0f);

    // Low-pass at 95 % of the lower Nyquist frequency, Blackman-Harris window, unit DC gain.
    const double cutoff = 0.95 * 0.5 * static_cast<double>(std::min(rate_in, rate_out)) / rate_in;
    std::vector<double> h(n_in_);
    double sum = 0.0;
    const double centre = static_cast<double>(n_in_) / 2.0;
    for (std::size_t j = 0; j < n_in_; ++j) {
      const double t = static_cast<double>(j) - centre;
      const double arg = 2.0 * cutoff * t;
      const double sinc = arg == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
      const double ph = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n_in_);
      const double w = 0.35875 - 0.48829 * std::cos(ph) + 0.14128 * std::cos(2 * ph) - 0.01168 * std::cos(3 * ph);
      h[j] = sinc * w;
      sum += h[j];
    }
    std::fill(time_in_.begin(), time_in_.end(), 0.0f);
    // The forward transform's length scales the inverse transform's output.
    const double scale = 1.0 / (sum * static_cast<double>(m_in_));
    for (std::size_t j = 0; j < n_in_; ++j) time_in_[j] = static_cast<float>(h[j] * scale);
    filter_.resize(m_in_ / 2 + 1);
    kiss_fftr(fwd_, time_in_.data(), filter_.data());
  }
  ~FftResampler() {
    kiss_fftr_free(fwd_);
    kiss_fftr_free(inv_);
  }
  FftResampler(const FftResampler&) = delete;
  FftResampler& operator=(const FftResampler&) = delete;

  std::size_t delay() const { return n_out_ / 2; }

  // One fixed chunk in; every completed sub-chunk's output appended.
  void process_chunk(const float* in, std::size_t n, std::vector<float>& out) {
    buffered_.insert(buffered_.end(), in, in + n);
    std::size_t at = 0;
    while (buffered_.size() - at >= n_in_) {
      sub_chunk(buffered_.data() + at, out);
      at += n_in_;
    }
    buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(at));
  }

 private:
  void sub_chunk(const float* in, std::vector<float>& out) {
    std::copy(in, in + n_in_, time_in_.begin());
    std::fill(time_in_.begin() + static_cast<std::ptrdiff_t>(n_in_), time_in_.end(), 0.0f);
    kiss_fftr(fwd_, time_in_.data(), spec_in_.data());
    const std::size_t half_out = m_out_ / 2;
    const std::size_t bins = std::min(m_in_ / 2, half_out);
    for (std::size_t k = 0; k <= half_out; ++k) {
      if (k <= bins) {
        const auto& a = spec_in_[k];
        const auto& b = filter_[k];
        spec_out_[k].r = a.r * b.r - a.i * b.i;
        spec_out_[k].i = a.r * b.i + a.i * b.r;
      } else {
        spec_out_[k].r = spec_out_[k].i = 0.0f;
      }
    }
    spec_out_[0].i = 0.0f;
    spec_out_[half_out].i = 0.0f;
    kiss_fftri(inv_, spec_out_.data(), time_out_.data());
    const std::size_t base = out.size();
    out.resize(base + n_out_);
    for (std::size_t i = 0; i < n_out_; ++i) {
      out[base + i] = time_out_[i] + overlap_[i];
      overlap_[i] = time_out_[n_out_ + i];
    }
  }

  static bool smooth(std::size_t n) {
    for (std::size_t f : {2u, 3u, 5u}) {
      while (n % f == 0) n /= f;
    }
    return n == 1;
  }

  std::size_t n_in_ = 0, n_out_ = 0, m_in_ = 0, m_out_ = 0;
  kiss_fftr_cfg fwd_ = nullptr, inv_ = nullptr;
  std::vector<float> time_in_, time_out_, overlap_, buffered_;
  std::vector<kiss_fft_cpx> spec_in_, spec_out_, filter_;
};

StreamingResampler::StreamingResampler(std::uint32_t rate)
    : inner_(std::make_unique<FftResampler>(rate, kOutputRate)), native_rate_(rate) {
  delay_left_ = inner_->delay();
  pending_.reserve(2 * kResampleChunk);
  chunk_.assign(kResampleChunk, 0.0f);
}
StreamingResampler::StreamingResampler(StreamingResampler&&) noexcept = default;
StreamingResampler& StreamingResampler::operator=(StreamingResampler&&) noexcept = default;
StreamingResampler::~StreamingResampler() = default;

std::expected<std::optional<StreamingResampler>, std::string> StreamingResampler::create(std::uint32_t native_rate) {
  if (native_rate == 0) {
    return std::unexpected(
        fmt::format("invalid sample rate(s) for streaming resampling: {} Hz -> {} Hz", native_rate, kOutputRate));
  }
  if (native_rate == kOutputRate) return std::optional<StreamingResampler>();
  return std::optional<StreamingResampler>(StreamingResampler(native_rate));
}

std::uint64_t StreamingResampler::output_delay() const { return inner_->delay(); }

void StreamingResampler::remove_delay(std::vector<float>& out, std::size_t from) {
  const std::size_t produced = out.size() - from;
  const std::size_t cut = static_cast<std::size_t>(std::min<std::uint64_t>(delay_left_, produced));
  if (cut > 0) out.erase(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(from + cut));
  delay_left_ -= cut;
  frames_out_ += out.size() - from;
}

std::expected<void, std::string> StreamingResampler::process(std::span<const float> in, std::vector<float>& out) {
  frames_in_ += in.size();
  pending_.insert(pending_.end(), in.begin(), in.end());
  const std::size_t from = out.size();
  std::size_t at = 0;
  while (pending_.size() - at >= kResampleChunk) {
    inner_->process_chunk(pending_.data() + at, kResampleChunk, out);
    at += kResampleChunk;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  remove_delay(out, from);
  return {};
}

std::expected<std::vector<float>, std::string> StreamingResampler::flush() {
  constexpr int kPumpBound = 64;
  const std::uint64_t expected = (frames_in_ * kOutputRate + native_rate_ - 1) / native_rate_;
  std::vector<float> out;
  if (!pending_.empty()) {
    const std::size_t real = std::min(kResampleChunk, pending_.size());
    std::fill(chunk_.begin(), chunk_.end(), 0.0f);
    std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(real), chunk_.begin());
    pending_.clear();
    inner_->process_chunk(chunk_.data(), kResampleChunk, out);
    remove_delay(out, 0);
  }
  std::fill(chunk_.begin(), chunk_.end(), 0.0f);
  int pumps = 0;
  while (frames_out_ < expected && pumps < kPumpBound) {
    const std::size_t from = out.size();
    inner_->process_chunk(chunk_.data(), kResampleChunk, out);
    remove_delay(out, from);
    ++pumps;
  }
  if (frames_out_ < expected) {
    return std::unexpected(fmt::format(
        "streaming resampler flush exhausted the {}-pump safety bound: emitted {} of {} expected output frames",
        kPumpBound, frames_out_, expected));
  }
  if (frames_out_ > expected) {
    const std::uint64_t excess = frames_out_ - expected;
    out.resize(out.size() > excess ? out.size() - static_cast<std::size_t>(excess) : 0);
    frames_out_ = expected;
  }
  return out;
}

}  // namespace velto_core::capture
