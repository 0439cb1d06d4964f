/*
 * Computes a 512-point real transform and its unscaled inverse through one 256-point complex
 * transform. forward packs the samples into re_ and im_, runs complex256 in place and separates
 * the result into 257 bins; inverse takes the same steps backwards. Both directions work in the
 * same member arrays, so one object can serve one call at a time. The tables filled by the
 * constructor are read-only afterwards and serve both directions, the inverse flipping the sign of
 * the sines.
 */
#include "velto_core/capture/real_fft512.hpp"

#include <cmath>
#include <cstring>
#include <numbers>

namespace velto_core::capture {
namespace fft_lanes {
namespace {

using v4 = float __attribute__((vector_size(16)));

// Four complex numbers with real and imaginary parts in separate registers, so a complex multiply
// needs no shuffling within a register.
struct C4 {
  v4 r, i;
};

C4 add(C4 a, C4 b) { return {a.r + b.r, a.i + b.i}; }
C4 sub(C4 a, C4 b) { return {a.r - b.r, a.i - b.i}; }
// Times -i going forward, +i going back.
template <bool Inv>
C4 quarter(C4 a) {
  if constexpr (Inv) {
    return {-a.i, a.r};
  } else {
    return {a.i, -a.r};
  }
}
C4 mul(C4 a, v4 wr, v4 wi) { return {a.r * wr - a.i * wi, a.r * wi + a.i * wr}; }
C4 mul(C4 a, float wr, float wi) { return mul(a, v4{wr, wr, wr, wr}, v4{wi, wi, wi, wi}); }

// Goes through memcpy so that p needs no 16-byte alignment: the mirrored reads at 253 - k start at
// odd offsets.
v4 load(const float* p) {
  v4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store(float* p, v4 v) { std::memcpy(p, &v, sizeof v); }
v4 reversed(v4 a) { return __builtin_shufflevector(a, a, 3, 2, 1, 0); }
v4 evens(v4 a, v4 b) { return __builtin_shufflevector(a, b, 0, 2, 4, 6); }
v4 odds(v4 a, v4 b) { return __builtin_shufflevector(a, b, 1, 3, 5, 7); }
// With a holding real parts and b imaginary parts this gives r0 i0 r1 i1, the memory layout of
// std::complex; high_pairs gives the other two.
v4 low_pairs(v4 a, v4 b) { return __builtin_shufflevector(a, b, 0, 4, 1, 5); }
v4 high_pairs(v4 a, v4 b) { return __builtin_shufflevector(a, b, 2, 6, 3, 7); }

// Transposes in place. t0 is a0 b0 a1 b1 and t2 is c0 d0 c1 d1, so a becomes a0 b0 c0 d0. All four
// temporaries are taken before the first argument is overwritten.
void transpose4(v4& a, v4& b, v4& c, v4& d) {
  const v4 t0 = low_pairs(a, b), t1 = high_pairs(a, b), t2 = low_pairs(c, d), t3 = high_pairs(c, d);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Four 16-point transforms, one a lane, in natural order in and out: 16 = 4 x 4.
template <bool Inv>
void dft16(C4* x) {
  // y[j][q] is output q of the 4-point transform over x[j], x[j + 4], x[j + 8] and x[j + 12].
  // Having this separate array lets the last loop write its results over x.
  C4 y[4][4];
  for (int j = 0; j < 4; ++j) {
    const C4 t0 = add(x[j], x[j + 8]), t1 = sub(x[j], x[j + 8]);
    const C4 t2 = add(x[j + 4], x[j + 12]), t3 = quarter<Inv>(sub(x[j + 4], x[j + 12]));
    y[j][0] = add(t0, t2);
    y[j][1] = add(t1, t3);
    y[j][2] = sub(t0, t2);
    y[j][3] = sub(t1, t3);
  }
  // Times e^(-+2 pi i j q / 16).
  constexpr float c1 = 0.92387953251128674f, s1 = 0.38268343236508978f, h = 0.70710678118654752f;
  constexpr float sg = Inv ? 1.0f : -1.0f;
  y[1][1] = mul(y[1][1], c1, sg * s1);
  y[1][2] = mul(y[1][2], h, sg * h);
  y[1][3] = mul(y[1][3], s1, sg * c1);
  y[2][1] = mul(y[2][1], h, sg * h);
  // Here j q = 4, a quarter of a full turn, so swapping parts and one sign change replace the
  // multiply.
  y[2][2] = quarter<Inv>(y[2][2]);
  y[2][3] = mul(y[2][3], -h, sg * h);
  y[3][1] = mul(y[3][1], s1, sg * c1);
  y[3][2] = mul(y[3][2], -h, sg * h);
  // Here j q = 9, or 202.5 degrees: the cosine is -c1 and the sine -s1, with sg giving the
  // direction.
  y[3][3] = mul(y[3][3], -c1, -sg * s1);
  for (int q = 0; q < 4; ++q) {
    const C4 t0 = add(y[0][q], y[2][q]), t1 = sub(y[0][q], y[2][q]);
    const C4 t2 = add(y[1][q], y[3][q]), t3 = quarter<Inv>(sub(y[1][q], y[3][q]));
    // The second 4-point transform's output p belongs at q + 4p, which puts x in natural order
    // without a reordering step.
    x[q] = add(t0, t2);
    x[q + 4] = add(t1, t3);
    x[q + 8] = sub(t0, t2);
    x[q + 12] = sub(t1, t3);
  }
}

}  // namespace
}  // namespace fft_lanes

// Angles and their sines are worked out in double and rounded once to float, each entry on its
// own, so no error builds up along a table.
RealFft512::RealFft512() {
  constexpr double kTau = 2.0 * std::numbers::pi;
  for (int k1 = 0; k1 < 16; ++k1) {
    for (int n2 = 0; n2 < 16; ++n2) {
      const double a = kTau * k1 * n2 / 256.0;
      twiddle_re_[16 * k1 + n2] = static_cast<float>(std::cos(a));
      twiddle_im_[16 * k1 + n2] = static_cast<float>(-std::sin(a));
    }
  }
  for (int k = 0; k < 256; ++k) {
    const double a = kTau * k / 512.0;
    half_re_[k] = static_cast<float>(std::cos(a));
    half_im_[k] = static_cast<float>(-std::sin(a));
  }
}

template <bool Inv>
void RealFft512::complex256() {
  using namespace fft_lanes;
  // z[16 n1 + n2]: transforms over n1 down four columns at a time, the twiddle, and the four
  // columns written out as rows; then transforms over n2 down the new columns, which leaves
  // Z[16 k2 + k1] at [k2][k1], in natural order.
  for (int g = 0; g < 16; g += 4) {
    C4 x[16];
    // Lane l of x[n] is element 16 n + g + l, so one dft16 call transforms columns g to g + 3.
    for (int n = 0; n < 16; ++n) x[n] = {load(re_.data() + 16 * n + g), load(im_.data() + 16 * n + g)};
    dft16<Inv>(x);
    for (int k = 0; k < 16; ++k) {
      // The tables hold the forward direction's factors; negating the imaginary part gives the
      // conjugate that the inverse needs.
      const v4 wi = load(twiddle_im_.data() + 16 * k + g);
      x[k] = mul(x[k], load(twiddle_re_.data() + 16 * k + g), Inv ? -wi : wi);
    }
    for (int k = 0; k < 16; k += 4) {
      transpose4(x[k].r, x[k + 1].r, x[k + 2].r, x[k + 3].r);
      transpose4(x[k].i, x[k + 1].i, x[k + 2].i, x[k + 3].i);
      for (int c = 0; c < 4; ++c) {
        // Row g + c receives column g + c: with g = 4, c = 1 and k = 8 this fills entries 88 to
        // 91. The rows go to a second pair of arrays because writing them into re_ and im_ would
        // overwrite columns that later rounds still have to read.
        store(pass_re_.data() + 16 * (g + c) + k, x[k + c].r);
        store(pass_im_.data() + 16 * (g + c) + k, x[k + c].i);
      }
    }
  }
  for (int g = 0; g < 16; g += 4) {
    C4 x[16];
    for (int n = 0; n < 16; ++n) x[n] = {load(pass_re_.data() + 16 * n + g), load(pass_im_.data() + 16 * n + g)};
    dft16<Inv>(x);
    for (int n = 0; n < 16; ++n) {
      store(re_.data() + 16 * n + g, x[n].r);
      store(im_.data() + 16 * n + g, x[n].i);
    }
  }
}

void RealFft512::forward(std::span<const float, kSize> in, std::span<std::complex<float>, kBins> out) {
  using namespace fft_lanes;
  for (std::size_t n = 0; n < 256; n += 4) {
    // n counts complex values, so the samples start at 2n: n = 4 reads samples 8 to 15, and 8, 10,
    // 12, 14 go to re_[4..7].
    const v4 a = load(in.data() + 2 * n), b = load(in.data() + 2 * n + 4);
    store(re_.data() + n, evens(a, b));
    store(im_.data() + n, odds(a, b));
  }
  complex256<false>();
  const float r0 = re_[0], i0 = im_[0];
  float* o = reinterpret_cast<float*>(out.data());
  // Bin k from Z[k] and Z[256 - k]: the even samples' spectrum (Z[k] + conj Z[256 - k]) / 2 and
  // the odd samples' -i (Z[k] - conj Z[256 - k]) / 2 turned by e^(-2 pi i k / 512).
  for (std::size_t k = 0; k < 256; k += 4) {
    const v4 ar = load(re_.data() + k), ai = load(im_.data() + k);
    v4 br, bi;  // Z[256 - k - j] for j = 0..3, Z[256] being Z[0]
    if (k == 0) {
      // Lane 0 needs Z[256], which is Z[0] and lies outside the array, so it comes from ar; the
      // other lanes are Z[255], Z[254] and Z[253].
      br = __builtin_shufflevector(ar, reversed(load(re_.data() + 252)), 0, 4, 5, 6);
      bi = -__builtin_shufflevector(ai, reversed(load(im_.data() + 252)), 0, 4, 5, 6);
    } else {
      // For k = 4 this loads entries 249 to 252 and reverses them into 252, 251, 250, 249. The
      // minus on the imaginary part below makes the conjugate.
      br = reversed(load(re_.data() + 253 - k));
      bi = -reversed(load(im_.data() + 253 - k));
    }
    const v4 er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    // Multiplying by -i turns (dr, di) into (di, -dr), hence the swapped parts and the reversed
    // difference.
    const v4 odd_r = 0.5f * (ai - bi), odd_i = 0.5f * (br - ar);
    const v4 wr = load(half_re_.data() + k), wi = load(half_im_.data() + k);
    const v4 xr = er + odd_r * wr - odd_i * wi, xi = ei + odd_r * wi + odd_i * wr;
    store(o + 2 * k, low_pairs(xr, xi));
    store(o + 2 * k + 4, high_pairs(xr, xi));
  }
  // Z[0] holds the sum of the even samples in its real part and of the odd ones in its imaginary
  // part, so their sum is bin 0 and their difference bin 256. The loop does not reach bin 256, and
  // this also makes bin 0's imaginary part exactly zero.
  out[0] = {r0 + i0, 0.0f};
  out[256] = {r0 - i0, 0.0f};
}

void RealFft512::inverse(std::span<const std::complex<float>, kBins> in, std::span<float, kSize> out) {
  using namespace fft_lanes;
  const float* p = reinterpret_cast<const float*>(in.data());
  // Z[k] = E[k] + i O[k]: E = X[k] + conj X[256 - k], O = (X[k] - conj X[256 - k]) e^(2 pi i k / 512).
  for (std::size_t k = 0; k < 256; k += 4) {
    const v4 lo = load(p + 2 * k), hi = load(p + 2 * k + 4);
    const v4 ar = evens(lo, hi), ai = odds(lo, hi);
    // The input has a real bin 256, so k = 0 needs no special case: it reads bins 253 to 256, and
    // k = 252 reads bins 1 to 4.
    const v4 blo = load(p + 2 * (253 - k)), bhi = load(p + 2 * (253 - k) + 4);  // bins 253 - k .. 256 - k
    const v4 br = reversed(evens(blo, bhi)), bi = -reversed(odds(blo, bhi));
    // The halves used in forward are left out here. That doubles the 256-fold scale of the complex
    // transform to the 512-fold scale the caller gets.
    const v4 er = ar + br, ei = ai + bi, dr = ar - br, di = ai - bi;
    const v4 wr = load(half_re_.data() + k), wi = -load(half_im_.data() + k);
    const v4 odd_r = dr * wr - di * wi, odd_i = dr * wi + di * wr;
    store(re_.data() + k, er - odd_i);
    store(im_.data() + k, ei + odd_r);
  }
  // Replaces what the loop stored for k = 0, which would mix in the imaginary parts of bins 0 and
  // 256. It has to come before the transform reads the arrays.
  re_[0] = p[0] + p[512];
  im_[0] = p[0] - p[512];
  complex256<true>();
  for (std::size_t n = 0; n < 256; n += 4) {
    const v4 r = load(re_.data() + n), i = load(im_.data() + n);
    store(out.data() + 2 * n, low_pairs(r, i));
    store(out.data() + 2 * n + 4, high_pairs(r, i));
  }
}

}  // namespace velto_core::capture
