// The speaker side's quality and costs on generated conversations of voices the models never
// heard (espeak-ng's own variants, flite's and festival's men, people recorded in Debian's
// packages), through the program's own speaker lane and refine:
// - BM_Diarization/<conversation>: the diarization error rate (250 ms collar) as the live lane
//   showed it and after the refine, side by side, with the speech left without a speaker and the
//   speakers each found; BM_DiarizationWorst prints them all with the worst of each kind;
// - BM_DevDiarization/<conversation>: the same for the conversations that tune the settings;
// - BM_FreshDiarization/<conversation>: a second scored set, made after the settings were last
//   chosen, with its own worst figures (BM_FreshDiarizationWorst);
// - BM_SoloDiarization/<conversation>: one person alone on a call, the most common meeting, with
//   its worst figures (BM_SoloDiarizationWorst); the development set has its own such calls;
// - BM_DiarizationOverLeads: the scored sets again after 1.3 to 9.1 s of silence, where the lane's
//   windows fall elsewhere: each lead's mean, the worst of each kind over all of them and where the
//   refine did worse than the live lane;
// - BM_SavedVoices: each person's voice saved from the first meeting they speak in and matched in
//   every other: strangers' turns identified as the person (not suggested), the person's later
//   turns named or suggested, and the scores of the person's and the strangers' speakers that
//   the identification threshold is read from; BM_FreshSavedVoices the same in the second scored set,
//   BM_SoloSavedVoices the voices of both matched in the calls of one person alone;
// - BM_TwoHoursOfAudio: the CPU time of segmentation and embedding of two hours on one thread;
// - BM_Clustering: the post-stop clustering against the number of runs; BM_RefineClustering the
//   refine's, from the voice graph.
// VELTO_SPEAKER_BENCH_TUNING="<run join threshold> <merge threshold> [<run join spread> [<close voices
// apart> [<voice contrast> [<suggest threshold>]]]]" tries other settings than the models' own, for tuning them on the
// development conversations; VELTO_SPEAKER_BENCH_REFINE=tracks starts the refine from the live speakers
// instead of the voice graph. The speakers hear each conversation as a meeting's track hands it on,
// through the capture chain's denoiser; VELTO_SPEAKER_BENCH_CHAIN=0 gives them the conversation as it
// was made. VELTO_SPEAKER_BENCH_LEAD_MS=<ms> starts each conversation after that much silence: the
// figures move with where the lane's 10 s windows fall.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string_view>

#include "velto_core/capture/denoise.hpp"
#include "velto_core/speaker/diarization_test_support.hpp"
#include "velto_core/speaker/models.hpp"
#include "velto_core/speaker/segmentation.hpp"
#include "velto_core/speaker/tracks.hpp"

namespace {

using namespace velto_core::speaker;
namespace st = velto_core::speaker::testing;

SpeakerTuning bench_tuning() {
  SpeakerTuning t = models_tuning();
  if (const char* refine = std::getenv("VELTO_SPEAKER_BENCH_REFINE")) t.refine_from_voice_graph = std::string_view(refine) != "tracks";
  if (const char* tried = std::getenv("VELTO_SPEAKER_BENCH_TUNING")) {
    float join = 0, merge = 0, spread = t.run_join_spread, apart = t.close_voice_apart, contrast = t.voice_contrast,
          suggest = t.suggest_threshold;
    if (std::sscanf(tried, "%f %f %f %f %f %f", &join, &merge, &spread, &apart, &contrast, &suggest) >= 2) {
      t.run_join_threshold = join;
      t.merge_threshold = merge;
      t.run_join_spread = spread;
      t.close_voice_apart = apart;
      t.voice_contrast = contrast;
      t.suggest_threshold = suggest;
    }
  }
  return t;
}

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
  const SpeakerTuning tuning = bench_tuning();
  std::size_t speakers = 0;
  for (auto _ : state) {
    auto set = runs;
    tracks::constrained_track_clustering(set, tuning, {});
    speakers = set.tracks.size();
  }
  state.counters["speakers"] = static_cast<double>(speakers);
}
BENCHMARK(BM_Clustering)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The refine's clustering from the voice graph, each voice's runs its live speaker's.
void BM_RefineClustering(benchmark::State& state) {
  auto runs = meeting_runs(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < runs.runs.size(); ++i) {
    const auto local = runs.locals[i];
    auto t = std::find_if(runs.tracks.begin(), runs.tracks.end(), [&](const tracks::SpeakerTrack& x) { return x.local == local; });
    if (t == runs.tracks.end()) t = runs.tracks.insert(runs.tracks.end(), tracks::SpeakerTrack{.local = local});
    t->members.push_back(i);
  }
  const SpeakerTuning tuning = bench_tuning();
  std::size_t speakers = 0;
  for (auto _ : state) {
    auto set = runs;
    tracks::constrained_track_clustering(set, tuning, {}, tracks::ClusterSeeds::Voices);
    speakers = set.tracks.size();
  }
  state.counters["speakers"] = static_cast<double>(speakers);
}
BENCHMARK(BM_RefineClustering)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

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

