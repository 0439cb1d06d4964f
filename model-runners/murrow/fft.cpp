/*
 * Wraps a KissFFT real transform behind size checks and a lock; a plan that could not be made is
 * reported by the transform call, not at construction.
 */
#include "murrow/fft.hpp"

#include <mutex>

#include <fmt/format.h>
#include <kiss_fftr.h>

namespace murrow {

struct RealFft::Plan {
  kiss_fftr_cfg cfg = nullptr;
  std::mutex mu;  // kiss_fftr keeps its scratch buffer inside the plan
  ~Plan() { kiss_fftr_free(cfg); }
};

RealFft::RealFft(std::size_t size) : size_(size), plan_(std::make_unique<Plan>()) {
  // Given no memory, KissFFT allocates the plan itself; it returns null for an odd size.
  plan_->cfg = kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr);
}

// Defined here because Plan is incomplete in the header and unique_ptr needs the whole type to
// delete it.
RealFft::~RealFft() = default;

std::expected<void, std::string> RealFft::forward(std::span<const float> input,
                                                  std::span<std::complex<float>> output) const {
  if (!plan_->cfg) return std::unexpected(fmt::format("no FFT plan for size {}", size_));
  if (input.size() != size_ || output.size() != bins()) {
    return std::unexpected(fmt::format("FFT of size {} was given {} samples and room for {} bins", size_, input.size(),
                                       output.size()));
  }
  // The cast below relies on both types being two floats, real then imaginary.
  static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));
  std::lock_guard lock(plan_->mu);
  kiss_fftr(plan_->cfg, input.data(), reinterpret_cast<kiss_fft_cpx*>(output.data()));
  return {};
}

}  // namespace murrow
