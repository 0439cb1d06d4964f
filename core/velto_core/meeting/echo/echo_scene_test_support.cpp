/*
 * Builds meetings in which a far end leaks through a made-up room into a microphone, runs the echo
 * stage over them and scores what comes out. Speech from command-line synthesisers or installed
 * prompts is decoded to mono floats, and make_echo_scene lays it out in cycles of far end alone,
 * both talking and near end alone. The scene keeps echo, near end and noise as separate tracks
 * beside their sum: run_echo_stage feeds the stage only that sum and the reference, while
 * score_echo_output judges the output against the parts. Sample i means the same moment in each
 * track, and the scorer takes out the output's own latency before it compares.
 */
#include "velto_core/meeting/echo/echo_scene_test_support.hpp"

#include <kiss_fftr.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>

#include "velto_core/capture/denoise.hpp"
#include "velto_core/capture/resample.hpp"
#include "velto_core/meeting/echo/stage.hpp"

namespace velto_core::meeting::echo::testing {
namespace {

constexpr std::size_t kRate = 16000;
// 10 ms, the step in which reference and microphone are handed to the stage; run_echo_stage leaves
// out what remains of a scene after its last whole block.
constexpr std::size_t kBlock = 160;
constexpr std::size_t kFrame = 1600;  // 100 ms
constexpr double kEchoEnergy = 0.1;   // the echo 10 dB below what the loudspeaker plays

// WAV stores its numbers low byte first. Each byte is widened to 32 bits before its shift, so that
// a top byte of 0x80 or more does not land in an int's sign bit. The caller makes sure that four
// bytes lie at `at`.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 | static_cast<std::uint32_t>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Walks the RIFF chunks from byte 12 on and decodes the first data chunk it meets with the rate
// and channel count read so far, so the format chunk has to come first. The samples are taken as
// 16-bit PCM.
std::expected<std::vector<float>, std::string> decode_wav(const std::vector<std::uint8_t>& b, std::string_view what) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return std::unexpected(std::string(what) + " wrote no WAV");
  std::uint32_t rate = 0;
  std::size_t channels = 1;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const auto size = le32(b, at + 4);
    // Offsets count from the chunk's header: 4 bytes of id, 4 of size and 2 of format tag put the
    // channel count at 10 and the rate at 12 to 15, hence the 16 bytes asked for.
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 16 <= b.size()) {
      // A channel count of zero is raised to one: the loop over the data advances by 2 * channels
      // and would otherwise stay where it is.
      channels = std::max<std::size_t>(1, b[at + 10] | b[at + 11] << 8);
      rate = le32(b, at + 12);
    }
    if (std::memcmp(&b[at], "data", 4) == 0) {
      at += 8;
      std::vector<float> pcm;
      // A WAV written into a pipe can state a larger data size than what follows, as its header
      // left before the length was known. The buffer's end then bounds the read.
      const auto end = std::min<std::size_t>(b.size(), at + size);
      // The channels' mean.
      for (; at + 2 * channels <= end; at += 2 * channels) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) {
          // The cast to 16 bits brings the sign back: bytes 00 80 join to 32768, become -32768 and
          // give -1.0.
          sum += static_cast<float>(static_cast<std::int16_t>(b[at + 2 * c] | b[at + 2 * c + 1] << 8)) / 32768.0f;
        }
        pcm.push_back(sum / static_cast<float>(channels));
      }
      auto rs = capture::StreamingResampler::create(rate);
      if (!rs) return std::unexpected(rs.error());
      // No resampler, though no error either: the samples go back as they are.
      if (!*rs) return pcm;
      std::vector<float> out;
      if (auto r = (*rs)->process(pcm, out); !r) return std::unexpected(r.error());
      // The resampler still holds the last samples when the input ends; without the flush the
      // speech would lose its end.
      auto tail = (*rs)->flush();
      if (!tail) return std::unexpected(tail.error());
      out.insert(out.end(), tail->begin(), tail->end());
      return out;
    }
    // RIFF pads a chunk of odd size with one byte that the size does not count: a chunk of 5 bytes
    // moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return std::unexpected(std::string(what) + "'s WAV has no data");
}

// A file that cannot be opened reads as empty, which decode_wav then reports as no WAV.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `command` with {out} replaced by a temporary WAV file's path and reads that file.
std::expected<std::vector<float>, std::string> synthesise(const std::string& command, std::string_view what) {
  // mkstemp writes the name it chose over the X's, so this has to be an array of its own. It also
  // creates the file, which keeps the name taken until the command writes to it; the descriptor
  // itself is not needed.
  char path[] = "/tmp/velto-speech-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::unexpected(std::string("no temporary file for ") + std::string(what));
  close(fd);
  std::string cmd = command;
  // The command has to contain {out}: for a position that was not found, replace throws.
  cmd.replace(cmd.find("{out}"), 5, path);
  const int rc = std::system((cmd + " > /dev/null 2>&1").c_str());
  // Read and removed before the exit status is looked at, so that a failed command leaves no file
  // behind either.
  auto bytes = read_file(path);
  unlink(path);
  if (rc != 0) return std::unexpected(std::string(what) + " failed; is it installed?");
  return decode_wav(bytes, what);
}

