// The meeting's echo stage beside speexdsp's echo canceller with its residual echo suppressor
// and WebRTC's audio processing module, on the same audio: espeak-ng far-end speech heard back
// through synthetic rooms (RT60 0.3 and 0.6 s) 10 dB down after 40 to 250 ms, a saturating
// loudspeaker, microphone noise, a delay that jumps mid-meeting and a call where nothing
// leaks, with a second voice as the near end (the scenes and their scoring are the stage
// tests' own). Per scene and canceller it reports the echo removed while the far end talks
// alone (ERLE), the near end's signal-to-distortion ratio while both talk, the level taken
// from the near end where no echo is present, and the CPU time per 10 ms of audio (thread
// time, the median of interleaved runs). Figures only; the stage's tests hold the bounds.
//
// speexdsp runs with a 256 ms filter and its preprocessor's residual echo suppression at its
// defaults; WebRTC's module with its echo canceller alone (extended filter, delay-agnostic,
// moderate suppression). Neither has the stage's delay estimate: both are given the two
// tracks sample for sample as captured.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velto_core/meeting/echo/echo_scene_test_support.hpp"

namespace {

using namespace velto_core::meeting::echo;

constexpr std::size_t kFrame = 160;
constexpr int kRounds = 3;

struct Outcome {
  std::vector<float> out;
  double us_per_10ms = 0.0;
};

std::int16_t to_pcm(float x) { return static_cast<std::int16_t>(std::lround(std::clamp(x * 32768.0f, -32768.0f, 32767.0f))); }

Outcome run_speex(const testing::EchoScene& sc) {
  SpeexEchoState* echo = speex_echo_state_init(static_cast<int>(kFrame), 4096);
  int rate = 16000;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(static_cast<int>(kFrame), rate);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  Outcome o;
  o.out.assign(sc.mic.size(), 0.0f);
  std::vector<std::int16_t> mic(kFrame), ref(kFrame), out(kFrame);
  const auto frames = sc.mic.size() / kFrame;
  std::uint64_t busy = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < kFrame; ++i) {
      mic[i] = to_pcm(sc.mic[f * kFrame + i]);
      ref[i] = to_pcm(sc.reference[f * kFrame + i]);
    }
    const auto t0 = testing::thread_cpu_ns();
    speex_echo_cancellation(echo, mic.data(), ref.data(), out.data());
    speex_preprocess_run(pre, out.data());
    busy += testing::thread_cpu_ns() - t0;
    for (std::size_t i = 0; i < kFrame; ++i) o.out[f * kFrame + i] = static_cast<float>(out[i]) / 32768.0f;
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  o.us_per_10ms = static_cast<double>(busy) / 1000.0 / static_cast<double>(frames);
  return o;
}

Outcome run_webrtc(const testing::EchoScene& sc) {
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  apm->echo_cancellation()->Enable(true);
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression);
  Outcome o;
  o.out.assign(sc.mic.size(), 0.0f);
  const auto frames = sc.mic.size() / kFrame;
  std::uint64_t busy = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const float* ref[] = {sc.reference.data() + f * kFrame};
    const float* mic[] = {sc.mic.data() + f * kFrame};
    float* out[] = {o.out.data() + f * kFrame};
    const auto t0 = testing::thread_cpu_ns();
    apm->AnalyzeReverseStream(ref, kFrame, 16000, webrtc::AudioProcessing::kMono);
    apm->set_stream_delay_ms(0);
    apm->ProcessStream(mic, kFrame, 16000, webrtc::AudioProcessing::kMono, 16000, webrtc::AudioProcessing::kMono, out);
    busy += testing::thread_cpu_ns() - t0;
  }
  o.us_per_10ms = static_cast<double>(busy) / 1000.0 / static_cast<double>(frames);
  return o;
}

std::expected<Outcome, std::string> run_stage(const testing::EchoScene& sc) {
  auto r = testing::run_echo_stage(sc);
  if (!r) return std::unexpected(std::move(r.error()));
  return Outcome{std::move(r->out), r->thread_cpu_us_per_10ms};
}

struct Scene {
  const char* name;
  testing::SceneConfig config;
};

