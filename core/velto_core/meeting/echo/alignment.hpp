#pragma once
// Alignment of the far-end reference to the microphone: a coarse offset between the two
// tracks' sample indexes from their host times, and on top of it a lag estimated by a
// whitened cross-correlation (its confidence the normalised one's) and smoothed by a tracker. The reference sample fed for
// microphone index x is x + offset - lag.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace velto_core::meeting::echo {

inline constexpr std::size_t kAlignWindow = 32000;
inline constexpr std::size_t kEstimateMic = 16000;
inline constexpr std::size_t kEstimateRef = 32000;
inline constexpr std::uint64_t kEstimateEvery = 8000;
inline constexpr std::int64_t kReferenceLeadSamples = 1280;

// The most recent microphone samples, for the estimator.
struct AlignmentWindow {
  std::vector<float> samples = std::vector<float>(kAlignWindow, 0.0f);  // circular
  std::size_t head = 0;
  std::uint64_t length = 0;
  std::uint64_t start = 0;
  std::uint64_t next_estimate = kEstimateMic;
};

void alignment_window_restart(AlignmentWindow& w, std::uint64_t index);
// Restarts first when the block does not continue the window.
void alignment_window_intake(AlignmentWindow& w, std::uint64_t index, std::span<const float> samples);
// Copies the samples with indexes [from, from + out.size()); the range must lie in the window.
void alignment_window_copy(const AlignmentWindow& w, std::uint64_t from, std::span<float> out);

struct LagEstimate {
  std::int64_t lag = 0;
  float confidence = 0.0f;
};

class LagEstimator {
 public:
  LagEstimator(const LagEstimator&) = delete;
  LagEstimator& operator=(const LagEstimator&) = delete;
  ~LagEstimator();
  struct Impl;

 private:
  LagEstimator();
  std::unique_ptr<Impl> impl_;
  friend std::unique_ptr<LagEstimator> lag_estimator_new();
  friend std::optional<LagEstimate> lag_estimate(LagEstimator&, std::span<const float>, std::span<const float>);
};

[[nodiscard]] std::unique_ptr<LagEstimator> lag_estimator_new();
// 16000 microphone samples against 32000 reference samples starting 12800 earlier; the
// relative lag runs from -3200 to 12800 samples.
[[nodiscard]] std::optional<LagEstimate> lag_estimate(LagEstimator& est, std::span<const float> mic, std::span<const float> ref);

struct LagTracker {
  std::deque<std::int64_t> kept;
  std::int64_t applied = 0;
  std::uint64_t jumps = 0;
  std::vector<std::int32_t> history;  // milliseconds
  bool locked = false;
  bool confident = false;
  bool check_soon = false;  // the next estimate comes after half the usual wait
};

// The first confident estimate locks: waiting for a second that agrees costs the filter half a
// second of the far end, and a wrong first lag is left as a moved echo is (below).
// `removed_db`: what the canceller last removed at the applied lag. A locked tracker keeps a
// lag under which the canceller works (the filter reaches past a small error, and in reverberant
// rooms the correlation's peak wanders off the direct path, while each move costs the filter
// seconds of learning again): it slews only below kSlewBelowRemovedDb, and jumps only below
// kJumpBelowRemovedDb (a moved echo still inside the filter's reach is partly removed at once)
// or to an echo that came earlier than the filter reaches (a filter reaches after the aligned
// echo, not before it, and what the meter shows of that echo taken is the suppressor's: a first
// lock on a reflection 13 ms late kept an echo's direct path out of the filter for a whole
// meeting), and then two agreeing estimates
// are enough: the median would wait half a second longer while the echo goes unremoved. With no
// measurement yet every move is allowed.
inline constexpr double kSlewBelowRemovedDb = 10.0;
inline constexpr double kJumpBelowRemovedDb = 25.0;
// The canceller reaches 12 ms before the aligned echo: an echo that comes earlier than 10 ms
// before it lies at or past the filter's first tap, and what the meter shows taken of it is the
// suppressor's, so the lag jumps to it whatever the canceller removes, once the median and the
// newest estimate both put it there.
inline constexpr std::int64_t kEarlierThanReach = 160;
void lag_tracker_update(LagTracker& t, std::optional<LagEstimate> estimate, std::optional<double> removed_db = std::nullopt);
[[nodiscard]] std::int64_t lag_tracker_median(const LagTracker& t);
// A new epoch on either side: forget the estimates, keep the applied lag and the history.
void lag_tracker_reset(LagTracker& t);

// The two clocks' skew, from the lag estimates of one path: when the loudspeaker's clock runs
// apart from the microphone's, the echo's delay moves steadily, by 1.6 samples a second at 100
// ppm. A filter follows that only by learning again, and loses most of the echo above a
// kilohertz to it, so the stage resamples the reference by the skew instead.
struct SkewFit {
  std::deque<std::pair<std::int64_t, std::int64_t>> points;  // microphone index, estimated lag
};
inline constexpr std::size_t kSkewPoints = 64;        // half a minute of estimates
inline constexpr std::size_t kSkewLeastPoints = 6;
inline constexpr std::int64_t kSkewLeastSpan = 3 * 16000;  // samples the points must span
inline constexpr double kSkewOutlier = 8.0;           // samples off the line: a wandering peak
inline constexpr double kSkewLeast = 30e-6;           // under this the clocks are taken as one
inline constexpr double kSkewSignificance = 3.0;      // standard errors the slope must reach
inline constexpr double kSkewMost = 1e-3;
void skew_fit_add(SkewFit& f, std::int64_t at, std::int64_t lag);
// Lag samples per microphone sample, 0 where the clocks agree; nothing until the estimates span
// enough time and lie on a line.
[[nodiscard]] std::optional<double> skew_fit_estimate(const SkewFit& f);

}  // namespace velto_core::meeting::echo