// The lead the benchmarks of one conversation take (`VELTO_SPEAKER_BENCH_LEAD_MS`), in samples.
std::uint64_t lead_of_setting() {
  const char* lead_setting = std::getenv("VELTO_SPEAKER_BENCH_LEAD_MS");
  return lead_setting ? std::strtoull(lead_setting, nullptr, 10) * 16 : 0;
}

// The conversation after `lead` samples of silence, as a call track holds before the call is heard.
st::Conversation led(st::Conversation c, std::uint64_t lead) {
  if (lead == 0 || c.samples.empty()) return c;
  c.samples.insert(c.samples.begin(), static_cast<std::size_t>(lead), 0.0F);
  for (auto& t : c.reference) {
    t.start += lead;
    t.end += lead;
  }
  return c;
}

const st::Conversation& conversation(const std::string& name) {
  static std::map<std::string, st::Conversation> loaded;
  auto it = loaded.find(name);
  if (it == loaded.end()) it = loaded.emplace(name, led(st::load_conversation(name), lead_of_setting())).first;
  return it->second;
}

// The conversation as a meeting's track hands it on to the speakers: through the capture chain's
// denoiser (VELTO_SPEAKER_BENCH_CHAIN=0: as it was made).
std::expected<std::vector<float>, std::string> hear(const st::Conversation& c) {
  const char* chain_setting = std::getenv("VELTO_SPEAKER_BENCH_CHAIN");
  if (chain_setting && std::string_view(chain_setting) == "0") return c.samples;
  auto chain = velto_core::capture::DenoiseChain::load_gtcrn(16000, false);
  if (!chain) return std::unexpected(chain.error());
  std::vector<float> heard;
  for (std::size_t at = 0; at < c.samples.size(); at += 1024) {
    const auto n = std::min<std::size_t>(1024, c.samples.size() - at);
    if (auto r = chain->denoise_chunk(std::span(c.samples).subspan(at, n), velto_core::capture::ChainMode::Strict, heard); !r) {
      return std::unexpected(r.error());
    }
  }
  auto rest = chain->flush_denoise_chain(velto_core::capture::ChainMode::Strict);
  if (!rest) return std::unexpected(rest.error());
  heard.insert(heard.end(), rest->begin(), rest->end());
  heard.resize(c.samples.size(), 0.0F);
  return heard;
}

// What hear() gives for a conversation at the lead of the setting, kept for the benchmarks that
// read it again.
const std::expected<std::vector<float>, std::string>& heard_of(const std::string& name) {
  static std::map<std::string, std::expected<std::vector<float>, std::string>> kept;
  if (auto it = kept.find(name); it != kept.end()) return it->second;
  return kept.emplace(name, hear(conversation(name))).first->second;
}

// What kind of conversation it is, for its worst figure and the bound it is held to.
struct Kind {
  const char* label;
  double bound;  // DER both lanes must stay within
};
Kind kind_of(std::string_view name, std::size_t people) {
  // A person alone is held to the bound of two: one voice is the easiest meeting there is.
  if (people == 1) return {"one person alone", 0.20};
  if (name.starts_with("fresh-")) name.remove_prefix(6);
  if (name.starts_with("people-")) {
    if (people == 2) return {"two recorded people", 0.20};
    if (people == 3) return {"three recorded people", 0.25};
    return {"four recorded people", 0.30};
  }
  if (name.starts_with("engines-")) return {"flite's and festival's men", 0.25};
  return {"espeak-ng's own voices", 0.30};
}

