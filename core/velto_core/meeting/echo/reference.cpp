/*
 * Passes reference blocks over a bounded channel without waiting, and keeps received samples in a
 * ring addressed by absolute index. ReferenceSender::offer copies a block into the channel; on the
 * receiving side reference_ring_insert lays it into the ring, after which missed_reference_settle
 * checks it against the ranges noted by missed_reference_record. Both ring reads give zeros where
 * a sample is absent, and the resampling read is built on the whole-sample one. Nothing here locks
 * a ring or a list, so calls on the same one must not overlap.
 */
#include "velto_core/meeting/echo/reference.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace velto_core::meeting::echo {

// Values above INT64_MAX clamp to it, so a huge index stays large instead of turning negative.
std::int64_t to_i64(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                   : static_cast<std::int64_t>(v);
}

// Numbers of opposite sign cannot overflow when added, so the sign of b alone tells which end was
// passed.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

void ReferenceSender::offer(const TrackBlock& block) {
  if (!tx_ || link_->stage_finished.load()) return;
  ReferenceBlock b{block.samples, block.start, block.at_ms, epoch_, block.synthesized};
  switch (tx_.try_send(std::move(b))) {
    case velto_base::thread::TrySend::Sent:
      break;
    case velto_base::thread::TrySend::Full:
      // A full channel loses this block. The stage later sees a jump in index, which the ring
      // insert covers with zeros if it is shorter than the ring.
      link_->drops.fetch_add(1);
      break;
    case velto_base::thread::TrySend::Closed:
      // Remembering the closed channel lets later offers return before they copy any samples.
      link_->stage_finished.store(true);
      break;
  }
}

void ReferenceSender::finish() {
  // The flag goes up before the release, so a stage that finds the channel closed by this call
  // also finds the flag set.
  link_->reference_finished.store(true);
  tx_.release();
}

namespace {

// Slot (head + k) % limit holds absolute index start + k. Moving head and start by the same n
// keeps that true and leaves end() unchanged.
void ring_drop_front(ReferenceRing& r, std::uint64_t n) {
  n = std::min(n, r.held);
  r.head = static_cast<std::size_t>((r.head + n) % r.limit);
  r.held -= n;
  r.start += n;
}

void ring_push(ReferenceRing& r, std::span<const float> s) {
  // Only the newest `limit` samples can stay.
  if (s.size() > r.limit) {
    const auto skip = s.size() - r.limit;
    ring_drop_front(r, r.held);
    // Emptying the ring has moved start to the old end; adding the skipped count keeps the indices
    // true. With a limit of 10, pushing 13 samples at index 0 leaves start at 3 and samples 3 to
    // 12 held.
    r.start += skip;
    s = s.subspan(skip);
  }
  const auto excess = (r.held + s.size() > r.limit) ? r.held + s.size() - r.limit : 0;
  ring_drop_front(r, excess);
  std::size_t slot = static_cast<std::size_t>((r.head + r.held) % r.limit);
  for (const float x : s) {
    r.samples[slot] = x;
    if (++slot == r.limit) slot = 0;
  }
  r.held += s.size();
}

void ring_push_zeros(ReferenceRing& r, std::uint64_t n) {
  static constexpr std::array<float, 1024> kZeros{};
  while (n > 0) {
    const auto k = std::min<std::uint64_t>(n, kZeros.size());
    ring_push(r, std::span<const float>(kZeros.data(), static_cast<std::size_t>(k)));
    n -= k;
  }
}

}  // namespace

void reference_ring_insert(ReferenceRing& ring, std::uint64_t index, std::span<const float> samples) {
  if (!ring.started) {
    ring.started = true;
    ring.start = index;
  }
  const auto end = ring.end();
  // Samples already held win over repeated ones. With the ring ending at 1010, ten samples at 1005
  // lose their first five and the rest land at 1010.
  if (index < end) {
    const auto covered = end - index;
    if (covered >= samples.size()) return;
    samples = samples.subspan(static_cast<std::size_t>(covered));
    index = end;
  }
  const auto gap = index - end;
  // Taken before the zeros go in, because they can push out old samples too, and that has to raise
  // evicted_below.
  auto before = ring.start;
  if (gap < ring.limit) {
    ring_push_zeros(ring, gap);
  } else {
    // A gap as long as the ring would leave only zeros in it, so the ring restarts at index, and
    // everything before the old end counts as evicted.
    if (ring.held > 0) ring.evicted_below = std::max(ring.evicted_below, to_i64(end));
    ring.head = 0;
    ring.held = 0;
    ring.start = index;
    before = index;
  }
  ring_push(ring, samples);
  if (ring.start != before) ring.evicted_below = std::max(ring.evicted_below, to_i64(ring.start));
}

void reference_ring_read(const ReferenceRing& ring, std::int64_t index, std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  if (!ring.started || out.empty()) return;
  // Clipping to the held range leaves lo at or above hi when the request misses it, so the zeros
  // stay.
  const auto lo = std::max(to_i64(ring.start), index);
  const auto hi = std::min(to_i64(ring.end()), sat_add(index, static_cast<std::int64_t>(out.size())));
  for (auto i = lo; i < hi; ++i) {
    const auto offset = static_cast<std::uint64_t>(i) - ring.start;
    out[static_cast<std::size_t>(i - index)] = ring.samples[static_cast<std::size_t>((ring.head + offset) % ring.limit)];
  }
}

