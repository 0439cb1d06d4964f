// The speaker side's quality and costs on generated conversations of espeak-ng voices, through the
// program's own speaker lane and refine:
// - BM_Diarization: the diarization error rate (250 ms collar) of every conversation as the live
//   lane showed it and after the refine, side by side, and the speakers each found;
// - BM_SavedVoices: each person's voice saved from one meeting and matched in every other: the
//   turns where a meeting with the person identified them, and the speakers identified as the
//   person in meetings without them (with the best score such a stranger reached);
// - BM_TwoHoursOfAudio: segmentation and embedding of two hours of conversation on one thread;
// - BM_Clustering: the post-stop clustering against the number of runs.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

#include "velto_core/speaker/diarization_test_support.hpp"
#include "velto_core/speaker/models.hpp"
#include "velto_core/speaker/segmentation.hpp"
#include "velto_core/speaker/tracks.hpp"

namespace {

using namespace velto_core::speaker;
namespace st = velto_core::speaker::testing;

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

// A folder of its own for one saved voice's store, removed afterwards.
struct StoreFolder {
  StoreFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "velto-speaker-bench-XXXXXX").string();
    if (::mkdtemp(name.data())) path = name;
  }
  ~StoreFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

std::expected<SpeakerModels, SpeakerLaneError>& loaded_models() {
  static auto loaded = load_embedded_speaker_models();
  return loaded;
}
SpeakerModels& models() { return *loaded_models(); }

const st::Conversation& conversation(const std::string& name) {
  static std::map<std::string, st::Conversation> loaded;
  auto it = loaded.find(name);
  if (it == loaded.end()) it = loaded.emplace(name, st::load_conversation(name)).first;
  return it->second;
}

