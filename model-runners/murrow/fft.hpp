#pragma once
// Forward real-input FFT over KissFFT: a plan made once, shared by every call.
#include <complex>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace murrow {

class RealFft {
 public:
  // `size` must be even.
  explicit RealFft(std::size_t size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t size() const { return size_; }
  std::size_t bins() const { return size_ / 2 + 1; }

  // `input` holds size() samples, `output` receives bins() complex bins in order. Safe to call
  // from several threads at once; the plan's scratch space is guarded.
  [[nodiscard]] std::expected<void, std::string> forward(std::span<const float> input, std::span<std::complex<float>> output) const;

 private:
  struct Plan;
  std::size_t size_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace murrow
