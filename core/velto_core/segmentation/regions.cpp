/*
 * Converts the detector's per-frame verdicts into time ranges of speech and copies the samples
 * those ranges cover. raw_speech_regions joins adjacent speech frames, and vad_speech_regions then
 * filters and pads the result, either as one outer span or as several regions. Frames out of order
 * give a single range over the whole buffer, marked Degraded. An empty region list means that no
 * speech qualified, and the status tells why.
 */
#include "velto_core/segmentation/regions.hpp"

#include <algorithm>
#include <limits>

namespace velto_core::segmentation {

namespace {
constexpr char kNonMonotonic[] =
    "vad engine reported non-monotonic speech frames (out-of-order regions); degrading to untrimmed passthrough rather "
    "than risk silently corrupting/dropping a region";

std::uint32_t clamp32(std::uint64_t v) {
  // Saturates, since a plain cast would wrap a very long duration to a small one.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}
std::uint32_t sub0(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }
}  // namespace

std::optional<std::vector<Region>> raw_speech_regions(std::span<const VadFrame> frames) {
  std::vector<Region> out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Silent frames are checked for order too. Returning none here differs from an empty list,
    // which means ordered frames without speech.
    if (i > 0 && frames[i].start_ms < frames[i - 1].start_ms) return std::nullopt;
    const auto& f = frames[i];
    if (!f.is_speech) continue;
    // Touching frames join as well: 0-32 and 32-64 become 0-64.
    if (!out.empty() && out.back().second >= f.start_ms) {
      out.back().second = std::max(out.back().second, f.end_ms);
    } else {
      out.emplace_back(f.start_ms, f.end_ms);
    }
  }
  return out;
}

SpeechRegions untrimmed_passthrough_regions(std::string_view detector, std::uint64_t total_ms, std::string note) {
  SpeechRegions r;
  r.detector = std::string(detector);
  r.regions = {{0, clamp32(total_ms)}};
  r.note = std::move(note);
  r.total_ms = total_ms;
  r.kept_ms = total_ms;
  r.status = trace::VadDecision::Degraded;
  return r;
}

SpeechRegions vad_speech_regions(std::span<const VadFrame> frames, std::uint64_t total_ms, const RegionParams& p,
                                 std::string_view detector) {
  auto raw = raw_speech_regions(frames);
  if (!raw) return untrimmed_passthrough_regions(detector, total_ms, kNonMonotonic);
  const std::uint32_t t = clamp32(total_ms);
  SpeechRegions r;
  r.detector = std::string(detector);
  r.total_ms = total_ms;
  // Shared result for no usable speech: the regions stay empty and the whole duration counts as
  // trimmed.
  auto none = [&](trace::VadDecision status, std::uint64_t dropped) {
    r.status = status;
    r.dropped_count = dropped;
    r.kept_ms = 0;
    r.trimmed_ms = total_ms;
    return r;
  };
  if (p.edge_mode) {
    if (raw->empty()) return none(trace::VadDecision::Silence, 0);
    const std::uint32_t first = raw->front().first;
    const std::uint32_t last = raw->back().second;
    // Measured before padding and including pauses inside, so padding cannot lift a short burst
    // over the minimum.
    if (last - first < p.min_region_ms) return none(trace::VadDecision::Dropped, 1);
    // With 200 ms of padding, speech at 992-3008 becomes 792-3208. The ends stop at 0 and at the
    // buffer's length.
    const Region one{sub0(first, p.pad_before_ms), std::min(clamp32(std::uint64_t{last} + p.pad_after_ms), t)};
    r.regions = {one};
    r.status = trace::VadDecision::Trimmed;
    r.kept_ms = one.second > one.first ? one.second - one.first : 0;
    r.trimmed_ms = total_ms > r.kept_ms ? total_ms - r.kept_ms : 0;
    return r;
  }
  std::vector<Region> merged;
  for (const auto& reg : *raw) {
    // The sum is taken in 64 bits so that a late region plus the gap cannot wrap around.
    if (!merged.empty() && reg.first <= std::uint64_t{merged.back().second} + p.merge_gap_ms) {
      merged.back().second = std::max(merged.back().second, reg.second);
    } else {
      merged.push_back(reg);
    }
  }
  std::vector<Region> kept;
  for (const auto& reg : merged) {
    // Filtering follows merging, so bursts too short alone can pass together, with the gaps
    // between them counted in.
    if (reg.second - reg.first >= p.min_region_ms) kept.push_back(reg);
  }
  // Silence means no speech frame at all; Dropped means speech was found but every merged region
  // was too short.
  if (kept.empty()) return none(raw->empty() ? trace::VadDecision::Silence : trace::VadDecision::Dropped, merged.size());
  std::vector<Region> widened;
  for (const auto& reg : kept) {
    Region w{sub0(reg.first, p.pad_before_ms), std::min(clamp32(std::uint64_t{reg.second} + p.pad_after_ms), t)};
    // Padding can make neighbours overlap. Joining them keeps the shared samples from being
    // gathered twice: with 200 ms pads, 1000-2000 and 2300-3300 become 800-3500.
    if (!widened.empty() && w.first <= widened.back().second) {
      widened.back().second = std::max(widened.back().second, w.second);
    } else {
      widened.push_back(w);
    }
  }
  std::uint64_t kept_ms = 0;
  for (const auto& w : widened) kept_ms += w.second > w.first ? w.second - w.first : 0;
  r.regions = std::move(widened);
  r.status = trace::VadDecision::Trimmed;
  r.dropped_count = merged.size() - kept.size();
  r.kept_ms = kept_ms;
  r.trimmed_ms = total_ms > kept_ms ? total_ms - kept_ms : 0;
  return r;
}

// Puts the regions end to end, leaving out the gaps. A region that begins past the samples or is
// empty adds nothing.
std::vector<float> gather_region_samples(std::span<const float> samples, std::uint32_t rate,
                                         std::span<const Region> regions) {
  std::vector<float> out;
  for (const auto& [start, end] : regions) {
    // Multiplied in 64 bits: 300000 ms at 16000 samples a second is 4.8 billion, too large for 32.
    const std::size_t from = static_cast<std::size_t>(std::uint64_t{start} * rate / 1000);
    const std::size_t to = std::min(static_cast<std::size_t>(std::uint64_t{end} * rate / 1000), samples.size());
    if (from < to) out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(from),
                              samples.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return out;
}

}  // namespace velto_core::segmentation