void BM_Diarization(benchmark::State& state) {
  const auto& name = st::conversation_names().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(name);
  if (!loaded_models()) {
    state.SkipWithError(loaded_models().error().text().c_str());
    return;
  }
  const auto& c = conversation(name);
  if (c.samples.empty()) {
    state.SkipWithError("the generated conversation is missing");
    return;
  }
  const SpeakerTuning tuning;
  st::MeetingRun run;
  for (auto _ : state) run = st::run_meeting(models(), c.samples, tuning);
  const auto live = st::diarization_error(c.reference, st::turns_of(run.live), c.samples.size(), 250);
  const auto refined = st::diarization_error(c.reference, st::turns_of(run.refined), c.samples.size(), 250);
  state.counters["voices"] = static_cast<double>(c.voices.size());
  state.counters["live_der_pct"] = 100 * live.der;
  state.counters["live_speakers"] = static_cast<double>(live.hypothesis_speakers);
  state.counters["refine_der_pct"] = 100 * refined.der;
  state.counters["refine_speakers"] = static_cast<double>(refined.hypothesis_speakers);
  state.counters["refine_missed_pct"] = 100 * refined.missed;
  state.counters["refine_confusion_pct"] = 100 * refined.confusion;
  state.counters["audio_s"] = static_cast<double>(c.samples.size()) / 16000.0;
  std::printf("%-6s %zu voices: live DER %5.1f %% (%zu speakers), refine DER %5.1f %% (%zu speakers; missed %.1f, false alarm %.1f, "
              "confusion %.1f)\n",
              name.c_str(), c.voices.size(), 100 * live.der, live.hypothesis_speakers, 100 * refined.der, refined.hypothesis_speakers,
              100 * refined.missed, 100 * refined.false_alarm, 100 * refined.confusion);
}
BENCHMARK(BM_Diarization)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SavedVoices(benchmark::State& state) {
  if (!loaded_models()) {
    state.SkipWithError(loaded_models().error().text().c_str());
    return;
  }
  const SpeakerTuning tuning;
  const std::string space = models().encoder->space_id();
  st::Identifications live_total, refine_total;
  std::size_t live_false = 0, refine_false = 0, meetings_without = 0;
  // People whose first meeting gave no voice to save: the figures leave them out, and say so.
  std::vector<std::string> not_saved;
  float stranger = -1.0F, weakest = 1.0F;
  for (auto _ : state) {
    // Every person, saved from the first meeting they speak in.
    std::map<std::string, bool> saved;
    for (const auto& first : st::conversation_names()) {
      const auto& a = conversation(first);
      for (std::size_t who = 0; who < a.voices.size(); ++who) {
        const auto& person = a.voices[who];
        if (saved[person]) continue;
        saved[person] = true;
        const auto earlier = st::run_meeting(models(), a.samples, tuning);
        const auto speaker = st::speaker_of(earlier.refined, a.reference, static_cast<std::int32_t>(who));
        const auto voice = earlier.voices.find(speaker);
        StoreFolder dir;
        runs::VoiceBank bank;
        if (voice != earlier.voices.end()) {
          bank = st::save_voice(dir.path / "speakers", person, voice->second.first, voice->second.second, space, tuning);
        }
        if (bank.empty()) {
          std::printf("%-4s not saved from %-6s: the meeting gave no voice of theirs to save\n", person.c_str(), first.c_str());
          not_saved.push_back(person);
          continue;
        }
        const std::string id = bank.front().person;
        for (const auto& later_name : st::conversation_names()) {
          if (later_name == first) continue;
          const auto& b = conversation(later_name);
          const auto at = std::find(b.voices.begin(), b.voices.end(), person);
          const std::int32_t present = at == b.voices.end() ? -1 : static_cast<std::int32_t>(at - b.voices.begin());
          const auto later = st::run_meeting(models(), b.samples, tuning, bank);
          const auto live = st::identifications(later.live, b.reference, present, id);
          const auto refine = st::identifications(later.refined, b.reference, present, id);
          std::printf("%-4s saved from %-6s in %-6s: %s live %zu/%zu turns identified, refine %zu/%zu; strangers identified: live %zu, "
                      "refine %zu (person's score %.2f, best stranger score %.2f)\n",
                      person.c_str(), first.c_str(), later_name.c_str(), present >= 0 ? "present," : "absent, ", live.identified, live.turns,
                      refine.identified, refine.turns, live.false_identified, refine.false_identified, refine.own_score, refine.stranger_score);
          live_total.turns += live.turns;
          live_total.identified += live.identified;
          refine_total.turns += refine.turns;
          refine_total.identified += refine.identified;
          live_false += live.false_identified;
          refine_false += refine.false_identified;
          stranger = std::max(stranger, refine.stranger_score);
          if (present >= 0) weakest = std::min(weakest, refine.own_score);
          if (present < 0) ++meetings_without;
        }
      }
    }
  }
  auto pct = [](std::size_t a, std::size_t b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0.0; };
  state.counters["live_identified_pct"] = pct(live_total.identified, live_total.turns);
  state.counters["refine_identified_pct"] = pct(refine_total.identified, refine_total.turns);
  state.counters["live_false"] = static_cast<double>(live_false);
  state.counters["refine_false"] = static_cast<double>(refine_false);
  state.counters["stranger_best"] = stranger;
  state.counters["person_weakest"] = weakest;
  state.counters["people_not_saved"] = static_cast<double>(not_saved.size());
  std::printf("saved voices: identified in %.0f %% (live) and %.0f %% (refine) of their turns in later meetings; false identifications "
              "(strangers named as a saved person, %zu meetings without them and the strangers of the others): live %zu, refine %zu; "
              "best stranger score %.2f, weakest score of the person %.2f (accept threshold %.2f)\n",
              pct(live_total.identified, live_total.turns), pct(refine_total.identified, refine_total.turns), meetings_without, live_false,
              refine_false, stranger, weakest, SpeakerTuning{}.accept_threshold);
  if (!not_saved.empty()) std::printf("saved voices: %zu people left out, no voice of theirs saved from their first meeting\n", not_saved.size());
}
BENCHMARK(BM_SavedVoices)->Iterations(1)->Unit(benchmark::kMillisecond);

// 720 windows of 10 s (two hours), cut from the conversations in turn.
void BM_TwoHoursOfAudio(benchmark::State& state) {
  if (!loaded_models()) {
    state.SkipWithError(loaded_models().error().text().c_str());
    return;
  }
  std::vector<std::span<const float>> windows;
  for (const auto& name : st::conversation_names()) {
    const auto& c = conversation(name);
    for (std::size_t at = 0; at + kSegmenterWindow <= c.samples.size(); at += kSegmenterWindow) {
      windows.emplace_back(c.samples.data() + at, kSegmenterWindow);
    }
  }
  if (windows.empty()) {
    state.SkipWithError("the generated conversations are missing");
    return;
  }
  const SpeakerTuning tuning;
  std::size_t segments = 0;
  for (auto _ : state) {
    segments = 0;
    for (std::size_t i = 0; i < 720; ++i) {
      auto out = segment_and_embed(*models().segmenter, *models().encoder, windows[i % windows.size()], 0, tuning);
      segments += out ? out->size() : 0;
    }
  }
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_TwoHoursOfAudio)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