struct Figures {
  std::size_t people = 0;
  st::DerFigures live, refined;
};
using Scored = std::map<std::string, Figures>;
// The scored conversations' figures, and the fresh set's apart.
Scored& scored() {
  static Scored figures;
  return figures;
}
Scored& fresh_scored() {
  static Scored figures;
  return figures;
}
Scored& solo_scored() {
  static Scored figures;
  return figures;
}

void diarize(benchmark::State& state, const std::string& name, Scored* keep) {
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
  const auto& heard = heard_of(name);
  if (!heard) {
    state.SkipWithError(heard.error().c_str());
    return;
  }
  const SpeakerTuning tuning = bench_tuning();
  st::MeetingRun run;
  for (auto _ : state) run = st::run_meeting(models(), *heard, tuning);
  const auto live = st::diarization_error(c.reference, st::turns_of(run.live), c.samples.size(), 250);
  const auto refined = st::diarization_error(c.reference, st::turns_of(run.refined), c.samples.size(), 250);
  state.counters["voices"] = static_cast<double>(c.voices.size());
  state.counters["live_der_pct"] = 100 * live.der;
  state.counters["live_missed_pct"] = 100 * live.missed;
  state.counters["live_speakers"] = static_cast<double>(live.hypothesis_speakers);
  state.counters["refine_der_pct"] = 100 * refined.der;
  state.counters["refine_missed_pct"] = 100 * refined.missed;
  state.counters["refine_speakers"] = static_cast<double>(refined.hypothesis_speakers);
  state.counters["audio_s"] = static_cast<double>(c.samples.size()) / 16000.0;
  std::printf("%-16s %zu voices: live DER %5.1f %% (missed %4.1f, %zu speakers), refine DER %5.1f %% (missed %4.1f, false alarm %.1f, "
              "confusion %.1f, %zu speakers)\n",
              name.c_str(), c.voices.size(), 100 * live.der, 100 * live.missed, live.hypothesis_speakers, 100 * refined.der,
              100 * refined.missed, 100 * refined.false_alarm, 100 * refined.confusion, refined.hypothesis_speakers);
  if (keep) (*keep)[name] = {c.voices.size(), live, refined};
  // VELTO_SPEAKER_BENCH_DUMP=<folder>: what each lane showed, one "start end speaker" line a span.
  if (const char* dump = std::getenv("VELTO_SPEAKER_BENCH_DUMP")) {
    for (const auto& [lane, spans] : {std::pair{"live", &run.live}, std::pair{"refine", &run.refined}}) {
      if (FILE* f = std::fopen((std::filesystem::path(dump) / (name + "." + lane + ".txt")).c_str(), "w")) {
        for (const auto& n : *spans) std::fprintf(f, "%llu %llu %d\n", static_cast<unsigned long long>(n.turn.start),
                                                  static_cast<unsigned long long>(n.turn.end), n.turn.speaker);
        std::fclose(f);
      }
    }
  }
}