// Direct path, then an exponentially decaying noise tail from 2 ms on, the direct path
// `drr_db` above the tail's energy.
std::vector<double> exponential_room(double rt60_s, double drr_db, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  // A little more than the RT60, at most one second: an RT60 of 0.5 s gives 0.65 s, or 10400
  // samples.
  const auto len = static_cast<std::size_t>(kRate * std::min(1.2 * rt60_s + 0.05, 1.0));
  std::vector<double> h(len);
  double tail = 0.0;
  for (std::size_t n = 32; n < len; ++n) {
    // e to the power -6.9 is about 0.001, so the tail's amplitude has fallen by 60 dB when n
    // reaches the RT60.
    h[n] = noise(rng) * std::exp(-6.9 * static_cast<double>(n) / (rt60_s * kRate));
    tail += h[n] * h[n];
  }
  // With the tail at unit energy, the square of h[0] alone is the direct-to-reverberant ratio: 0
  // dB gives h[0] = 1, 6 dB about 2. The direct path is set after this loop, or it would be scaled
  // too.
  for (auto& x : h) x /= std::sqrt(tail);
  h[0] = std::pow(10.0, drr_db / 20.0);
  return h;
}

// A windowed sinc of unit area centred on `at`, added into h.
void add_tap(std::vector<double>& h, double at, double gain) {
  // An arrival rarely falls on a whole sample, so it is spread over the 32 samples around it, from
  // centre - 15 to centre + 16. None is further than 16 from `at`, where the window reaches zero.
  // For a whole `at` the sinc vanishes on the neighbours and one sample takes all the gain.
  // Samples outside h are dropped.
  constexpr int kHalf = 16;
  const auto centre = static_cast<long>(std::floor(at));
  for (long n = centre - kHalf + 1; n <= centre + kHalf; ++n) {
    if (n < 0 || n >= static_cast<long>(h.size())) continue;
    const double t = static_cast<double>(n) - at;
    const double sinc = std::abs(t) < 1e-9 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * t / kHalf);
    h[static_cast<std::size_t>(n)] += gain * sinc * window;
  }
}

// A shoebox room by the image-source method: walls of one reflection coefficient set by
// Sabine's formula for the RT60, the microphone at the distance from the loudspeaker that
// comes nearest the wanted direct-to-reverberant ratio (the critical distance's rule), the
// positions drawn from the seed. The direct path leads.
std::vector<double> image_source_room(double rt60_s, double drr_db, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Rooms of 4 to 7 m by 3 to 5.5 m by 2.5 to 3.1 m. A seed stands for a room only as long as the
  // draws keep their number and order: one more draw here would move everything drawn after it.
  const double lx = 4.0 + 3.0 * u(rng), ly = 3.0 + 2.5 * u(rng), lz = 2.5 + 0.6 * u(rng);
  const double volume = lx * ly * lz, surface = 2.0 * (lx * ly + lx * lz + ly * lz);
  // A room of 5 by 4 by 2.8 m has 56 cubic metres and 90.4 square metres of wall; an RT60 of 0.5 s
  // then needs an absorption of 0.2, which leaves a reflection coefficient of about 0.89. The
  // limit of 0.95 keeps the root below real and above zero for very short RT60s.
  const double absorption = std::min(0.95, 0.161 * volume / (surface * rt60_s));
  const double beta = std::sqrt(1.0 - absorption);
  // Critical distance: where the direct path's energy equals the diffuse field's.
  const double critical = 0.057 * std::sqrt(volume / rt60_s);
  // The direct path gains 6 dB for each halving of the distance, while the diffuse field stays as
  // it is. In the 5 by 4 by 2.8 m room the critical distance is 0.60 m, so 0 dB puts the
  // microphone there and 6 dB at 0.30 m. The smallest room still leaves an upper limit of 1.35 m,
  // above the lower one.
  const double distance = std::clamp(critical * std::pow(10.0, -drr_db / 20.0), 0.2, 0.45 * std::min(lx, ly));
  const double sx = 0.3 * lx + 0.4 * lx * u(rng), sy = 0.3 * ly + 0.4 * ly * u(rng), sz = 1.0 + 0.5 * u(rng);
  const double angle = 2.0 * std::numbers::pi * u(rng);
  // Held 10 cm off the walls, which may bring the microphone nearer than `distance`; `direct` is
  // therefore measured from the final positions. It also hangs 10 cm below the loudspeaker, so the
  // direct path has a length of at least that.
  const double mx = std::clamp(sx + distance * std::cos(angle), 0.1, lx - 0.1), my = std::clamp(sy + distance * std::sin(angle), 0.1, ly - 0.1),
               mz = std::clamp(sz - 0.1, 0.1, lz - 0.1);
  constexpr double kSound = 343.0;
  const auto len = static_cast<std::size_t>(kRate * std::min(1.2 * rt60_s + 0.05, 1.0));
  // The 64 spare samples take the end of a pulse centred just before len, which reaches 16 samples
  // further.
  std::vector<double> h(len + 64, 0.0);
  const double direct = std::sqrt((sx - mx) * (sx - mx) + (sy - my) * (sy - my) + (sz - mz) * (sz - mz));
  // How far sound travels within the response, counted from the direct path's arrival. A step of
  // an index below moves an image by two room lengths, so the counts cover more than this reach,
  // and the test on `at` drops the images that come too late.
  const double reach = kSound * static_cast<double>(len) / kRate + direct;
  const int nx = static_cast<int>(reach / lx) + 1, ny = static_cast<int>(reach / ly) + 1, nz = static_cast<int>(reach / lz) + 1;
  for (int ix = -nx; ix <= nx; ++ix) {
    for (int iy = -ny; iy <= ny; ++iy) {
      for (int iz = -nz; iz <= nz; ++iz) {
        for (int px = 0; px < 2; ++px) {
          for (int py = 0; py < 2; ++py) {
            for (int pz = 0; pz < 2; ++pz) {
              const double x = 2.0 * ix * lx + (px ? -sx : sx) - mx;
              const double y = 2.0 * iy * ly + (py ? -sy : sy) - my;
              const double z = 2.0 * iz * lz + (pz ? -sz : sz) - mz;
              const double r = std::sqrt(x * x + y * y + z * z);
              // Time counts from the direct path's arrival, so that the scene's delay alone sets
              // when the echo begins. The 16 samples (1 ms) leave room for the first half of the
              // direct path's own pulse, which would otherwise be cut off at h's start.
              const double at = (r - direct) * kRate / kSound + 16.0;
              if (at >= static_cast<double>(len)) continue;
              // The number of walls met on the way. Along x, the image at -sx (ix 0, px 1) has met
              // one, the image at 2 lx - sx (ix 1, px 1) also one, and the one at 2 lx + sx (ix 1,
              // px 0) two.
              const int bounces = std::abs(2 * ix - px) + std::abs(2 * iy - py) + std::abs(2 * iz - pz);
              // Each bounce costs a factor beta and distance costs 1/r; times `direct`, the direct
              // path comes out with a gain of 1.
              add_tap(h, at, std::pow(beta, bounces) * direct / r);
            }
          }
        }
      }
    }
  }
  return h;
}

