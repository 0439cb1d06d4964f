// A finished recording to delivered text, on the tiny models, through the program's dictation
// run: recognition of the tail, the normalisation, the finish stage without a cleanup call,
// delivery through the fake clipboard and keyboard and the history insert in memory. A 5 s
// dictation: speech, a pause, speech.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "tiny_model_hub.hpp"
#include "velto_app_lib/dictation/testing/run_rig.hpp"
#include "velto_asr/engine_factory.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/testing/speech_clips.hpp"

namespace {

namespace rig_ns = velto_app_lib::dictation::testing;

void BM_ReleaseToDelivered(benchmark::State& state) {
  velto_bench::TinyModelHub hub;
  const std::string model(velto_asr::models::model_catalog()[0].id);
  rig_ns::RunRig rig({velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto), rig_ns::silero_vad_factory()});

  const auto hello = velto_asr::testing::read_speech_clip("hello.f32");
  std::vector<float> audio = hello;
  audio.resize(std::max<std::size_t>(audio.size(), 32000), 0.0f);
  audio.insert(audio.end(), 16000, 0.0f);
  audio.insert(audio.end(), hello.begin(), hello.end());
  audio.resize(5 * 16000, 0.0f);

  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto capture = rig.capture(model, audio);
    if (!capture) {
      state.SkipWithError(capture.error().c_str());
      break;
    }
    // The consumer keeps up while the user speaks; give it the time speaking would have taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::string trace_id = "bench-" + std::to_string(n++);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    capture->end();
    auto run = rig.run(rig.input(trace_id, model, std::move(*capture)));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(run.finished.delivered_text);
    if (run.finished.delivered_text.empty()) state.SkipWithError("nothing was delivered");
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
}
BENCHMARK(BM_ReleaseToDelivered)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace
