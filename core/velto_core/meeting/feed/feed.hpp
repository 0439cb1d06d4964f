#pragma once
// A meeting track's recognition feed: a named thread that takes the track's audio and range
// notices from its fan, feeds 560 ms grains to the track's stream of the meeting's shared
// streaming model, turns the partial results into utterances, breaks the stream rather than
// fall far behind live audio, and ends with a report.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "velto_asr/engine.hpp"
#include "velto_asr/vad/vad.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/meeting/feed/messages.hpp"
#include "velto_core/meeting/store/batch.hpp"
#include "velto_core/meeting/timeline/timeline.hpp"
#include "velto_core/meeting/tracks/fan.hpp"
#include "velto_core/meeting/tracks/trace_file.hpp"
#include "velto_core/normalize/normalize_io.hpp"
#include "velto_core/trace/meeting_trace.hpp"

namespace velto_core::meeting::asr_feed {

using tracks::TrackFeedEvent;

inline constexpr std::size_t kGrain = 8960;

// The meeting's loaded streaming model; each track opens its own stream on it.
class SharedStreamingModel {
 public:
  virtual ~SharedStreamingModel() = default;
  virtual std::string_view model_id() const = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> open_stream() const = 0;
};

// The speech gate's detector.
class SpeechDetector {
 public:
  virtual ~SpeechDetector() = default;
  virtual std::string_view name() const = 0;
  [[nodiscard]] virtual std::expected<std::vector<velto_asr::vad::VadFrame>, std::string> run(std::span<const float> samples,
                                                                                             std::uint32_t sample_rate) = 0;
};

// Builds one detector or says why it could not.
using SpeechDetectorBuilder = std::function<std::expected<std::unique_ptr<SpeechDetector>, std::string>()>;

class VadSource {
 public:
  virtual ~VadSource() = default;
  virtual SpeechDetectorBuilder builder() const = 0;
};

// A voice-activity engine as the gate's detector.
std::unique_ptr<SpeechDetector> speech_detector_from(std::unique_ptr<velto_asr::vad::VadEngine> engine);

struct AsrFeedSettings {
  std::shared_ptr<const VadSource> vad_source;
  std::uint64_t backlog_limit_samples = 320'000;
  std::uint64_t seam_lookback_ms = 15'000;
  std::uint64_t silence_timeout_ms = 2'000;
  std::uint64_t gate_hangover_ms = 3'000;
  std::uint64_t gate_context_ms = 160;
  std::uint64_t gate_reset_ms = 0;
};

// What the session hands a track's feed.
struct AsrFeedStart {
  velto_base::thread::Receiver<TrackFeedEvent> messages;
  velto_base::thread::Sender<FeedMessage> out;
  std::string meeting_id;
  // Shared by both tracks' feeds of a meeting.
  store::SeqCounter seq;
  normalize::NormalizeOptions normalize;
  std::shared_ptr<const SharedStreamingModel> model;
  AsrFeedSettings settings;
  std::shared_ptr<tracks::LocalTraceFile> trace;  // "asr-trace.jsonl"
  MeetingTrack track = MeetingTrack::Microphone;
  // Times the engine's work and the grains' latency; the real clock when absent.
  std::shared_ptr<const velto_base::clock::Clock> clock;
  // Raised when the session gives up on the feed: it ends before it takes more audio.
  std::stop_token stop;
};

struct FeedOutcome {
  enum class Kind : std::uint8_t { Finished, OpenFailed, StreamFailed, Panicked };
  Kind kind = Kind::Finished;
  std::string text;
  friend bool operator==(const FeedOutcome&, const FeedOutcome&) = default;
};

struct AsrFeedReport {
  FeedOutcome outcome;
  std::vector<timeline::ClockAnchor> anchors;
  std::vector<UtteranceId> utterance_keys;
  std::vector<GapEvent> gaps;
  std::vector<SeamRecord> seams;
  std::optional<std::string> gate_error;
  std::optional<std::string> finalize_note;
  std::uint64_t fed_samples = 0;
  std::uint64_t engine_ms = 0;
  std::uint64_t backlog_peak_samples = 0;
  std::uint64_t skipped_samples = 0;
  std::uint64_t partials = 0;
  std::uint64_t first_partial_sum_ms = 0;
  std::uint64_t first_partial_max_ms = 0;
  std::uint64_t lock_wait_ms = 0;
  std::uint64_t latency_sum_ms = 0;
  std::uint64_t latency_p90_ms = 0;
  std::uint64_t latency_max_ms = 0;
  std::uint64_t gated_samples = 0;
  std::uint64_t first_sample = 0;
  std::uint64_t final_position = 0;
  std::uint32_t expected_epoch = 0;
  std::uint32_t stream_breaks = 0;
  std::uint32_t first_partial_count = 0;
  std::uint32_t latency_count = 0;
  std::uint32_t gated_stretches = 0;
  std::uint32_t gate_resets = 0;
  MeetingTrack track = MeetingTrack::Microphone;
};

// The meeting trace's figures of one track.
trace::TrackAsrStats track_asr_stats(const AsrFeedReport& report);

// The thread body: always returns a report.
AsrFeedReport run_asr_feed(AsrFeedStart start);

}  // namespace velto_core::meeting::asr_feed