// Runs one track through a capture chain of its own with the denoiser skipped, so each track meets
// the filter in the same fresh state. The flush fetches what the chain still holds, and the result
// is cut or padded to the input's length, as the scene's tracks are added sample by sample.
std::expected<std::vector<float>, std::string> through_capture_high_pass(const std::vector<float>& track) {
  auto chain = velto_core::capture::DenoiseChain::load_gtcrn(kRate, /*skip_denoise=*/true);
  if (!chain) return std::unexpected(std::move(chain.error()));
  std::vector<float> out;
  out.reserve(track.size());
  if (auto r = chain->denoise_chunk(track, velto_core::capture::ChainMode::Strict, out); !r) return std::unexpected(std::move(r.error()));
  auto rest = chain->flush_denoise_chain(velto_core::capture::ChainMode::Strict);
  if (!rest) return std::unexpected(std::move(rest.error()));
  out.insert(out.end(), rest->begin(), rest->end());
  out.resize(track.size(), 0.0f);
  return out;
}

// Measures the ratio that a response really has: the shoebox only comes near the one asked for,
// since its distance is limited and its walls follow a formula.
double drr_of(const std::vector<double>& h) {
  // The direct path's energy: the 2 ms around the strongest tap.
  std::size_t peak = 0;
  for (std::size_t n = 0; n < h.size(); ++n) {
    if (std::abs(h[n]) > std::abs(h[peak])) peak = n;
  }
  double direct = 0.0, rest = 0.0;
  // Written as n + 16 >= peak because peak - 16 would wrap round for a peak in the first 16
  // samples, as the exponential room's at 0.
  for (std::size_t n = 0; n < h.size(); ++n) {
    (n + 16 >= peak && n <= peak + 16 ? direct : rest) += h[n] * h[n];
  }
  return 10.0 * std::log10(std::max(direct, 1e-30) / std::max(rest, 1e-30));
}

// Brings the whole response to an energy of kEchoEnergy, so that RT60 and direct-to-reverberant
// ratio change the echo's shape and not its level. An exponential room at 0 dB has an energy of 2
// and is multiplied by the root of 0.05, about 0.22.
std::vector<float> scaled_room(const std::vector<double>& h) {
  double energy = 0.0;
  for (const double x : h) energy += x * x;
  std::vector<float> out(h.size());
  for (std::size_t n = 0; n < h.size(); ++n) out[n] = static_cast<float>(h[n] * std::sqrt(kEchoEnergy / energy));
  return out;
}

// The far end through the room, `delay` samples late; by FFT, as a direct sum is slow unoptimised.
std::vector<float> echo_of(const std::vector<float>& far, const std::vector<float>& h, std::size_t delay) {
  // The transform multiplies circularly: with fewer points than both lengths together, the end of
  // the reverberation would wrap round onto the start. 160000 samples through a response of 10400
  // take 262144 points.
  std::size_t n = 1;
  while (n < far.size() + h.size()) n <<= 1;
  kiss_fftr_cfg fwd = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
  kiss_fftr_cfg inv = kiss_fftr_alloc(static_cast<int>(n), 1, nullptr, nullptr);
  std::vector<float> a(n, 0.0f), b(n, 0.0f);
  std::copy(far.begin(), far.end(), a.begin());
  std::copy(h.begin(), h.end(), b.begin());
  std::vector<kiss_fft_cpx> fa(n / 2 + 1), fb(n / 2 + 1);
  kiss_fftr(fwd, a.data(), fa.data());
  kiss_fftr(fwd, b.data(), fb.data());
  for (std::size_t k = 0; k < fa.size(); ++k) {
    const auto x = fa[k], y = fb[k];
    // The inverse transform does not scale, so the product is divided by n here.
    fa[k] = {(x.r * y.r - x.i * y.i) / static_cast<float>(n), (x.r * y.i + x.i * y.r) / static_cast<float>(n)};
  }
  kiss_fftri(inv, fa.data(), a.data());
  kiss_fftr_free(fwd);
  kiss_fftr_free(inv);
  std::vector<float> out(far.size(), 0.0f);
  // The echo keeps the far end's length; what the delay pushes past the end is lost, and the first
  // `delay` samples are silent.
  for (std::size_t i = delay; i < out.size(); ++i) out[i] = a[i - delay];
  return out;
}

