// The speaker side's costs: the post-stop clustering against the number of runs, and the
// generated models' segmentation and embedding of one 10 s window (an hour holds 360).
#include <benchmark/benchmark.h>

#include <array>

#include <cmath>
#include <numbers>
#include <random>

#include "velto_core/speaker/diarization_test_support.hpp"
#include "velto_core/speaker/models.hpp"
#include "velto_core/speaker/segmentation.hpp"
#include "velto_core/speaker/tracks.hpp"

namespace {

using namespace velto_core::speaker;

// Runs of four voices: each embedding its voice's direction plus noise, 1 to 6 s long.
tracks::SpeakerTrackSet meeting_runs(std::size_t n) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0F, 1.0F);
  std::vector<std::vector<float>> voices(4, std::vector<float>(256));
  for (auto& v : voices) {
    for (auto& x : v) x = noise(rng);
  }
  tracks::SpeakerTrackSet set;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& v = voices[i % 4];
    std::vector<float> e(256);
    float squares = 0;
    for (std::size_t k = 0; k < 256; ++k) {
      e[k] = v[k] + 0.9F * noise(rng);
      squares += e[k] * e[k];
    }
    for (auto& x : e) x /= std::sqrt(squares);
    const std::uint64_t len = 16000 * (1 + i % 6);
    set.runs.push_back({at, at + len, 0, false});
    set.embeddings.push_back(std::move(e));
    set.locals.push_back(static_cast<std::int32_t>(i % 4));
    at += len + 8000;
  }
  set.next_local = 4;
  return set;
}

void BM_Clustering(benchmark::State& state) {
  const auto runs = meeting_runs(static_cast<std::size_t>(state.range(0)));
  const SpeakerTuning tuning;
  std::size_t speakers = 0;
  for (auto _ : state) {
    auto set = runs;
    tracks::constrained_track_clustering(set, tuning, {});
    speakers = set.tracks.size();
  }
  state.counters["speakers"] = static_cast<double>(speakers);
}
BENCHMARK(BM_Clustering)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_SegmentAndEmbedWindow(benchmark::State& state) {
  auto models = load_embedded_speaker_models();
  if (!models) {
    state.SkipWithError(models.error().text().c_str());
    return;
  }
  // Ten seconds of voiced sound in 2 s stretches with pauses.
  std::vector<float> window(kSegmenterWindow, 0.0F);
  for (std::size_t i = 0; i < window.size(); ++i) {
    if ((i / 16000) % 3 == 2) continue;
    const double t = static_cast<double>(i) / 16000.0;
    window[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 140 * t) + 0.1 * std::sin(2 * std::numbers::pi * 700 * t));
  }
  const SpeakerTuning tuning;
  std::size_t segments = 0;
  for (auto _ : state) {
    auto out = segment_and_embed(*models->segmenter, *models->encoder, window, 0, tuning);
    segments = out ? out->size() : 0;
  }
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_SegmentAndEmbedWindow)->Unit(benchmark::kMillisecond);

// Diarization error (250 ms collar, best speaker mapping) of whole conversations as a finished
// meeting's system track sees them: two distinct voices, three voices, two voices close in pitch.
void BM_DiarizationErrorRate(benchmark::State& state) {
  static constexpr std::array<const char*, 3> kConversations{"two_distinct", "three", "close"};
  const char* name = kConversations[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  auto models = load_embedded_speaker_models();
  if (!models) {
    state.SkipWithError(models.error().text().c_str());
    return;
  }
  const auto conversation = testing::load_conversation(name);
  if (conversation.samples.empty()) {
    state.SkipWithError("the generated conversation is missing");
    return;
  }
  const SpeakerTuning tuning;
  testing::DerFigures figures;
  for (auto _ : state) {
    const auto hypothesis = testing::diarize(*models->segmenter, *models->encoder, conversation.samples, tuning);
    figures = testing::diarization_error(conversation.reference, hypothesis, conversation.samples.size(), 250);
  }
  state.counters["der_pct"] = 100 * figures.der;
  state.counters["missed_pct"] = 100 * figures.missed;
  state.counters["false_alarm_pct"] = 100 * figures.false_alarm;
  state.counters["confusion_pct"] = 100 * figures.confusion;
  state.counters["speakers_found"] = static_cast<double>(figures.hypothesis_speakers);
  state.counters["audio_s"] = static_cast<double>(conversation.samples.size()) / 16000.0;
}
BENCHMARK(BM_DiarizationErrorRate)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
