// The meeting echo stage: its cost per 8 ms step, and its quality on espeak-ng far-end speech
// heard back through a synthetic room (RT60 about 300 ms) after 40 to 120 ms, with and
// without near-end speech. Figures only; the stage's tests hold the conservative bounds.
#include <benchmark/benchmark.h>

#include <vector>

#include "velto_core/meeting/echo/echo_scene_test_support.hpp"
#include "velto_core/meeting/echo/stage.hpp"

namespace {

using namespace velto_core::meeting;
using namespace velto_core::meeting::echo;

// One 128-sample microphone block and its reference per iteration: a canceller call, the
// stage's bookkeeping and, every half second of audio, a lag estimate.
void BM_EchoStageStep(benchmark::State& state) {
  auto pair = load_echo_canceller();
  if (pair.stage->bypass) {
    state.SkipWithError("the echo canceller did not load");
    return;
  }
  const auto mic = testing::uniform_noise(16000 * 4, 1);
  const auto ref = testing::uniform_noise(16000 * 4, 2);
  std::vector<TrackBlock> out;
  std::uint64_t at = 0;
  for (auto _ : state) {
    const auto from = static_cast<std::ptrdiff_t>(at % mic.size());
    pair.sender->offer(TrackBlock{{ref.begin() + from, ref.begin() + from + 128}, at, at / 16, false, {}});
    pair.stage->push_microphone(TrackBlock{{mic.begin() + from, mic.begin() + from + 128}, at, at / 16, false, {}}, out);
    out.clear();
    at += 128;
  }
  const auto t = echo_stage_report(*pair.stage, std::nullopt);
  state.counters["steps"] = static_cast<double>(t.blocks);
  state.counters["block_p95_us"] = t.block_p95_us ? *t.block_p95_us : 0;
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.008, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EchoStageStep)->Unit(benchmark::kMicrosecond);

// espeak-ng's speech, made once; empty when espeak-ng is missing (the scene then says so).
const std::vector<float>& bench_speech(bool far) {
  static const auto far_end = testing::far_end_speech();
  static const auto near_end = testing::near_end_speech();
  static const std::vector<float> none;
  const auto& s = far ? far_end : near_end;
  return s ? *s : none;
}

void report_scene(benchmark::State& state, const testing::SceneConfig& cfg) {
  std::expected<testing::SceneResult, std::string> r = std::unexpected(std::string("not run"));
  for (auto _ : state) r = testing::run_echo_scene(bench_speech(true), bench_speech(false), cfg);
  if (!r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  state.counters["erle_db"] = r->erle_db;
  if (cfg.near_at_s >= 0) state.counters["double_talk_change_db"] = r->double_talk_change_db;
  state.counters["lock_s"] = r->lock_s ? *r->lock_s : -1.0;
  if (cfg.jump_to_ms > 0) {
    state.counters["follow_jump_s"] = r->follow_s ? *r->follow_s : -1.0;
    state.counters["erle_after_jump_db"] = r->erle_after_jump_db;
  }
  state.counters["removed_db_median"] = r->trace.echo_removed_db ? *r->trace.echo_removed_db : 0.0f;
  state.counters["lag_p50_ms"] = r->trace.lag ? r->trace.lag->p50_ms : 0;
  state.counters["stage_us_per_step"] = r->wall_ns_per_step / 1000.0;
}

// Far end alone until 12 s, then both talk; the echo comes back after the given delay.
void BM_EchoQuality(benchmark::State& state) {
  testing::SceneConfig cfg;
  cfg.seconds = 20.0;
  cfg.near_at_s = 12.0;
  cfg.delay_ms = static_cast<int>(state.range(0));
  report_scene(state, cfg);
}
BENCHMARK(BM_EchoQuality)->Arg(40)->Arg(80)->Arg(120)->Iterations(1)->Unit(benchmark::kMillisecond);

// The echo path moves 40 ms further away after 8 s of far-end speech.
void BM_EchoLagJump(benchmark::State& state) {
  testing::SceneConfig cfg;
  cfg.seconds = 24.0;
  cfg.near_at_s = -1.0;
  cfg.delay_ms = static_cast<int>(state.range(0));
  cfg.jump_to_ms = cfg.delay_ms + 40;
  cfg.jump_at_s = 8.0;
  report_scene(state, cfg);
}
BENCHMARK(BM_EchoLagJump)->Arg(40)->Arg(80)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
