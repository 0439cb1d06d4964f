#pragma once
// The feed's own state and its steps; only the feed's thread touches it. Apart from the
// public header so tests can drive single steps.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/meeting/feed/feed.hpp"
#include "velto_core/meeting/timeline/clock_anchors.hpp"

namespace velto_core::meeting::asr_feed {

enum class CloseReason : std::uint8_t { Pause, SessionPause, SilenceTimeout, StreamBreak, Gate, Stop };
std::string_view close_reason_text(CloseReason reason);

struct OpenUtterance {
  std::optional<std::uint64_t> first_partial;
  std::string meeting_id;
  std::uint64_t seq = 0;
  std::string raw_text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t last_text = 0;
  std::uint32_t epoch = 0;
};

struct PendingSeam {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t at_ms = 0;
  std::uint64_t lookback_start = 0;
  std::uint32_t epoch = 0;
};

struct FeedOrigin {
  std::uint64_t sample = 0;
  std::uint64_t at_ms = 0;
};

struct AsrFeed {
  AsrFeed(AsrFeedStart start, std::unique_ptr<velto_asr::StreamingAsrEngine> stream);

  // Inputs.
  velto_base::thread::Receiver<TrackFeedEvent> messages;
  velto_base::thread::Sender<FeedMessage> out;
  std::string meeting_id;
  normalize::NormalizeOptions normalize;
  AsrFeedSettings settings;
  std::shared_ptr<tracks::LocalTraceFile> trace;
  MeetingTrack track = MeetingTrack::Microphone;
  std::shared_ptr<const velto_base::clock::Clock> clock;
  std::stop_token stop;

  // Positions in absolute track samples.
  std::uint64_t position = 0;
  std::uint64_t stream_origin = 0;
  std::uint64_t speech_until = 0;
  std::optional<FeedOrigin> origin;
  std::optional<std::uint64_t> last_pause_mark;
  std::vector<float> pending;
  // Host time of the track's samples, kept only where the clock leaves its line.
  timeline::ClockAnchors anchors;
  std::string held_text;

  std::optional<OpenUtterance> open;
  std::optional<PendingSeam> seam;
  store::UtteranceBatch timeline;

  std::vector<GapEvent> gaps;
  std::vector<SeamRecord> seams;
  std::vector<std::uint32_t> latencies;

  std::unique_ptr<velto_asr::StreamingAsrEngine> stream;
  std::uint32_t expected_epoch = 1;
  // Samples the stream took, since its reset, before its grains were last realigned (a short
  // piece fed ahead of a pause); utterance starts count whole grains from there.
  std::uint64_t grain_base = 0;

  // Speech gate.
  std::unique_ptr<SpeechDetector> gate;
  std::vector<float> gate_context;
  std::vector<float> gate_scratch;
  bool gated = false;
  std::uint64_t gated_start = 0;
  std::optional<std::string> gate_error;
  std::optional<std::string> finalize_note;

  // Counters.
  std::uint64_t fed_samples = 0;
  std::uint64_t skipped_samples = 0;
  std::uint64_t gated_samples = 0;
  std::uint64_t engine_ms = 0;
  std::uint64_t lock_wait_ms = 0;
  std::uint64_t paired_grains = 0;
  std::uint64_t backlog_peak = 0;
  std::uint64_t partials = 0;
  std::uint64_t ticks = 0;
  std::uint32_t skipped_ticks = 0;
  std::uint32_t stream_breaks = 0;
  std::uint32_t gated_stretches = 0;
  std::uint32_t gate_resets = 0;
  std::uint64_t first_partial_sum = 0;
  std::uint32_t first_partial_count = 0;
  std::uint64_t first_partial_max = 0;
  bool warned_no_receiver = false;

  std::string_view label() const { return track == MeetingTrack::Microphone ? "mic" : "system"; }
  std::uint64_t next_expected() const { return position + pending.size(); }
};

// The loop over ticks until the fan's channel ends or the stream fails.
FeedOutcome run_asr_feed_loop(AsrFeed& feed);

// Steps of the loop (feed.cpp).
void record_feed_origin(AsrFeed& feed, std::uint64_t sample);
void break_asr_stream(AsrFeed& feed, std::uint64_t target, bool lookback_allowed, std::uint64_t lookback_floor);
// Fails with the engine's text when the stream fails on what was pending before the pause.
[[nodiscard]] std::expected<void, std::string> apply_session_pause(AsrFeed& feed, std::uint64_t from, std::uint64_t to);

// Output side (utterances.cpp).
bool take_stream_partial(AsrFeed& feed, const velto_asr::StreamPartial& partial);
void open_utterance(AsrFeed& feed, std::uint64_t start, std::uint64_t end, std::uint32_t epoch);
void send_partial_snapshot(AsrFeed& feed);
void close_open_utterance(AsrFeed& feed, std::uint64_t end, CloseReason reason);
void flush_pending_seam(AsrFeed& feed, std::uint64_t position);
void record_gap(AsrFeed& feed, GapEvent gap);
void send_feed_message(AsrFeed& feed, FeedMessageKind kind, std::variant<Utterance, GapEvent, SeamRecord> payload);

// Speech gate (gate.cpp).
void build_speech_gate(AsrFeed& feed);
// Whether the grain at the front of pending is to be fed; a skipped grain is taken out here.
bool gate_admits_grain(AsrFeed& feed);

// Report and trace lines (report.cpp).
void write_asr_tick_line(AsrFeed& feed, std::uint64_t batch_samples, std::uint64_t backlog_samples, std::uint64_t engine_ms,
                         std::uint64_t lock_wait_ms, std::uint64_t paired_grains, std::uint64_t at_ms);
void write_origin_line(AsrFeed& feed, std::uint64_t sample, std::uint64_t at_ms);
void write_close_line(AsrFeed& feed, const Utterance& row, std::uint64_t end_sample, CloseReason reason,
                      std::optional<std::uint64_t> first_partial);
AsrFeedReport asr_feed_final_report(AsrFeed& feed, FeedOutcome outcome);
AsrFeedReport open_failed_report(MeetingTrack track, std::string text);

// p90 by nearest rank; 0 for none.
std::uint64_t latency_p90(std::vector<std::uint32_t> values);

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
inline std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
inline std::uint32_t sat_inc(std::uint32_t a) { return a == UINT32_MAX ? a : a + 1; }

}  // namespace velto_core::meeting::asr_feed
