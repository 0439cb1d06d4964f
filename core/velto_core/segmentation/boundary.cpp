/*
 * Collects samples in the detector's buffer and checks on a push whether a segment can be taken
 * off its front. The hard limit comes first; then, once enough new audio has arrived, the
 * voice-activity run is resumed and its frames are searched in turn for a second speech region, a
 * long closing silence, a late first speech and a pause in a long buffer. The first rule that fits
 * makes the cut. Frame times count from the start of the buffer, so a cut drops the run state
 * together with the samples.
 */
#include "velto_core/segmentation/boundary.hpp"

#include <algorithm>
#include <cmath>

namespace velto_core::segmentation {

// The times move by at_ms while the sample count is capped at the buffer's size, so the two agree
// only if at_ms lies within the buffered time, as it does in the calls from push.
SpeechSegment boundary_detector_cut(BoundaryDetector& d, std::uint64_t at_ms, bool forced) {
  const std::size_t n = std::min(static_cast<std::size_t>(at_ms * d.sample_rate / 1000), d.buffer.size());
  SpeechSegment s;
  s.samples.assign(d.buffer.begin(), d.buffer.begin() + static_cast<std::ptrdiff_t>(n));
  d.buffer.erase(d.buffer.begin(), d.buffer.begin() + static_cast<std::ptrdiff_t>(n));
  s.start_ms = d.offset_ms;
  s.end_ms = static_cast<std::uint32_t>(d.offset_ms + at_ms);
  s.forced = forced;
  d.offset_ms = static_cast<std::uint32_t>(d.offset_ms + at_ms);
  // With the old value kept, the next run would wait until the remainder had outgrown the length
  // it had before the cut.
  d.last_run_ms = 0;
  d.vad_run = {};
  return s;
}

std::expected<std::span<const VadFrame>, std::string> boundary_detector_frames(BoundaryDetector& d, VadEngine& vad) {
  const auto seen = static_cast<std::size_t>(std::min<std::uint64_t>(d.vad_run.samples, d.buffer.size()));
  return vad.resume(d.vad_run, std::span<const float>(d.buffer).subspan(seen), d.sample_rate);
}

namespace {
// The lowest-scoring pause midpoint of a long buffer, or none.
std::optional<std::uint64_t> best_pause(std::span<const VadFrame> frames, std::uint64_t b, const BoundaryConfig& c) {
  auto first_speech = std::find_if(frames.begin(), frames.end(), [](const VadFrame& f) { return f.is_speech; });
  if (first_speech == frames.end()) return std::nullopt;
  // Only the last 8 s count: with b = 21000 the window opens at 13000, so a pause from 12900 to
  // 13300 is taken as 300 ms with its midpoint at 13150.
  const std::uint64_t lo = b > 8000 ? b - 8000 : 0;
  std::optional<std::uint64_t> best;
  double best_score = 0;
  auto consider = [&](std::size_t from, std::size_t to) {  // frames [from, to) are a pause run
    const std::uint64_t start = std::max<std::uint64_t>(frames[from].start_ms, lo);
    const std::uint64_t end = std::min<std::uint64_t>(frames[to - 1].end_ms, b);
    if (end <= start || end - start < c.min_pause_ms) return;
    const std::uint64_t mid = (start + end) / 2;
    if (mid > c.long_buffer_ms) return;
    double weighted = 0;
    double width = 0;
    for (std::size_t i = from; i < to; ++i) {
      const std::uint64_t s = std::max<std::uint64_t>(frames[i].start_ms, start);
      const std::uint64_t e = std::min<std::uint64_t>(frames[i].end_ms, end);
      if (e <= s) continue;
      // A missing or non-finite probability counts as 1.0, so a frame without a usable score can't
      // make a pause look quiet.
      const double p = frames[i].probability && std::isfinite(*frames[i].probability) ? *frames[i].probability : 1.0;
      weighted += p * static_cast<double>(e - s);
      width += static_cast<double>(e - s);
    }
    const double score = width > 0 ? weighted / width : 1.0;
    // On equal scores the later midpoint wins.
    if (!best || score <= best_score) {
      best = mid;
      best_score = score;
    }
  };
  std::optional<std::size_t> run_start;
  for (std::size_t i = static_cast<std::size_t>(first_speech - frames.begin()); i < frames.size(); ++i) {
    if (!frames[i].is_speech) {
      if (!run_start) run_start = i;
    } else if (run_start) {
      consider(*run_start, i);
      run_start.reset();
    }
  }
  if (run_start) consider(*run_start, frames.size());
  return best;
}
}  // namespace

std::expected<std::optional<SpeechSegment>, std::string> boundary_detector_push(BoundaryDetector& d, VadEngine& vad,
                                                                                std::span<const float> samples) {
  const BoundaryConfig& c = d.config;
  d.buffer.insert(d.buffer.end(), samples.begin(), samples.end());
  const std::uint64_t b = d.buffered_ms();
  if (b >= c.max_segment_ms) return boundary_detector_cut(d, c.max_segment_ms, true);
  if (b - std::min(b, d.last_run_ms) < c.run_interval_ms) return std::nullopt;
  d.last_run_ms = b;
  auto frames = boundary_detector_frames(d, vad);
  if (!frames) return std::unexpected(std::move(frames.error()));

  const RegionParams params{c.pad_ms, c.pad_ms, 300, c.end_silence_ms > 0 ? c.end_silence_ms - 1 : 0, false};
  const auto regions = vad_speech_regions(*frames, b, params, vad.name());
  if (regions.status == trace::VadDecision::Trimmed && regions.regions.size() >= 2) {
    const std::uint64_t at = std::min<std::uint64_t>(regions.regions.front().second, b);
    if (at > 0) return boundary_detector_cut(d, at, false);
  }
  std::optional<std::uint64_t> last_end;
  for (const auto& f : *frames) {
    if (f.is_speech) last_end = std::max<std::uint64_t>(last_end.value_or(0), f.end_ms);
  }
  // With the dictation's values and speech ending at 992, a run at 1800 sees 808 ms of silence and
  // waits; one at 2100 sees 1108 and cuts at 1192.
  if (last_end && b >= *last_end && b - *last_end >= c.end_silence_ms) {
    return boundary_detector_cut(d, std::min<std::uint64_t>(*last_end + c.pad_ms, b), false);
  }
  if (b >= c.long_buffer_ms) {
    auto first = std::find_if(frames->begin(), frames->end(), [](const VadFrame& f) { return f.is_speech; });
    const std::uint64_t s = first == frames->end() ? b : first->start_ms;
    // Sheds leading silence, keeping the pad: speech first heard at 12000 gives a cut at 11800.
    // Without speech s is b, so a silent buffer of 20100 is cut at 19900. The unsigned difference
    // needs max_segment_ms to be no less than long_buffer_ms.
    if (s >= std::uint64_t{c.max_segment_ms} - c.long_buffer_ms) {
      return boundary_detector_cut(d, s > c.pad_ms ? s - c.pad_ms : 0, false);
    }
    if (auto mid = best_pause(*frames, b, c)) return boundary_detector_cut(d, *mid, true);
  }
  return std::nullopt;
}

}  // namespace velto_core::segmentation
