#pragma once
// The denoiser's 512-point real transform. A frame's two KissFFT transforms cost a quarter of
// the denoiser's time; these take a third of theirs: a complex transform of 256 points (the
// even and odd samples as real and imaginary parts) in two passes of sixteen 16-point
// transforms, four at a time in one SIMD register each.
#include <array>
#include <complex>
#include <span>

namespace velto_core::capture {

class RealFft512 {
 public:
  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kBins = 257;

  RealFft512();
  // out[k] = sum_n in[n] e^(-2 pi i k n / 512) for k = 0..256.
  void forward(std::span<const float, kSize> in, std::span<std::complex<float>, kBins> out);
  // out[n] = sum_k in[k] e^(2 pi i k n / 512) over the spectrum's Hermitian whole: 512 times the
  // inverse, as KissFFT's. Bins 0 and 256 are taken as real.
  void inverse(std::span<const std::complex<float>, kBins> in, std::span<float, kSize> out);

 private:
  template <bool Inverse>
  void complex256();

  // The complex transform's data, [16][16] in each.
  alignas(16) std::array<float, 256> re_{}, im_{};
  alignas(16) std::array<float, 256> pass_re_{}, pass_im_{};
  // e^(-2 pi i k1 n2 / 256) at [k1][n2], between the passes.
  alignas(16) std::array<float, 256> twiddle_re_{}, twiddle_im_{};
  // e^(-2 pi i k / 512), which joins the even and odd samples' spectra.
  alignas(16) std::array<float, 256> half_re_{}, half_im_{};
};

}  // namespace velto_core::capture
