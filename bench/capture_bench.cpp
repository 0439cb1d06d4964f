// Capture's processing cost on one core, as multiples of real time: the resampler
// (48 kHz stereo to 16 kHz mono, downmix included) and the whole chain (downmix, high-pass,
// resampling and the stand-in denoiser model). The capture ring's callback path is timed too.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include "velto_core/capture/denoise.hpp"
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

void BM_WholeChainWithStandInDenoiser(benchmark::State& state) {
  std::ifstream model(std::string(VELTO_TEST_MODELS_DIR) + "/denoiser_identity.onnx", std::ios::binary);
  override_denoiser_model({std::istreambuf_iterator<char>(model), std::istreambuf_iterator<char>()});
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
}
BENCHMARK(BM_WholeChainWithStandInDenoiser)->Unit(benchmark::kMillisecond);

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
