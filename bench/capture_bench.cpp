// Capture's processing cost on one core, as multiples of real time: the resampler
// (48 kHz stereo to 16 kHz mono, downmix included) with its alias rejection, and the whole chain (downmix, high-pass,
// resampling and the stand-in or the embedded denoiser model), and the embedded denoiser's
// own work per 16 ms frame. The capture ring's callback path is timed too. The denoiser's
// quality figures through the whole chain are reported as counters (dB).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

#include "velto_core/capture/denoise.hpp"
#include "velto_core/capture/denoise_quality.hpp"
#include "velto_core/capture/realtime.hpp"

namespace {

using namespace velto_core::capture;

constexpr std::size_t kRate = 48000;
constexpr std::size_t kChunkFrames = 480;  // 10 ms buffers, as a shared-mode device delivers them

std::vector<float> stereo_second() {
  std::vector<float> x(kRate * 2);
  for (std::size_t i = 0; i < kRate; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const float v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) + 0.05 * std::sin(2 * std::numbers::pi * 3100 * t));
    x[2 * i] = v;
    x[2 * i + 1] = v * 0.9f;
  }
  return x;
}

void set_realtime(benchmark::State& state, double audio_seconds_per_iteration) {
  state.counters["x_realtime"] =
      benchmark::Counter(audio_seconds_per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Resampler48kStereoTo16kMono(benchmark::State& state) {
  const auto in = stereo_second();
  auto chain = *DenoiseChain::load_gtcrn(kRate, true);
  chain.set_channels(2);
  auto resampler = std::move(**StreamingResampler::create(kRate));
  std::vector<float> out;
  out.reserve(20000);
  for (auto _ : state) {
    out.clear();
    for (std::size_t at = 0; at < in.size(); at += kChunkFrames * 2) {
      auto mono = chain.downmix(std::span(in).subspan(at, kChunkFrames * 2));
      (void)resampler.process(mono, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_realtime(state, 1.0);
}
BENCHMARK(BM_Resampler48kStereoTo16kMono)->Unit(benchmark::kMillisecond);

// Tones from 8.5 kHz up to 24 kHz at 48 kHz, whose aliases would land below 7.5 kHz: the
// weakest attenuation of any, in dB (the level left in the 16 kHz output against the tone's),
// and the passband's widest deviation from unity gain over 100 Hz to 7 kHz.
double tone_gain_db(double hz) {
  auto resampler = std::move(**StreamingResampler::create(kRate));
  std::vector<float> in(kRate);
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
  }
  std::vector<float> out;
  for (std::size_t at = 0; at < in.size(); at += kChunkFrames) (void)resampler.process(std::span(in).subspan(at, kChunkFrames), out);
  auto tail = resampler.flush();
  if (tail) out.insert(out.end(), tail->begin(), tail->end());
  double e = 0;
  std::size_t n = 0;
  for (std::size_t i = 2000; i + 2000 < out.size(); ++i, ++n) e += static_cast<double>(out[i]) * out[i];
  const double rms = std::sqrt(e / static_cast<double>(std::max<std::size_t>(n, 1)));
  return 20.0 * std::log10(std::max(rms, 1e-12) / (0.5 / std::numbers::sqrt2));
}

void BM_ResamplerAliasRejection(benchmark::State& state) {
  double worst_alias = -400, ripple = 0;
  for (auto _ : state) {
    for (double hz = 8500; hz < 24000; hz += 250) worst_alias = std::max(worst_alias, tone_gain_db(hz));
    for (double hz = 100; hz <= 7000; hz += 300) ripple = std::max(ripple, std::fabs(tone_gain_db(hz)));
  }
  state.counters["alias_rejection_db"] = -worst_alias;
  state.counters["passband_deviation_db"] = ripple;
}
BENCHMARK(BM_ResamplerAliasRejection)->Iterations(1)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> read_file(const std::string& name) {
  std::ifstream in(std::string(VELTO_TEST_MODELS_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> read_f32(const std::string& name) {
  const auto bytes = read_file(name);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

void whole_chain(benchmark::State& state, std::vector<std::uint8_t> model) {
  override_denoiser_model(std::move(model));
  const auto in = stereo_second();
  auto chain = DenoiseChain::load_gtcrn(kRate, false);
  if (!chain) {
    state.SkipWithError(chain.error().c_str());
    return;
  }
  chain->set_channels(2);
  std::vector<float> out;
  out.reserve(20000);
  for (auto _ : state) {
    out.clear();
    for (std::size_t at = 0; at < in.size(); at += kChunkFrames * 2) {
      auto mono = chain->downmix(std::span(in).subspan(at, kChunkFrames * 2));
      (void)chain->denoise_chunk(mono, ChainMode::Recovering, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_realtime(state, 1.0);
  override_denoiser_model({});
}

void BM_WholeChainWithStandInDenoiser(benchmark::State& state) { whole_chain(state, read_file("denoiser_identity.onnx")); }
BENCHMARK(BM_WholeChainWithStandInDenoiser)->Unit(benchmark::kMillisecond);

void BM_WholeChainWithEmbeddedDenoiser(benchmark::State& state) { whole_chain(state, {}); }
BENCHMARK(BM_WholeChainWithEmbeddedDenoiser)->Unit(benchmark::kMillisecond);

// One model run and its transforms: the work of each 256-sample hop.
void BM_EmbeddedDenoiserPerFrame(benchmark::State& state) {
  auto denoiser = GtcrnDenoiser::create(embedded_denoiser_model());
  if (!denoiser) {
    state.SkipWithError(denoiser.error().c_str());
    return;
  }
  std::vector<float> hop(GtcrnDenoiser::kHop);
  for (std::size_t i = 0; i < hop.size(); ++i) hop[i] = static_cast<float>(0.1 * std::sin(0.05 * static_cast<double>(i)));
  std::vector<float> out;
  out.reserve(4096);
  (void)(*denoiser)->stream_chunk(hop, out);
  for (auto _ : state) {
    out.clear();
    (void)(*denoiser)->stream_chunk(hop, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_realtime(state, static_cast<double>(GtcrnDenoiser::kHop) / 16000.0);
}
BENCHMARK(BM_EmbeddedDenoiserPerFrame)->Unit(benchmark::kMicrosecond);

// Speech by espeak-ng at 5 dB SNR in white noise and in babble, clean speech, and noise alone.
void BM_EmbeddedDenoiserQuality(benchmark::State& state) {
  const auto speech = read_f32("denoise/speech48.f32");
  const auto white = read_f32("denoise/white48.f32");
  const auto babble = read_f32("denoise/babble48.f32");
  std::expected<DenoiseQuality, std::string> q = std::unexpected(std::string("not run"));
  for (auto _ : state) q = measure_denoise_quality(speech, white, babble, 5.0);
  if (!q) {
    state.SkipWithError(q.error().c_str());
    return;
  }
  state.counters["white_segsnr_gain_db"] = q->white_out_db - q->white_in_db;
  state.counters["babble_segsnr_gain_db"] = q->babble_out_db - q->babble_in_db;
  state.counters["clean_level_change_db"] = q->clean_level_change_db;
  state.counters["worst_onset_change_db"] = q->worst_onset_change_db;
  state.counters["noise_floor_drop_db"] = q->noise_floor_drop_db;
}
BENCHMARK(BM_EmbeddedDenoiserQuality)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RingCallbackPath(benchmark::State& state) {
  auto ring = build_ring(kRate, 2, new_counter());
  std::vector<std::int16_t> buffer(kChunkFrames * 2, 1000);
  std::vector<float> read;
  for (auto _ : state) {
    ring.producer.push_i16(buffer.data(), buffer.size());
    ring.consumer.read_ring_chunk(read);
  }
  set_realtime(state, static_cast<double>(kChunkFrames) / kRate);
}
BENCHMARK(BM_RingCallbackPath);

}  // namespace
