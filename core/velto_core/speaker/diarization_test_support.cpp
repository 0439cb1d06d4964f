#include "velto_core/speaker/diarization_test_support.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <numeric>
#include <set>

#include "velto_base/json/value.hpp"
#include "velto_core/speaker/segmentation.hpp"
#include "velto_core/speaker/tracks.hpp"

namespace velto_core::speaker::testing {

Conversation load_conversation(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(VELTO_TEST_MODELS_DIR) / "speakers";
  Conversation c;
  std::ifstream audio(dir / (name + ".f32"), std::ios::binary);
  audio.seekg(0, std::ios::end);
  c.samples.resize(static_cast<std::size_t>(audio.tellg()) / sizeof(float));
  audio.seekg(0);
  audio.read(reinterpret_cast<char*>(c.samples.data()), static_cast<std::streamsize>(c.samples.size() * sizeof(float)));
  std::ifstream meta(dir / (name + ".json"));
  const std::string text((std::istreambuf_iterator<char>(meta)), std::istreambuf_iterator<char>());
  auto v = velto_base::json::parse(text);
  if (!v) return c;
  for (const auto& m : v->members()) {
    if (m.key != "turns") continue;
    for (const auto& t : m.value.items()) {
      Turn turn;
      for (const auto& f : t.members()) {
        if (f.key == "start") turn.start = f.value.as_unsigned();
        if (f.key == "end") turn.end = f.value.as_unsigned();
        if (f.key == "speaker") turn.speaker = static_cast<std::int32_t>(f.value.as_unsigned());
      }
      c.reference.push_back(turn);
    }
  }
  return c;
}

tracks::SpeakerTrackSet diarized_set(SpeechSegmenter& segmenter, SpeakerEncoder& encoder, const std::vector<float>& samples,
                                     const SpeakerTuning& tuning) {
  tracks::SpeakerTrackSet set;
  set.join_threshold = tuning.run_join_threshold;
  const std::size_t window = segmenter.max_window_samples();
  for (std::size_t first = 0; first < samples.size(); first += window) {
    const std::size_t n = std::min(window, samples.size() - first);
    auto segments = segment_and_embed(segmenter, encoder, std::span(samples).subspan(first, n), first, tuning);
    if (!segments) continue;
    for (auto& s : *segments) tracks::assign_run(set, {s.start, s.end, s.speaker, false}, std::move(s.embedding));
  }
  tracks::constrained_track_clustering(set, tuning, {});
  return set;
}

std::vector<Turn> diarize(SpeechSegmenter& segmenter, SpeakerEncoder& encoder, const std::vector<float>& samples,
                          const SpeakerTuning& tuning) {
  const auto set = diarized_set(segmenter, encoder, samples, tuning);
  std::vector<Turn> out;
  for (std::size_t i = 0; i < set.runs.size(); ++i) out.push_back({set.runs[i].start, set.runs[i].end, set.locals[i]});
  return out;
}

DerFigures diarization_error(const std::vector<Turn>& reference, const std::vector<Turn>& hypothesis, std::uint64_t total_samples,
                             std::uint64_t collar_ms) {
  constexpr std::uint64_t kFrame = 160;
  const std::size_t frames = total_samples / kFrame;
  std::vector<std::int32_t> ref(frames, -2), hyp(frames, -2);  // -2: nobody speaks
  std::vector<bool> scored(frames, true);
  for (const auto& t : reference) {
    for (std::uint64_t f = t.start / kFrame; f < std::min<std::uint64_t>(t.end / kFrame, frames); ++f) ref[f] = t.speaker;
    for (const std::uint64_t edge : {t.start, t.end}) {
      const std::uint64_t c = collar_ms * 16;
      const std::uint64_t lo = (edge > c ? edge - c : 0) / kFrame;
      for (std::uint64_t f = lo; f < std::min<std::uint64_t>((edge + c) / kFrame, frames); ++f) scored[f] = false;
    }
  }
  for (const auto& t : hypothesis) {
    for (std::uint64_t f = t.start / kFrame; f < std::min<std::uint64_t>(t.end / kFrame, frames); ++f) hyp[f] = t.speaker;
  }
  std::set<std::int32_t> ref_ids, hyp_ids;
  std::map<std::pair<std::int32_t, std::int32_t>, double> overlap;
  DerFigures d;
  double speech = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    if (!scored[f]) continue;
    if (ref[f] != -2) {
      speech += 1;
      ref_ids.insert(ref[f]);
    }
    if (hyp[f] != -2) hyp_ids.insert(hyp[f]);
    if (ref[f] != -2 && hyp[f] == -2) d.missed += 1;
    if (ref[f] == -2 && hyp[f] != -2) d.false_alarm += 1;
    if (ref[f] != -2 && hyp[f] != -2) overlap[{ref[f], hyp[f]}] += 1;
  }
  d.hypothesis_speakers = hyp_ids.size();
  // The mapping with the most agreement, by trying every assignment of reference speakers to
  // distinct hypothesis speakers (a few speakers each, so the search is small).
  std::vector<std::int32_t> refs(ref_ids.begin(), ref_ids.end()), hyps(hyp_ids.begin(), hyp_ids.end());
  while (hyps.size() < refs.size()) hyps.push_back(-100 - static_cast<std::int32_t>(hyps.size()));
  double best_agree = 0;
  std::vector<std::size_t> pick(hyps.size());
  std::iota(pick.begin(), pick.end(), 0);
  std::sort(pick.begin(), pick.end());
  do {
    double agree = 0;
    for (std::size_t r = 0; r < refs.size(); ++r) {
      auto it = overlap.find({refs[r], hyps[pick[r]]});
      if (it != overlap.end()) agree += it->second;
    }
    best_agree = std::max(best_agree, agree);
  } while (std::next_permutation(pick.begin(), pick.end()));
  double both = 0;
  for (const auto& [k, v] : overlap) both += v;
  d.confusion = both - best_agree;
  if (speech > 0) {
    d.der = (d.missed + d.false_alarm + d.confusion) / speech;
    d.missed /= speech;
    d.false_alarm /= speech;
    d.confusion /= speech;
  }
  return d;
}

}  // namespace velto_core::speaker::testing
