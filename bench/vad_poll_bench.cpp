// The live boundary detector's poll with the Silero model, for dictations of 10 s and 60 s of
// talk with short breaths between words: what one poll of the detector costs, and what the
// trim of the final tail costs after the key release. "resumed" is the detector as it runs;
// "whole" scores the whole buffer afresh at every poll, as a detector without a kept run would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "velto_asr/testing/speech_clips.hpp"
#include "velto_asr/vad/silero_vad.hpp"
#include "velto_core/segmentation/boundary.hpp"

namespace {

using namespace velto_core::segmentation;

// Words of speech with 250 ms between them: no pause long enough to end a segment, so the
// buffer grows until the long-buffer pause cut.
std::vector<float> talk(std::uint32_t seconds) {
  const auto hello = velto_asr::testing::read_speech_clip("hello.f32");
  std::vector<float> out;
  while (out.size() < std::size_t{seconds} * 16000) {
    out.insert(out.end(), hello.begin(), hello.end());
    out.insert(out.end(), 4000, 0.0f);
  }
  out.resize(std::size_t{seconds} * 16000);
  return out;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_BoundaryPoll(benchmark::State& state) {
  const auto seconds = static_cast<std::uint32_t>(state.range(0));
  const bool whole = state.range(1) != 0;
  state.SetLabel(whole ? "whole" : "resumed");
  auto vad = velto_asr::vad::load_silero_vad(0.5f);
  if (!vad) {
    state.SkipWithError(vad.error().c_str());
    return;
  }
  const auto audio = talk(seconds);
  std::vector<double> polls;
  std::vector<double> late_polls;  // the last 10 s of the dictation
  double tail_ms = 0;
  for (auto _ : state) {
    BoundaryDetector d(kDictationBoundaryConfig, 16000);
    for (std::size_t i = 0; i < audio.size(); i += 320) {
      const auto chunk = std::span(audio).subspan(i, std::min<std::size_t>(320, audio.size() - i));
      if (whole) d.vad_run = {};
      const auto last_run = d.last_run_ms;
      const auto offset = d.offset_ms;
      const auto t0 = std::chrono::steady_clock::now();
      auto r = boundary_detector_push(d, *vad, chunk);
      const double ms = ms_since(t0);
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
      // A poll ran the detector: the last-run position moved, or it cut.
      if (d.last_run_ms == last_run && d.offset_ms == offset) continue;
      polls.push_back(ms);
      if (i + 10 * 16000 >= audio.size()) late_polls.push_back(ms);
    }
    if (whole) d.vad_run = {};
    const auto t0 = std::chrono::steady_clock::now();
    auto tail = boundary_detector_frames(d, *vad);
    tail_ms += ms_since(t0);
    benchmark::DoNotOptimize(tail);
  }
  auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
  };
  std::sort(polls.begin(), polls.end());
  state.counters["poll_mean_ms"] = mean(polls);
  state.counters["poll_p95_ms"] = polls.empty() ? 0.0 : polls[polls.size() * 95 / 100];
  state.counters["poll_max_ms"] = polls.empty() ? 0.0 : polls.back();
  state.counters["last10s_poll_mean_ms"] = mean(late_polls);
  state.counters["tail_trim_ms"] = tail_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BoundaryPoll)
    ->ArgsProduct({{10, 60}, {0, 1}})
    ->ArgNames({"seconds", "whole"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
