/*
 * Keeps utterances in order, finds those in a span, and turns sample positions into host
 * milliseconds. Insert and slice first narrow the batch to one track, then search that stretch by
 * start, so both depend on the order that insertion keeps. The time mapping is separate and needs
 * its anchors ascending by sample.
 */
#include "velto_core/meeting/timeline/timeline.hpp"

#include <algorithm>

namespace velto_core::meeting::timeline {

namespace {

// [first, last) of the track's utterances in timeline order.
std::pair<std::size_t, std::size_t> track_stretch(const std::vector<Utterance>& us, MeetingTrack track) {
  // Both searches need the batch grouped by ascending track; a track without utterances gives lo
  // == hi at the place where its first one belongs.
  const auto lo = std::partition_point(us.begin(), us.end(), [&](const Utterance& u) { return u.track < track; });
  const auto hi = std::partition_point(lo, us.end(), [&](const Utterance& u) { return u.track <= track; });
  return {static_cast<std::size_t>(lo - us.begin()), static_cast<std::size_t>(hi - us.begin())};
}

}  // namespace

void timeline_insert_utterance(UtteranceBatch& batch, Utterance utterance) {
  auto& us = batch.utterances;
  const auto [lo, hi] = track_stretch(us, utterance.track);
  const auto first = us.begin() + static_cast<std::ptrdiff_t>(lo);
  const auto at = std::partition_point(first, us.begin() + static_cast<std::ptrdiff_t>(hi),
                                       [&](const Utterance& u) { return u.samples.start <= utterance.samples.start; });
  us.insert(at, std::move(utterance));
}

std::vector<std::size_t> timeline_track_slice(const UtteranceBatch& batch, MeetingTrack track, std::uint64_t start,
                                              std::uint64_t end) {
  const auto& us = batch.utterances;
  const auto [lo, hi] = track_stretch(us, track);
  const auto first = us.begin() + static_cast<std::ptrdiff_t>(lo);
  // Only utterances that start before the span's end can overlap it.
  const auto stop = std::partition_point(first, us.begin() + static_cast<std::ptrdiff_t>(hi),
                                         [&](const Utterance& u) { return u.samples.start < end; });
  std::vector<std::size_t> out;
  for (auto it = first; it != stop; ++it) {
    // Ends are not ordered, so every candidate's end is tested here.
    if (it->samples.start < end && it->samples.end > start) out.push_back(static_cast<std::size_t>(it - us.begin()));
  }
  return out;
}

std::optional<std::uint64_t> timeline_sample_to_ms(std::span<const ClockAnchor> anchors, std::uint64_t sample) {
  if (anchors.empty()) return std::nullopt;
  const ClockAnchor& first = anchors.front();
  if (sample <= first.sample) {
    const std::uint64_t back = (first.sample - sample) / 16;
    return first.host_ms > back ? first.host_ms - back : 0;
  }
  const ClockAnchor& last = anchors.back();
  if (sample >= last.sample) return last.host_ms + (sample - last.sample) / 16;
  // The returns above leave a sample strictly between the end anchors, so upper is neither begin
  // nor end, and hi.sample > sample >= lo.sample keeps the divisor above 0. Where anchors share a
  // sample, lo is the last of them.
  const auto upper = std::upper_bound(anchors.begin(), anchors.end(), sample,
                                      [](std::uint64_t s, const ClockAnchor& a) { return s < a.sample; });
  const ClockAnchor& hi = *upper;
  const ClockAnchor& lo = *(upper - 1);
  // Where the host time steps back, the unsigned difference below would wrap, so the older time is
  // held until the next anchor.
  if (hi.host_ms < lo.host_ms) return lo.host_ms;
  // In 128 bits: a long meeting's product of samples and milliseconds overflows 64.
  __extension__ using u128 = unsigned __int128;
  const u128 num = static_cast<u128>(sample - lo.sample) * (hi.host_ms - lo.host_ms);
  return lo.host_ms + static_cast<std::uint64_t>(num / (hi.sample - lo.sample));
}

}  // namespace velto_core::meeting::timeline
