#pragma once
// Alignment of the far-end reference to the microphone: a coarse offset between the two
// tracks' sample indexes from their host times, and on top of it a lag estimated by
// normalised cross-correlation and smoothed by a tracker. The reference sample fed for
// microphone index x is x + offset - lag.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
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

// `removed_db`: what the canceller last removed at the applied lag. A locked tracker keeps a
// lag under which the canceller works (the filter reaches past a small error, and in reverberant
// rooms the correlation's peak wanders off the direct path, while each move costs the filter
// seconds of learning again): it slews only below kSlewBelowRemovedDb, and jumps only below
// kJumpBelowRemovedDb (a moved echo still inside the filter's reach is partly removed at once),
// and then two agreeing estimates are enough: the median would wait half a second longer while
// the echo goes unremoved. With no measurement yet every move is allowed.
inline constexpr double kSlewBelowRemovedDb = 10.0;
inline constexpr double kJumpBelowRemovedDb = 25.0;
void lag_tracker_update(LagTracker& t, std::optional<LagEstimate> estimate, std::optional<double> removed_db = std::nullopt);
[[nodiscard]] std::int64_t lag_tracker_median(const LagTracker& t);
// A new epoch on either side: forget the estimates, keep the applied lag and the history.
void lag_tracker_reset(LagTracker& t);

}  // namespace velto_core::meeting::echo