// `x` as a microphone whose clock runs `ppm` fast hears it: sample i of the result is x at
// i / (1 + ppm 1e-6), by windowed sinc interpolation.
std::vector<float> drifted(const std::vector<float>& x, double ppm) {
  constexpr int kHalf = 16;
  // At 100 ppm, sample 160000 of the result is x at about 159984: after 10 s the copy lags by 16
  // samples, or 1 ms, and the lag goes on growing.
  const double step = 1.0 / (1.0 + ppm * 1e-6);
  std::vector<float> out(x.size(), 0.0f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double at = static_cast<double>(i) * step;
    const auto centre = static_cast<long>(std::floor(at));
    const double frac = at - static_cast<double>(centre);
    double acc = 0.0;
    for (int k = -kHalf + 1; k <= kHalf; ++k) {
      const long n = centre + k;
      // Neighbours outside x count as silence, so the first and last few samples are interpolated
      // from what there is.
      if (n < 0 || n >= static_cast<long>(x.size())) continue;
      const double t = static_cast<double>(k) - frac;
      const double sinc = std::abs(t) < 1e-9 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      acc += x[static_cast<std::size_t>(n)] * sinc * (0.5 + 0.5 * std::cos(std::numbers::pi * t / kHalf));
    }
    out[i] = static_cast<float>(acc);
  }
  return out;
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double e = 0.0;
  for (std::size_t i = from; i < to && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

std::size_t at_s(double s) { return static_cast<std::size_t>(s * kRate); }

// Scaled so that the voiced part has an RMS of `rms`.
std::vector<float> at_speech_level(const std::vector<float>& x, double rms = 0.1) {
  float peak = 0.0f;
  for (const float v : x) peak = std::max(peak, std::abs(v));
  double e = 0.0;
  std::size_t n = 0;
  for (const float v : x) {
    if (std::abs(v) > 0.01f * peak) {
      e += static_cast<double>(v) * v;
      ++n;
    }
  }
  const double level = n > 0 ? std::sqrt(e / static_cast<double>(n)) : 1.0;
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i] * rms / level);
  return out;
}

// Whether second `s` of the scene falls in its cycle's [from, to).
bool in_phase(double s, double from, double to) {
  const double t = std::fmod(s, kSceneSeconds);
  return t >= from && t < to;
}

// Sums over the 100 ms frames of the cycles' [from, to) in which the near end speaks.
struct NearSums {
  double wanted = 0.0;  // near end and noise
  double out = 0.0;
  double error = 0.0;   // output minus the wanted signal
};

// The first cycle has a start of its own, since the near end may come in at another time there
// than in the later cycles.
NearSums near_sums(const EchoScene& sc, const std::vector<float>& out, double first_from_s, double from_s, double to_s) {
  NearSums s;
  for (int c = 0; c < sc.config.cycles; ++c) {
    const double base = c * kSceneSeconds;
    const auto lo = at_s(base + (c == 0 ? first_from_s : from_s));
    for (std::size_t f = lo; f + kFrame <= std::min(at_s(base + to_s), out.size()); f += kFrame) {
      // Frames with a mean square under 1e-5 (-50 dB) are the near end's pauses, where output and
      // wanted signal would say something about the noise only.
      if (energy(sc.near, f, f + kFrame) < 1e-5 * kFrame) continue;
      for (std::size_t i = f; i < f + kFrame; ++i) {
        const double want = static_cast<double>(sc.near[i]) + sc.noise[i];
        s.wanted += want * want;
        s.out += static_cast<double>(out[i]) * out[i];
        s.error += (out[i] - want) * (out[i] - want);
      }
    }
  }
  return s;
}

// The floors keep the result finite: silence against silence is 0 dB, and an energy of 1 against
// nothing 300 dB.
double db(double num, double den) { return 10.0 * std::log10(std::max(num, 1e-30) / std::max(den, 1e-30)); }

// What the output holds beside the noise the microphone heard, per 20 ms frame: in each of 32
// bands, the output less its least-squares share of that noise (a canceller may pass the noise
// as it came or suppress it, neither of which is echo it left). Cumulative per frame, so that a
// range's energy is a difference. A suppressor's gains shape the noise finer than the bands, so
// where the noise is not far below the echo this is the larger for it.
constexpr std::size_t kLeftFrame = 320;