std::uint64_t missed_reference_record(MissedReferenceList& list, std::int64_t start, std::int64_t end) {
  std::uint64_t result = 0;
  if (list.size() >= kMissedLimit) {
    result = list.front().arrived_later ? 1 : 0;
    list.pop_front();
  }
  const MissedRange entry{start, end, false};
  // The list stays sorted by start, which the search and the popping in missed_reference_settle
  // rely on. An equal start goes behind the one already there.
  if (list.empty() || list.back().start <= start) {
    list.push_back(entry);
  } else {
    const auto at = std::upper_bound(list.begin(), list.end(), start, [](std::int64_t s, const MissedRange& m) { return s < m.start; });
    list.insert(at, entry);
  }
  return result;
}

std::uint64_t missed_reference_settle(MissedReferenceList& list, std::int64_t start, std::int64_t end, bool synthesized,
                                      std::uint64_t history_end) {
  if (!synthesized) {
    // Finds the first range that ends after start, which needs the ends in order too, as they are
    // for ranges of one length. Any overlap is enough: a block [300, 320) marks [256, 384).
    auto it = std::upper_bound(list.begin(), list.end(), start, [](std::int64_t s, const MissedRange& m) { return s < m.end; });
    for (; it != list.end() && it->start < end; ++it) {
      if (it->end > start) it->arrived_later = true;
    }
  }
  std::uint64_t settled = 0;
  const auto limit = to_i64(history_end);
  // Once the history has passed a range, an insert can no longer fill it, since covered samples
  // are dropped. Its mark is therefore final.
  while (!list.empty() && list.front().end <= limit) {
    settled += list.front().arrived_later ? 1 : 0;
    list.pop_front();
  }
  return settled;
}

namespace {

constexpr std::size_t kPhases = 512;  // a 512th of a sample: under -50 dB of error at 4 kHz
constexpr std::size_t kTaps = 2 * kResampleReach;

// Taps [phase][k] for the sample at k - (reach - 1) from the one below the position, a sinc
// under a Blackman window, each phase summing to one.
const std::vector<float>& resample_taps() {
  static const std::vector<float> taps = [] {
    std::vector<float> t(kPhases * kTaps);
    const double pi = std::acos(-1.0), half = static_cast<double>(kResampleReach);
    for (std::size_t p = 0; p < kPhases; ++p) {
      const double frac = static_cast<double>(p) / kPhases;
      double sum = 0.0;
      for (std::size_t k = 0; k < kTaps; ++k) {
        const double x = static_cast<double>(k) - (half - 1.0) - frac;
        const double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
        const double w = (x + half) / (2.0 * half);  // 0..1 over the window
        const double blackman = 0.42 - 0.5 * std::cos(2.0 * pi * w) + 0.08 * std::cos(4.0 * pi * w);
        t[p * kTaps + k] = static_cast<float>(sinc * blackman);
        sum += sinc * blackman;
      }
      // Dividing by the sum keeps a constant signal at its level whichever phase is used.
      for (std::size_t k = 0; k < kTaps; ++k) t[p * kTaps + k] = static_cast<float>(t[p * kTaps + k] / sum);
    }
    return t;
  }();
  return taps;
}

}  // namespace

void reference_ring_read_at(const ReferenceRing& ring, double position, double rate, std::span<float> out) {
  if (out.empty()) return;
  const auto& taps = resample_taps();
  const auto first = static_cast<std::int64_t>(std::floor(position)) - (kResampleReach - 1);
  // One more: the last position may round up to the next sample.
  const auto last = static_cast<std::int64_t>(std::floor(position + rate * static_cast<double>(out.size() - 1))) + kResampleReach + 1;
  // Kept between calls so that its memory is reused on each thread.
  thread_local std::vector<float> span;
  span.resize(static_cast<std::size_t>(last - first + 1));
  reference_ring_read(ring, first, span);
  for (std::size_t n = 0; n < out.size(); ++n) {
    const double at = position + rate * static_cast<double>(n);
    auto below = static_cast<std::int64_t>(std::floor(at));
    // Position 1000.37 gives below 1000 and phase 189 (0.37 * 512 = 189.44), so the taps cover
    // samples 985 to 1016. A fraction of 0.9995 rounds to 512, which is phase 0 of the next
    // sample.
    auto phase = static_cast<std::size_t>(std::lround((at - static_cast<double>(below)) * kPhases));
    if (phase == kPhases) phase = 0, below += 1;
    const float* x = span.data() + (below - (kResampleReach - 1) - first);
    const float* h = taps.data() + phase * kTaps;
    float y = 0.0f;
    for (std::size_t k = 0; k < kTaps; ++k) y += h[k] * x[k];
    out[n] = y;
  }
}

}  // namespace velto_core::meeting::echo