// Every conversation's figures, the worst of each kind and what the bounds say of them.
void summarise(benchmark::State& state, const Scored& all, const char* first) {
  for (auto _ : state) {
  }
  if (all.empty()) {
    state.SkipWithError(fmt::format("no conversation was scored (run {} first)", first).c_str());
    return;
  }
  std::printf("\n%-16s %-28s %6s %6s %7s %7s %8s\n", "conversation", "kind", "live", "refine", "missed", "missed", "refine-");
  std::printf("%-16s %-28s %6s %6s %7s %7s %8s\n", "", "", "DER %", "DER %", "live %", "refine%", "live pt");
  struct Worst {
    double der = 0, bound = 0;
    std::string at;
  };
  std::map<std::string, Worst> worst;
  double worst_missed = 0, mean_live = 0, mean_refined = 0;
  std::string missed_at;
  std::size_t refine_worse = 0;
  for (const auto& [name, f] : all) {
    const auto kind = kind_of(name, f.people);
    std::printf("%-16s %-28s %6.1f %6.1f %7.1f %7.1f %+8.1f\n", name.c_str(), kind.label, 100 * f.live.der, 100 * f.refined.der,
                100 * f.live.missed, 100 * f.refined.missed, 100 * (f.refined.der - f.live.der));
    auto& w = worst[kind.label];
    w.bound = kind.bound;
    for (const double d : {f.live.der, f.refined.der}) {
      if (d >= w.der) {
        w.der = d;
        w.at = name;
      }
    }
    for (const double m : {f.live.missed, f.refined.missed}) {
      if (m >= worst_missed) {
        worst_missed = m;
        missed_at = name;
      }
    }
    if (f.refined.der > f.live.der + 1e-9) ++refine_worse;
    mean_live += f.live.der / static_cast<double>(all.size());
    mean_refined += f.refined.der / static_cast<double>(all.size());
  }
  std::printf("mean DER: live %.1f %%, refine %.1f %%\n", 100 * mean_live, 100 * mean_refined);
  for (const auto& [label, w] : worst) {
    std::printf("worst DER of %-28s %5.1f %% (%s; bound %.0f %%)%s\n", label.c_str(), 100 * w.der, w.at.c_str(), 100 * w.bound,
                w.der <= w.bound ? "" : "  OVER");
  }
  std::printf("worst missed speech %.1f %% (%s; bound 5 %%)%s\n", 100 * worst_missed, missed_at.c_str(), worst_missed <= 0.05 ? "" : "  OVER");
  std::printf("conversations the refine made worse than the live lane: %zu of %zu\n", refine_worse, all.size());
  state.counters["worst_missed_pct"] = 100 * worst_missed;
  state.counters["refine_worse"] = static_cast<double>(refine_worse);
}

// Every scored conversation again after leads of silence, so that the lane's 10 s windows fall
// elsewhere in it, as they do in a meeting whose call is heard some seconds after it starts: each
// set's mean at each lead, and its worst of each kind and the refine's losses to the live lane over
// all of them.
constexpr std::uint64_t kLeadsMs[] = {0, 1300, 2900, 4700, 7100, 9100};
void BM_DiarizationOverLeads(benchmark::State& state) {
  if (!loaded_models()) {
    state.SkipWithError(loaded_models().error().text().c_str());
    return;
  }
  const SpeakerTuning tuning = bench_tuning();
  for (auto _ : state) {
    struct Set {
      const char* label;
      const char* key;  // for the counters
      const std::vector<std::string>* names;
    };
    for (const auto& [set, key, names] : {Set{"scored", "scored", &st::conversation_names()}, Set{"fresh", "fresh", &st::fresh_conversation_names()},
                                          Set{"one person alone", "solo", &st::solo_conversation_names()}}) {
      struct Worst {
        double live = 0, refined = 0;
        std::string live_at, refined_at;
      };
      std::map<std::string, Worst> worst;
      double worst_missed = 0;
      std::vector<std::string> refine_worse;
      std::printf("\n%s set over leads of silence:\n", set);
      for (const std::uint64_t lead_ms : kLeadsMs) {
        double mean_live = 0, mean_refined = 0;
        std::size_t counted = 0;
        for (const auto& name : *names) {
          // Each lead's audio is read once: kept, all of them would hold gigabytes.
          const auto c = led(st::load_conversation(name), lead_ms * 16);
          const auto heard = hear(c);
          if (c.samples.empty() || !heard) continue;
          const auto run = st::run_meeting(models(), *heard, tuning);
          const auto live = st::diarization_error(c.reference, st::turns_of(run.live), c.samples.size(), 250);
          const auto refined = st::diarization_error(c.reference, st::turns_of(run.refined), c.samples.size(), 250);
          const std::string at = fmt::format("{} at {:.1f} s", name, static_cast<double>(lead_ms) / 1000.0);
          auto& w = worst[kind_of(name, c.voices.size()).label];
          if (live.der >= w.live) {
            w.live = live.der;
            w.live_at = at;
          }
          if (refined.der >= w.refined) {
            w.refined = refined.der;
            w.refined_at = at;
          }
          worst_missed = std::max({worst_missed, live.missed, refined.missed});
          if (refined.der > live.der + 1e-9) refine_worse.push_back(fmt::format("{} ({:.1f} -> {:.1f} %)", at, 100 * live.der, 100 * refined.der));
          mean_live += live.der;
          mean_refined += refined.der;
          ++counted;
        }
        if (counted == 0) continue;
        std::printf("  lead %4.1f s: mean DER live %.1f %%, refine %.1f %%\n", static_cast<double>(lead_ms) / 1000.0,
                    100 * mean_live / static_cast<double>(counted), 100 * mean_refined / static_cast<double>(counted));
      }
      for (const auto& [label, w] : worst) {
        std::printf("  worst DER of %-28s live %5.1f %% (%s), refine %5.1f %% (%s)\n", label.c_str(), 100 * w.live, w.live_at.c_str(),
                    100 * w.refined, w.refined_at.c_str());
      }
      std::printf("  worst missed speech %.1f %%\n", 100 * worst_missed);
      std::printf("  the refine worse than the live lane: %zu of %zu%s\n", refine_worse.size(), names->size() * std::size(kLeadsMs),
                  refine_worse.empty() ? "" : ":");
      for (const auto& r : refine_worse) std::printf("    %s\n", r.c_str());
      state.counters[std::string(key) + "_refine_worse"] = static_cast<double>(refine_worse.size());
      state.counters[std::string(key) + "_worst_missed_pct"] = 100 * worst_missed;
    }
  }
}

double percentile(std::vector<float> xs, double p) {
  if (xs.empty()) return std::nan("");
  std::sort(xs.begin(), xs.end());
  const auto at = static_cast<std::size_t>(std::floor(p * static_cast<double>(xs.size() - 1) + 0.5));
  return xs[std::min(at, xs.size() - 1)];
}

// Each person's voice saved from the first of `names` they speak in, matched in every other
// meeting of `later_names` (`names` when empty).
void saved_voices(benchmark::State& state, const std::vector<std::string>& names, const std::vector<std::string>& later_names = {}) {
  const auto& matched_in = later_names.empty() ? names : later_names;
  if (!loaded_models()) {
    state.SkipWithError(loaded_models().error().text().c_str());
    return;
  }
  const SpeakerTuning tuning = bench_tuning();
  const std::string space = models().encoder->space_id();
  st::Identifications live_total, refine_total;
  std::size_t meetings_without = 0;
  // People whose first meeting gave no voice to save: the figures leave them out, and say so.
  std::vector<std::string> not_saved;
  // The refine's speakers' scores against the saved voice: the person's own, and everybody else's.
  std::vector<float> own, strangers;
  // The worst meetings beside the totals: the person least often named or suggested, and the
  // strangers most often offered as the person.
  struct Worst {
    double share = -1;
    std::string text;
  };
  Worst fewest_named, most_offered;
  for (auto _ : state) {
    std::map<std::string, bool> saved;
    for (const auto& first : names) {
      const auto& a = conversation(first);
      for (std::size_t who = 0; who < a.voices.size(); ++who) {
        const auto& person = a.voices[who];
        if (saved[person]) continue;
        saved[person] = true;
        const auto& heard_first = heard_of(first);
        if (!heard_first) {
          state.SkipWithError(heard_first.error().c_str());
          return;
        }
        const auto earlier = st::run_meeting(models(), *heard_first, tuning);
        const auto speaker = st::speaker_of(earlier.refined, a.reference, static_cast<std::int32_t>(who));
        const auto voice = earlier.voices.find(speaker);
        StoreFolder dir;
        runs::VoiceBank bank;
        if (voice != earlier.voices.end()) {
          bank = st::save_voice(dir.path / "speakers", person, voice->second.first, voice->second.second, space, tuning);
        }
        if (bank.empty()) {
          std::printf("%-8s not saved from %-14s: the meeting gave no voice of theirs to save\n", person.c_str(), first.c_str());
          not_saved.push_back(person);
          continue;
        }
        const std::string id = bank.front().person;
        for (const auto& later_name : matched_in) {
          if (later_name == first) continue;
          const auto& b = conversation(later_name);
          const auto at = std::find(b.voices.begin(), b.voices.end(), person);
          const std::int32_t present = at == b.voices.end() ? -1 : static_cast<std::int32_t>(at - b.voices.begin());
          const auto& heard_later = heard_of(later_name);
          if (!heard_later) {
            state.SkipWithError(heard_later.error().c_str());
            return;
          }
          const auto later = st::run_meeting(models(), *heard_later, tuning, bank);
          const auto live = st::identifications(later.live, b.reference, present, id);
          const auto refine = st::identifications(later.refined, b.reference, present, id);
          std::printf("%-8s saved from %-14s in %-14s: %s live %zu/%zu named or suggested (%zu identified), refine %zu/%zu (%zu); "
                      "strangers' turns identified: live %zu, refine %zu of %zu, suggested: live %zu, refine %zu\n",
                      person.c_str(), first.c_str(), later_name.c_str(), present >= 0 ? "present," : "absent, ", live.named_or_suggested,
                      live.turns, live.identified, refine.named_or_suggested, refine.turns, refine.identified, live.false_turns,
                      refine.false_turns, refine.stranger_turns, live.suggested_strangers, refine.suggested_strangers);
          for (auto* total : {&live_total, &refine_total}) {
            const auto& got = total == &live_total ? live : refine;
            const char* lane = total == &live_total ? "live" : "after the refine";
            if (got.turns > 0) {
              const double missed = 1.0 - static_cast<double>(got.named_or_suggested) / static_cast<double>(got.turns);
              if (missed > fewest_named.share) {
                fewest_named = {missed, fmt::format("{} in {}, {}/{} turns {}", person, later_name, got.named_or_suggested, got.turns, lane)};
              }
            }
            if (got.stranger_turns > 0) {
              const double offered = static_cast<double>(got.suggested_strangers) / static_cast<double>(got.stranger_turns);
              if (offered > most_offered.share) {
                most_offered = {offered, fmt::format("{} in {}, {}/{} strangers' turns {}", person, later_name, got.suggested_strangers,
                                                     got.stranger_turns, lane)};
              }
            }
            total->turns += got.turns;
            total->identified += got.identified;
            total->named_or_suggested += got.named_or_suggested;
            total->stranger_turns += got.stranger_turns;
            total->false_turns += got.false_turns;
            total->suggested_strangers += got.suggested_strangers;
          }
          if (present < 0) ++meetings_without;
          const std::int32_t mine = present >= 0 ? st::speaker_of(later.refined, b.reference, present) : -1;
          std::map<std::int32_t, float> speakers;
          for (const auto& n : later.refined) {
            if (n.turn.speaker >= 0) speakers[n.turn.speaker] = n.score;
          }
          for (const auto& [s, score] : speakers) (s == mine ? own : strangers).push_back(score);
        }
      }
    }
  }
  auto pct = [](std::size_t a, std::size_t b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0.0; };
  const float top_stranger = strangers.empty() ? -1.0F : *std::max_element(strangers.begin(), strangers.end());
  // Where a threshold would name people without naming a stranger: the best stranger's score and
  // a margin, which most of the person's own speakers must still reach.
  const double margin = tuning.accept_margin;
  const double separating = top_stranger + margin;
  const double own_low = percentile(own, 0.1);
  state.counters["live_false_turns"] = static_cast<double>(live_total.false_turns);
  state.counters["refine_false_turns"] = static_cast<double>(refine_total.false_turns);
  state.counters["live_named_or_suggested_pct"] = pct(live_total.named_or_suggested, live_total.turns);
  state.counters["refine_named_or_suggested_pct"] = pct(refine_total.named_or_suggested, refine_total.turns);
  state.counters["stranger_best"] = top_stranger;
  state.counters["people_not_saved"] = static_cast<double>(not_saved.size());
  std::printf("\nsaved voices: later turns of the person named or suggested: live %zu/%zu (%.0f %%), refine %zu/%zu (%.0f %%); identified: "
              "live %.0f %%, refine %.0f %%\n",
              live_total.named_or_suggested, live_total.turns, pct(live_total.named_or_suggested, live_total.turns),
              refine_total.named_or_suggested, refine_total.turns, pct(refine_total.named_or_suggested, refine_total.turns),
              pct(live_total.identified, live_total.turns), pct(refine_total.identified, refine_total.turns));
  std::printf("saved voices: strangers' turns identified as a saved person (%zu meetings without them, %zu strangers' turns in all): "
              "live %zu, refine %zu; suggested as one: live %zu, refine %zu\n",
              meetings_without, refine_total.stranger_turns, live_total.false_turns, refine_total.false_turns,
              live_total.suggested_strangers, refine_total.suggested_strangers);
  std::printf("saved voices: worst meetings: named or suggested least (%s), strangers offered most (%s)\n", fewest_named.text.c_str(),
              most_offered.text.c_str());
  std::printf("saved voices: scores against the saved voice, the person's own speakers (%zu): min %.2f, 10th percentile %.2f, median %.2f; "
              "strangers' speakers (%zu): median %.2f, 90th percentile %.2f, 99th %.2f, max %.2f\n",
              own.size(), percentile(own, 0.0), own_low, percentile(own, 0.5), strangers.size(), percentile(strangers, 0.5),
              percentile(strangers, 0.9), percentile(strangers, 0.99), top_stranger);
  std::printf("saved voices: a threshold above every stranger by the margin %.2f is %.2f; %s (accept threshold %.2f, suggest %.2f)\n", margin,
              separating,
              separating <= own_low ? "the distributions separate: identifying there names 90 % of the person's speakers"
                                    : "the distributions do not separate: no threshold identifies the person without naming strangers",
              tuning.accept_threshold, tuning.suggest_threshold);
  if (!not_saved.empty()) std::printf("saved voices: %zu people left out, no voice of theirs saved from their first meeting\n", not_saved.size());
}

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
  const SpeakerTuning tuning = bench_tuning();
  std::size_t segments = 0;
  double cpu_s = 0;
  auto cpu_now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  for (auto _ : state) {
    segments = 0;
    const double before = cpu_now();
    for (std::size_t i = 0; i < 720; ++i) {
      auto out = segment_and_embed(*models().segmenter, *models().encoder, windows[i % windows.size()], 0, tuning);
      segments += out ? out->size() : 0;
    }
    cpu_s = cpu_now() - before;
  }
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["cpu_s"] = cpu_s;
  std::printf("two hours of meeting: segmentation and embedding took %.1f s of CPU (bound 15 s)\n", cpu_s);
}

void register_conversations() {
  for (const auto& name : st::conversation_names()) {
    benchmark::RegisterBenchmark(("BM_Diarization/" + name).c_str(), [name](benchmark::State& s) { diarize(s, name, &scored()); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_DiarizationWorst", [](benchmark::State& s) { summarise(s, scored(), "BM_Diarization"); })->Iterations(1);
  for (const auto& name : st::fresh_conversation_names()) {
    benchmark::RegisterBenchmark(("BM_FreshDiarization/" + name).c_str(), [name](benchmark::State& s) { diarize(s, name, &fresh_scored()); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_FreshDiarizationWorst", [](benchmark::State& s) { summarise(s, fresh_scored(), "BM_FreshDiarization"); })
      ->Iterations(1);
  for (const auto& name : st::solo_conversation_names()) {
    benchmark::RegisterBenchmark(("BM_SoloDiarization/" + name).c_str(), [name](benchmark::State& s) { diarize(s, name, &solo_scored()); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_SoloDiarizationWorst", [](benchmark::State& s) { summarise(s, solo_scored(), "BM_SoloDiarization"); })
      ->Iterations(1);
  for (const auto* names : {&st::dev_conversation_names(), &st::dev_solo_conversation_names()}) {
    for (const auto& name : *names) {
      benchmark::RegisterBenchmark(("BM_DevDiarization/" + name).c_str(), [name](benchmark::State& s) { diarize(s, name, nullptr); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("BM_DiarizationOverLeads", BM_DiarizationOverLeads)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_SavedVoices", [](benchmark::State& s) { saved_voices(s, st::conversation_names()); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_FreshSavedVoices", [](benchmark::State& s) { saved_voices(s, st::fresh_conversation_names()); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  // The voices saved from both scored sets, matched in calls of one person alone: the person on a
  // call of their own, and everybody else's voice offered for them on it.
  benchmark::RegisterBenchmark("BM_SoloSavedVoices",
                               [](benchmark::State& s) {
                                 auto first = st::conversation_names();
                                 first.insert(first.end(), st::fresh_conversation_names().begin(), st::fresh_conversation_names().end());
                                 saved_voices(s, first, st::solo_conversation_names());
                               })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_TwoHoursOfAudio", BM_TwoHoursOfAudio)->Iterations(1)->Unit(benchmark::kSecond);
}
[[maybe_unused]] const bool registered = (register_conversations(), true);

}  // namespace