std::vector<double> left_beside_noise(const std::vector<float>& out, const std::vector<float>& noise) {
  const std::size_t frames = out.size() / kLeftFrame;
  const std::size_t bins = kLeftFrame / 2 + 1;
  std::vector<double> cumulative(frames + 1, 0.0);
  kiss_fftr_cfg fwd = kiss_fftr_alloc(static_cast<int>(kLeftFrame), 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> o(bins), n(bins);
  std::vector<std::size_t> edges;
  // Band edges on a logarithmic scale from bin 2 to 161, the ends then set to take in each bin.
  // Low edges can round to the same bin, as the third and fourth both do to 3; that band is empty
  // and adds nothing.
  for (int b = 0; b <= 32; ++b) edges.push_back(static_cast<std::size_t>(std::lround(2.0 * std::pow(bins / 2.0, b / 32.0))));
  edges.front() = 0;
  edges.back() = bins;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto at = static_cast<std::ptrdiff_t>(f * kLeftFrame);
    double left = 0.0;
    // Without noise there is nothing to take off, and all that the output holds is left over.
    if (energy(noise, f * kLeftFrame, (f + 1) * kLeftFrame) == 0.0) {
      left = energy(out, f * kLeftFrame, (f + 1) * kLeftFrame);
    } else {
      kiss_fftr(fwd, out.data() + at, o.data());
      kiss_fftr(fwd, noise.data() + at, n.data());
      for (std::size_t b = 0; b + 1 < edges.size(); ++b) {
        double on = 0.0, nn = 0.0;
        for (std::size_t k = edges[b]; k < edges[b + 1]; ++k) {
          on += static_cast<double>(o[k].r) * n[k].r + static_cast<double>(o[k].i) * n[k].i;
          nn += static_cast<double>(n[k].r) * n[k].r + static_cast<double>(n[k].i) * n[k].i;
        }
        // Held between 0 and 1, because a canceller may pass the noise or weaken it. Noise that
        // comes out louder or inverted counts as left for the part beyond that.
        const double g = nn > 0.0 ? std::clamp(on / nn, 0.0, 1.0) : 0.0;
        for (std::size_t k = edges[b]; k < edges[b + 1]; ++k) {
          // The real transform gives half the spectrum: each bin but the first and the last stands
          // for two. With the division by the frame length this is the energy of the samples
          // themselves, the same measure as in the branch without noise.
          const double w = k == 0 || k == bins - 1 ? 1.0 : 2.0;
          const double re = o[k].r - g * n[k].r, im = o[k].i - g * n[k].i;
          left += w * (re * re + im * im) / static_cast<double>(kLeftFrame);
        }
      }
    }
    cumulative[f + 1] = cumulative[f] + left;
  }
  kiss_fftr_free(fwd);
  return cumulative;
}

}  // namespace

