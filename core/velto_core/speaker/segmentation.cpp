#include "velto_core/speaker/segmentation.hpp"

#include <algorithm>

namespace velto_core::speaker {

namespace {

constexpr std::size_t kMinEmbedSamples = 400;  // one 25 ms analysis window

// Both single turns of different speakers: never joined.
bool different_speakers(const SpeechTurn& a, const SpeechTurn& b) { return a.single && b.single && a.speaker != b.speaker; }

std::uint64_t gap_between(const SpeechTurn& earlier, const SpeechTurn& later) {
  return later.start > earlier.end ? later.start - earlier.end : 0;
}

}  // namespace

std::vector<SpeechTurn> tidy_turns(std::vector<SpeechTurn> turns, std::uint64_t min_samples, std::uint64_t max_gap) {
  std::stable_sort(turns.begin(), turns.end(), [](const SpeechTurn& a, const SpeechTurn& b) { return a.start < b.start; });
  std::vector<SpeechTurn> kept;
  for (const auto& t : turns) {
    if (!kept.empty()) {
      auto& last = kept.back();
      if (last.overlap == t.overlap && !different_speakers(last, t) && t.start > last.end && t.start - last.end < max_gap) {
        last.end = std::max(last.end, t.end);
        continue;
      }
    }
    kept.push_back(t);
  }
  std::size_t i = 0;
  while (i < kept.size()) {
    const auto& t = kept[i];
    if (t.end - std::min(t.end, t.start) >= min_samples) {
      ++i;
      continue;
    }
    const bool has_prev = i > 0;
    const bool has_next = i + 1 < kept.size();
    const std::uint64_t prev_gap = has_prev ? gap_between(kept[i - 1], t) : 0;
    const std::uint64_t next_gap = has_next ? gap_between(t, kept[i + 1]) : 0;
    auto near = [&](const SpeechTurn& n, std::uint64_t gap) { return n.overlap == t.overlap && gap < max_gap; };
    bool prev_ok = has_prev && near(kept[i - 1], prev_gap) && !different_speakers(kept[i - 1], t);
    bool next_ok = has_next && near(kept[i + 1], next_gap) && !different_speakers(t, kept[i + 1]);
    if (!prev_ok && !next_ok) {
      // Too short to say the voice changed: it joins the speech next to it, whoever the
      // segmenter took that for.
      prev_ok = has_prev && near(kept[i - 1], prev_gap);
      next_ok = has_next && near(kept[i + 1], next_gap);
    }
    if (prev_ok && (!next_ok || prev_gap <= next_gap)) {
      kept[i - 1].end = std::max(kept[i - 1].end, t.end);
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (next_ok) {
      kept[i + 1].start = std::min(kept[i + 1].start, t.start);
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      continue;  // the absorbing neighbour now stands at i and is examined next
    }
    // Speech of its own, kept: it is embedded and joins the run its voice matches best.
    ++i;
  }
  return kept;
}

std::expected<std::vector<EmbeddedSegment>, std::string> segment_and_embed(SpeechSegmenter& segmenter, SpeakerEncoder& encoder,
                                                                         std::span<const float> window, std::uint64_t first,
                                                                         const SpeakerTuning& tuning) {
  auto turns = segmenter.segment(window, first);
  if (!turns) return std::unexpected(turns.error().text());
  const auto tidy = tidy_turns(std::move(*turns), tuning.min_segment_ms * 16, kBridgeGapSamples);
  std::vector<EmbeddedSegment> out;
  for (const auto& t : tidy) {
    if (t.overlap || t.start < first || t.end < first || t.end <= t.start || t.end - first > window.size()) continue;
    // A turn shorter than one analysis window is heard with the audio around it.
    std::size_t from = t.start - first, length = t.end - t.start;
    if (length < kMinEmbedSamples && window.size() >= kMinEmbedSamples) {
      from = std::min(from - std::min(from, (kMinEmbedSamples - length) / 2), window.size() - kMinEmbedSamples);
      length = kMinEmbedSamples;
    }
    auto e = encoder.embed(window.subspan(from, length));
    if (!e) return std::unexpected(e.error().text());
    out.push_back(EmbeddedSegment{t.start, t.end, t.single, t.speaker, false, std::move(*e)});
  }
  return out;
}

}  // namespace velto_core::speaker