std::vector<Scene> scenes() {
  const auto at = [](int delay, double rt60) {
    testing::SceneConfig c;
    c.delay_ms = delay;
    c.rt60_s = rt60;
    return c;
  };
  auto saturating = at(80, 0.3);
  saturating.saturate = true;
  auto noisy = at(80, 0.3);
  noisy.noise_dbfs = -60.0;
  auto jump = at(80, 0.3);
  jump.jump_to_ms = 140;
  auto no_leak = at(80, 0.3);
  no_leak.leak = false;
  no_leak.near_at_s = 0.5;
  return {{"40ms_rt0.3", at(40, 0.3)},   {"120ms_rt0.3", at(120, 0.3)}, {"250ms_rt0.3", at(250, 0.3)},
          {"80ms_rt0.6", at(80, 0.6)},   {"250ms_rt0.6", at(250, 0.6)}, {"saturating", saturating},
          {"mic_noise", noisy},          {"jump_80_140ms", jump},       {"no_leak", no_leak}};
}

const char* const kCancellers[] = {"velto", "speexdsp", "webrtc"};

struct Row {
  testing::EchoScore score;
  double us_per_10ms = 0.0;
};

std::map<std::string, std::map<std::string, Row>>& table() {
  static std::map<std::string, std::map<std::string, Row>> t;
  return t;
}

void bench_scene(benchmark::State& state, const Scene& scene) {
  static const auto far = testing::far_end_speech();
  static const auto near = testing::near_end_speech();
  if (!far || !near) {
    state.SkipWithError((far ? near.error() : far.error()).c_str());
    return;
  }
  auto sc = testing::make_echo_scene(*far, *near, scene.config);
  if (!sc) {
    state.SkipWithError(sc.error().c_str());
    return;
  }
  const std::function<std::expected<Outcome, std::string>(const testing::EchoScene&)> run[] = {run_stage, run_speex, run_webrtc};
  for (auto _ : state) {
    // Interleaved rounds, so that the machine's drift falls on all three alike.
    std::vector<double> costs[3];
    std::vector<float> outs[3];
    for (int round = 0; round < kRounds; ++round) {
      for (int c = 0; c < 3; ++c) {
        auto o = run[c](*sc);
        // A stage that did not load has no row: its empty output would score as a canceller's.
        if (!o) {
          state.SkipWithError(o.error().c_str());
          return;
        }
        costs[c].push_back(o->us_per_10ms);
        if (round == 0) outs[c] = std::move(o->out);
      }
    }
    for (int c = 0; c < 3; ++c) {
      std::sort(costs[c].begin(), costs[c].end());
      Row row{testing::score_echo_output(*sc, outs[c]), costs[c][kRounds / 2]};
      const std::string prefix = std::string(kCancellers[c]) + "_";
      if (row.score.erle_db) state.counters[prefix + "erle_db"] = *row.score.erle_db;
      state.counters[prefix + "dt_sdr_db"] = row.score.double_talk_sdr_db;
      state.counters[prefix + "taken_db"] = row.score.taken_db;
      state.counters[prefix + "us_10ms"] = row.us_per_10ms;
      table()[scene.name][kCancellers[c]] = row;
    }
  }
}

void print_table() {
  if (table().empty()) return;
  std::printf("\n%-14s %-9s %9s %11s %9s %11s %10s %8s\n", "scene", "canceller", "ERLE dB", "DT SDR dB", "taken dB", "first 0.5 s", "us/10 ms",
              "delay");
  for (const auto& scene : scenes()) {
    const auto it = table().find(scene.name);
    if (it == table().end()) continue;
    for (const char* c : kCancellers) {
      const auto& row = it->second.at(c);
      char erle[16] = "-";
      if (row.score.erle_db) std::snprintf(erle, sizeof erle, "%.1f", *row.score.erle_db);
      std::printf("%-14s %-9s %9s %11.1f %9.2f %11.2f %10.1f %8zu\n", scene.name, c, erle, row.score.double_talk_sdr_db, row.score.taken_db,
                  row.score.taken_first_half_s_db, row.us_per_10ms, row.score.latency_samples);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static const auto all = scenes();
  for (const auto& scene : all) {
    benchmark::RegisterBenchmark((std::string("BM_EchoCancellers/") + scene.name).c_str(),
                                 [&scene](benchmark::State& s) { bench_scene(s, scene); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  print_table();
  benchmark::Shutdown();
  return 0;
}
