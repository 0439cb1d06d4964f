// A finished recording to delivered text, on the tiny models: recognition of the tail, the
// driver's normalisation, the finish stage without a cleanup call, delivery through a fake
// injector and the history insert. A 5 s dictation: speech, a pause, speech.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "tiny_model_hub.hpp"
#include "velto_asr/engine_factory.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/history/memory_store.hpp"
#include "velto_core/inject/paste.hpp"
#include "velto_core/pipeline_runner/testing/dictation_run.hpp"
#include "velto_platform/input/fake_input.hpp"

namespace {

using namespace velto_core;

class NoCleanup final : public cleanup::CleanupBackend {
 public:
  velto_base::async::Task<cleanup::CleanupOutcome> clean(cleanup::CleanupInput in) const override {
    co_return cleanup::preserved_cleanup_outcome(std::move(in), std::nullopt);
  }
};

void BM_ReleaseToDelivered(benchmark::State& state) {
  velto_bench::TinyModelHub hub;
  const auto& entry = velto_asr::models::model_catalog()[0];
  const std::string model(entry.id);

  velto_base::async::Runtime rt{2, 4};
  auto lifecycle = asr::asr_lifecycle_new(velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto), std::nullopt);
  pipeline_runner::testing::DictationServices s{
      {&rt, &watchdog::real_stage_timer()},
      watchdog::new_orphan_counter(),
      lifecycle,
      std::make_shared<inject::TextInjector>(std::make_shared<velto_platform::input::FakeClipboard>(),
                                             std::make_shared<velto_platform::input::FakeKeyboard>()),
      std::make_shared<history::MemoryTraceStore>(),
      std::make_shared<normalize::NormalizeOptions>(),
      [](std::chrono::milliseconds) { return std::make_shared<const NoCleanup>(); }};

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
    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto dropped = velto_base::thread::new_drop_counter();
    segmentation::SegmentationInputs in;
    in.tap = std::move(rx);
    in.dropped = dropped;
    in.vad_factory = pipeline_runner::testing::silero_vad_factory();
    in.lifecycle = lifecycle;
    in.model_id = model;
    auto consumer = segmentation::spawn_segmentation_consumer(std::move(in));
    pipeline_runner::testing::send_capture(tx, audio);
    // The consumer keeps up while the user speaks; give it the time speaking would have taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    pipeline_runner::RunHeader header;
    header.trace_id = "bench-" + std::to_string(n++);
    header.started = velto_base::clock::real_clock().monotonic();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    tx.release();
    auto run = pipeline_runner::testing::run_after_capture_to_end(
        rt, s, header, pipeline_runner::SegmentationConsumer{std::move(*consumer), dropped}, model, audio.size(), 16000);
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