// A seed gives the same samples again, and a longer run begins with those of a shorter one.
std::vector<float> uniform_noise(std::size_t n, std::uint32_t seed, float scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

std::expected<std::vector<float>, std::string> espeak_speech(std::string_view text, std::string_view voice) {
  const std::string cmd = "espeak-ng --stdout -v '" + std::string(voice) + "' '" + std::string(text) + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return std::unexpected(std::string("espeak-ng would not start"));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  // popen starts a shell, which succeeds even where espeak-ng is not installed; that shows only in
  // the exit status, once the output has been read to its end.
  if (pclose(p) != 0) return std::unexpected(std::string("espeak-ng failed; is it installed?"));
  return decode_wav(bytes, "espeak-ng");
}

std::expected<std::vector<float>, std::string> flite_speech(std::string_view text, std::string_view voice) {
  return synthesise("flite -voice '" + std::string(voice) + "' -t '" + std::string(text) + "' -o {out}", "flite");
}

// The text goes in on standard input, and the voice is chosen by a Scheme call, so `voice` is the
// part of the name after "voice_".
std::expected<std::vector<float>, std::string> festival_speech(std::string_view text, std::string_view voice) {
  return synthesise("echo '" + std::string(text) + "' | text2wave -eval '(voice_" + std::string(voice) + ")' -o {out}", "festival");
}

std::expected<std::vector<float>, std::string> recorded_speech(std::string_view voice, const std::vector<std::string>& names) {
  std::vector<float> out;
  for (const auto& name : names) {
    const auto path = "/usr/share/asterisk/sounds/" + std::string(voice) + "/" + name + ".wav";
    auto pcm = decode_wav(read_file(path), path);
    if (!pcm) return std::unexpected(pcm.error() + " (asterisk-core-sounds and its languages' prompts ship them)");
    out.insert(out.end(), pcm->begin(), pcm->end());
    // Each prompt, the last one too, is followed by 4800 samples of silence, so prompts do not run
    // together when the scene repeats the speech.
    out.insert(out.end(), at_s(0.3), 0.0f);
  }
  return out;
}

std::expected<std::vector<float>, std::string> desktop_sound(std::string_view name) {
  auto pcm = synthesise("oggdec -Q -o {out} /usr/share/sounds/freedesktop/stereo/" + std::string(name) + ".oga", "oggdec");
  if (!pcm) return std::unexpected(pcm.error() + " (sound-theme-freedesktop ships the sounds, vorbis-tools oggdec)");
  return pcm;
}

std::string_view far_end_text() {
  return "Good morning everyone, thanks for joining the call. Today we will review the quarterly numbers and then talk about "
         "the roadmap for next year. Please keep your questions until the end of the presentation, we have a lot to cover.";
}

std::string_view near_end_text() {
  return "I have a question about the budget, could you repeat the last figure please? I think the total was different in "
         "the email you sent yesterday.";
}

std::expected<std::vector<float>, std::string> far_end_speech() { return espeak_speech(far_end_text(), "en"); }

std::expected<std::vector<float>, std::string> near_end_speech() { return espeak_speech(near_end_text(), "en-us+f3"); }

// Speaks each clause by itself, so that the pauses last as long as asked and not as long as the
// voice would make them: "Good morning everyone", the pause, "thanks for joining the call", the
// pause, and so on, with one after the last clause too.
std::expected<std::vector<float>, std::string> far_end_speech_with_pauses(double pause_s) {
  std::vector<float> out;
  const std::string_view text = far_end_text();
  std::size_t from = 0;
  while (from < text.size()) {
    // Where no separator follows, the search gives the largest size_t, and the clause runs to the
    // text's end.
    const auto end = std::min(text.find_first_of(",.", from), text.size());
    auto clause = espeak_speech(text.substr(from, end - from), "en");
    if (!clause) return clause;
    out.insert(out.end(), clause->begin(), clause->end());
    out.insert(out.end(), at_s(pause_s), 0.0f);
    from = text.find_first_not_of(",. ", end);
    if (from == std::string_view::npos) break;
  }
  return out;
}

// Applies the room and the delay only; the drift, saturation, jump and leak of the configuration
// act in make_echo_scene alone. The result is as long as `played`.
std::vector<float> echo_through_room(const std::vector<float>& played, const SceneConfig& cfg) {
  const auto room = cfg.room == RoomKind::Exponential ? exponential_room(cfg.rt60_s, cfg.drr_db, cfg.room_seed)
                                                      : image_source_room(cfg.rt60_s, cfg.drr_db, cfg.room_seed);
  return echo_of(played, scaled_room(room), static_cast<std::size_t>(cfg.delay_ms) * 16);
}

std::expected<EchoScene, std::string> make_echo_scene(const std::vector<float>& far_speech, const std::vector<float>& near_speech,
                                                      const SceneConfig& cfg, const std::vector<float>& babble) {
  // Speech and babble are repeated by taking the index modulo their length, so neither may be
  // empty where it is used.
  if (far_speech.empty() || near_speech.empty()) return std::unexpected(std::string("no speech for the scene"));
  if (cfg.babble_dbfs && babble.empty()) return std::unexpected(std::string("the scene asks for babble but has none"));
  const auto total = at_s(kSceneSeconds * std::max(cfg.cycles, 1));
  const auto far_voice = at_speech_level(far_speech);
  const auto near_voice = at_speech_level(near_speech);
  EchoScene sc;
  sc.config = cfg;
  // The scene keeps the corrected count, as the scorers loop over the cycles by it.
  sc.config.cycles = std::max(cfg.cycles, 1);
  sc.reference.assign(total, 0.0f);
  for (std::size_t i = 0; i < total; ++i) {
    if (in_phase(static_cast<double>(i) / kRate, kNearAloneAt, kFarAgainAt)) continue;
    // Indexed by scene time: the far end's speech runs on unheard through its gap. The near end
    // below counts the samples it has spoken instead, so it goes on in the next cycle where it
    // stopped.
    sc.reference[i] = far_voice[i % far_voice.size()];
  }
  auto played = sc.reference;
  // Bends the loudspeaker's signal only, so the reference no longer matches the echo by a linear
  // filter. Small samples pass nearly unchanged (0.1 gives 0.097), large ones are held under a
  // third (0.5 gives 0.30).
  if (cfg.saturate) {
    for (auto& x : played) x = std::tanh(3.0f * x) / 3.0f;
  }
  if (cfg.drift_ppm != 0.0) played = drifted(played, cfg.drift_ppm);
  const auto room = cfg.room == RoomKind::Exponential ? exponential_room(cfg.rt60_s, cfg.drr_db, cfg.room_seed)
                                                      : image_source_room(cfg.rt60_s, cfg.drr_db, cfg.room_seed);
  sc.drr_db = drr_of(room);
  const auto h = scaled_room(room);
  sc.echo = echo_of(played, h, static_cast<std::size_t>(cfg.delay_ms) * 16);
  if (cfg.jump_to_ms > 0) {
    // The echo at the new delay is computed over the whole scene and takes over from the jump on,
    // so it arrives with its reverberation already built up. A jump_to_ms of 0 means no jump; the
    // moment of the jump has to lie within the scene.
    const auto moved = echo_of(played, h, static_cast<std::size_t>(cfg.jump_to_ms) * 16);
    const auto jump = static_cast<std::ptrdiff_t>(at_s(cfg.jump_at_s));
    std::copy(moved.begin() + jump, moved.end(), sc.echo.begin() + jump);
  }
  // Silenced only here, so that a scene without the leak has the same reference, near end and
  // noise as one with it.
  if (!cfg.leak) std::fill(sc.echo.begin(), sc.echo.end(), 0.0f);
  sc.near.assign(total, 0.0f);
  std::size_t spoken = 0;
  for (std::size_t i = at_s(cfg.near_at_s); i < total; ++i) {
    const double s = static_cast<double>(i) / kRate;
    if (!in_phase(s, i < at_s(kSceneSeconds) ? cfg.near_at_s : kDoubleTalkAt, kFarAgainAt)) continue;
    sc.near[i] = near_voice[spoken++ % near_voice.size()];
  }
  sc.noise.assign(total, 0.0f);
  if (cfg.noise_dbfs) {
    // A fixed seed: scenes of one length differ in this noise by its level only. -40 dBFS is a
    // standard deviation of 0.01.
    std::mt19937 rng(3);
    std::normal_distribution<float> n(0.0f, static_cast<float>(std::pow(10.0, *cfg.noise_dbfs / 20.0)));
    for (auto& x : sc.noise) x = n(rng);
  }
  if (cfg.babble_dbfs) {
    double e = 0.0;
    for (const float x : babble) e += static_cast<double>(x) * x;
    // The babble's RMS over its whole length is brought to the level asked for, and it is added to
    // the steady noise where a scene has both.
    const double scale = std::pow(10.0, *cfg.babble_dbfs / 20.0) / std::sqrt(std::max(e, 1e-30) / static_cast<double>(babble.size()));
    for (std::size_t i = 0; i < total; ++i) sc.noise[i] += static_cast<float>(babble[i % babble.size()] * scale);
  }
  // Both tracks reach the stage through the capture's chain, whose high-pass takes what a room
  // holds most of (a shoebox's response is largest at DC); each part of the microphone is
  // filtered alike, so the scores see what the stage was given.
  for (auto* track : {&sc.reference, &sc.echo, &sc.near, &sc.noise}) {
    auto captured = through_capture_high_pass(*track);
    if (!captured) return std::unexpected(std::move(captured.error()));
    *track = std::move(*captured);
  }
  sc.mic.resize(total);
  // Summed after the filter, so the microphone is exactly the three tracks that the scores use.
  for (std::size_t i = 0; i < total; ++i) sc.mic[i] = sc.echo[i] + sc.near[i] + sc.noise[i];
  return sc;
}

std::size_t output_latency(const EchoScene& sc, const std::vector<float>& out) {
  // The lag that best lines the output up with what the near end said alone.
  const auto from = at_s(kNearAloneAt + 0.5), to = at_s(kFarAgainAt);
  // Tries lags up to 1024 samples (64 ms) over the first cycle's stretch of near end alone, half a
  // second in, when the room's tail has faded. i + lag stays under `to`, so the output has to
  // reach that far. On a tie the smaller lag stays, and a silent output gives 0.
  std::size_t best = 0;
  double best_c = -1e300;
  for (std::size_t lag = 0; lag <= 1024; ++lag) {
    double c = 0.0;
    for (std::size_t i = from; i + lag < to; i += 2) c += static_cast<double>(sc.near[i]) * out[i + lag];
    if (c > best_c) {
      best_c = c;
      best = lag;
    }
  }
  return best;
}

EchoScore score_echo_output(const EchoScene& sc, const std::vector<float>& delayed) {
  EchoScore score;
  score.latency_samples = output_latency(sc, delayed);
  std::vector<float> out(delayed.size(), 0.0f);
  // Moves the output back by its latency, so that its sample i belongs to the scene's sample i;
  // the end is filled with zeros.
  std::copy(delayed.begin() + static_cast<std::ptrdiff_t>(score.latency_samples), delayed.end(), out.begin());
  if (sc.config.leak) {
    const auto left_sum = left_beside_noise(out, sc.noise);
    const auto left_in = [&](std::size_t lo, std::size_t hi) {
      // Positions are rounded down to whole 20 ms frames, and those past the output's end are held
      // at the last total, so such a range counts nothing.
      const auto a = std::min(lo / kLeftFrame, left_sum.size() - 1), b = std::min(hi / kLeftFrame, left_sum.size() - 1);
      return left_sum[b] - left_sum[a];
    };
    double echo4 = 0.0, left4 = 0.0, echo2 = 0.0, left2 = 0.0;
    // Frames the output passes on as the microphone gave them (their echo left whole) apart from
    // the others: echo and what is left, each.
    double echo_dry = 0.0, left_dry = 0.0, echo_wet = 0.0, left_wet = 0.0;
    const auto split_dry = [&](std::size_t lo, std::size_t hi) {
      for (std::size_t f = lo / kLeftFrame; f < hi / kLeftFrame && (f + 1) * kLeftFrame <= std::min(out.size(), sc.mic.size()); ++f) {
        const auto a = static_cast<std::ptrdiff_t>(f * kLeftFrame), b = a + static_cast<std::ptrdiff_t>(kLeftFrame);
        // A frame in which the microphone is silent equals a silent output whether or not it was
        // processed, so it does not count as dry.
        const bool heard = std::any_of(sc.mic.begin() + a, sc.mic.begin() + b, [](float x) { return x != 0.0f; });
        // An exact comparison: a block handed on untouched keeps every sample, while processing
        // changes some.
        const bool dry = heard && std::equal(out.begin() + a, out.begin() + b, sc.mic.begin() + a);
        (dry ? echo_dry : echo_wet) += energy(sc.echo, f * kLeftFrame, (f + 1) * kLeftFrame);
        (dry ? left_dry : left_wet) += left_in(f * kLeftFrame, (f + 1) * kLeftFrame);
      }
    };
    for (int c = 0; c < sc.config.cycles; ++c) {
      const double base = c * kSceneSeconds;
      // The far end alone, until a frame before the near end starts (a suppressor's gains may
      // spread the near end's first milliseconds a little earlier, which is not echo left) and
      // from half a second after it stops (the room's tail).
      for (const auto& [from, to] : {std::pair{0.0, kDoubleTalkAt - static_cast<double>(kLeftFrame) / kRate}, std::pair{kFarAgainAt + 0.5, kSceneSeconds}}) {
        // Windows of 2 s, the last kept only if longer than 1 s: 5.5 s give windows at 0, 2 and 4,
        // the last 1.5 s long, while of 4.9 s the third would be 0.9 s and is dropped.
        for (double w = from; w + 1.0 < to; w += 2.0) {
          const double end = std::min(w + 2.0, to);
          const auto lo = at_s(base + w), hi = at_s(base + end);
          const double e = energy(sc.echo, lo, hi), l = left_in(lo, hi);
          score.windows.push_back({base + w, db(e, l)});
          // Counted from the scene's start and not the cycle's: only the time to find the lag and
          // learn the room is left out, and later cycles count from their first window on.
          if (base + w >= 2.0) {
            echo2 += e;
            left2 += l;
            split_dry(lo, hi);
            score.worst_window_db = std::min(score.worst_window_db.value_or(1e9), db(e, l));
          }
          if (base + w >= 4.0) {
            echo4 += e;
            left4 += l;
          }
        }
      }
    }
    // A ratio of summed energies, so loud windows weigh more than quiet ones; the worst single
    // window is kept apart.
    score.erle_db = db(echo4, left4);
    score.erle_after_2s_db = db(echo2, left2);
    if (left_dry + left_wet > 0.0) score.left_dry_share = left_dry / (left_dry + left_wet);
    if (echo_wet > 0.0) score.erle_processed_after_2s_db = db(echo_wet, left_wet);
  }
  const auto both = near_sums(sc, out, sc.config.near_at_s, kDoubleTalkAt, kNearAloneAt);
  // Noise belongs to the wanted signal, so a stage that suppresses noise scores lower here, as
  // does one that leaves echo or harms the voice.
  score.double_talk_sdr_db = db(both.wanted, both.error);
  // Without a leak the near end never has echo beside it; with one, once the far end's tail has died.
  const auto clean_from = sc.config.leak ? kNearAloneAt + 0.5 : sc.config.near_at_s;
  const auto clean = near_sums(sc, out, clean_from, sc.config.leak ? clean_from : kDoubleTalkAt, kFarAgainAt);
  // Above zero where the output holds less than near end and noise together: 3 dB means that half
  // their energy was taken.
  score.taken_db = db(clean.wanted, clean.out);
  const auto first = near_sums(sc, out, clean_from, clean_from, clean_from + 0.5);
  score.taken_first_half_s_db = db(first.wanted, first.out);
  return score;
}

// The calling thread's own processor time: waiting and other load on the machine do not count, nor
// does work done on other threads.
std::uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::expected<StageRun, std::string> run_echo_stage(const EchoScene& sc, EchoPair pair) {
  auto& stage = *pair.stage;
  if (stage.bypass) return std::unexpected(std::string("the echo canceller did not load"));
  const auto total = sc.mic.size() / kBlock * kBlock;
  StageRun run;
  run.out.assign(sc.mic.size(), 0.0f);
  std::vector<TrackBlock> done;
  // The applied lag is meant to lie kReferenceLeadSamples short of the echo's delay, so the
  // reference comes a little early. The 48 samples (3 ms) of tolerance also take in the 16 by
  // which the shoebox's direct path sits late.
  const auto on_delay = [](std::int64_t applied, int delay_ms) { return std::llabs(applied - (delay_ms * 16 - kReferenceLeadSamples)) <= 48; };
  const auto& cfg = sc.config;
  const auto keep = [&] {
    // Each block goes to its own start, so it does not matter how many blocks the stage hands back
    // at once or how late.
    for (const auto& b : done) std::copy(b.samples.begin(), b.samples.end(), run.out.begin() + static_cast<std::ptrdiff_t>(b.start));
    done.clear();
  };
  const auto t0 = thread_cpu_ns();
  for (std::size_t at = 0; at < total; at += kBlock) {
    const auto ms = at / 16;
    const auto from = static_cast<std::ptrdiff_t>(at);
    const auto to = static_cast<std::ptrdiff_t>(at + kBlock);
    // The reference goes first, so that its block of the same 10 ms is already there when the
    // microphone's arrives.
    pair.sender->offer(TrackBlock{{sc.reference.begin() + from, sc.reference.begin() + to}, at, ms, false, {}});
    stage.push_microphone(TrackBlock{{sc.mic.begin() + from, sc.mic.begin() + to}, at, ms, false, {}}, done);
    keep();
    const auto now_s = static_cast<double>(at + kBlock) / kRate;
    // Taken once, at the end of the block that brought the lock: a lock in the first block reads
    // 0.01 s. A lock on a wrong lag does not count.
    if (!run.lock_s && stage.tracker.locked && on_delay(stage.tracker.applied, cfg.delay_ms)) run.lock_s = now_s;
    // Looked for from the jump on only, and given as the time since then.
    if (cfg.jump_to_ms > 0 && now_s >= cfg.jump_at_s && !run.follow_s && on_delay(stage.tracker.applied, cfg.jump_to_ms)) {
      run.follow_s = now_s - cfg.jump_at_s;
    }
  }
  // Brings out the blocks that the stage still holds; without it the output would end in zeros.
  // Its work belongs to the measured time, so the clock is read afterwards.
  stage.drain(done);
  run.thread_cpu_us_per_10ms = static_cast<double>(thread_cpu_ns() - t0) / 1000.0 / (static_cast<double>(total) / kBlock);
  keep();
  run.trace = echo_stage_report(stage, std::nullopt);
  return run;
}

std::expected<StageRun, std::string> run_echo_stage(const EchoScene& sc) { return run_echo_stage(sc, load_echo_canceller()); }

}  // namespace velto_core::meeting::echo::testing
