#pragma once
// A meeting track's fan-out: takes the track's blocks from its source and hands each, in
// order, to every consumer (spool, boundary watch, speaker worker), the level meter, the echo
// reference and, last and in order, the recognition feed. It never waits on a consumer's
// thread: a full channel costs that consumer the block, and the spool's tap writes the block
// to the kernel on the fan's own thread. It reopens its source at most once, honours the
// session's pause and stop and its feed's end, and ends with one report.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "velto_base/thread/channel.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/meeting/clock.hpp"
#include "velto_core/meeting/store/speaker_rows.hpp"
#include "velto_core/meeting/track_block.hpp"
#include "velto_core/meeting/tracks/block_sink.hpp"
#include "velto_core/trace/meeting_trace.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::meeting::tracks {

using trace::MeetingTrack;
namespace vthread = velto_base::thread;

// A speech pause found by the track's boundary watch, at an absolute sample index.
struct PauseMark {
  std::uint64_t sample = 0;
  bool operator==(const PauseMark&) const = default;
};

// What the recognition feed receives, in track order.
struct TrackFeedEvent {
  enum class Kind : std::uint8_t { Audio, PauseMark, Paused, Dropped };
  Kind kind = Kind::Audio;
  TrackBlock block;   // Audio
  PauseMark mark;     // PauseMark
  SampleRange range;  // Paused, Dropped
  static TrackFeedEvent audio(TrackBlock b) { return {.kind = Kind::Audio, .block = std::move(b)}; }
  static TrackFeedEvent pause_mark(PauseMark m) { return {.kind = Kind::PauseMark, .mark = m}; }
  static TrackFeedEvent paused(SampleRange r) { return {.kind = Kind::Paused, .range = r}; }
  static TrackFeedEvent dropped(SampleRange r) { return {.kind = Kind::Dropped, .range = r}; }
};

// Live figures of a fan; only ever raised, read by the session.
struct TrackFanStats {
  std::atomic<std::uint64_t> first_system_ms{0};
  std::atomic<std::uint64_t> system_heard_ms{0};
  std::atomic<std::uint64_t> mic_loud_ms{0};
  std::atomic<std::uint64_t> high_water{0};
  std::atomic<std::uint64_t> last_feed_ms{0};
  std::atomic<std::uint64_t> asr_dropped{0};
  std::atomic<std::uint64_t> asr_marks_dropped{0};
};

// The session's pause, written only by the session and read by the fans. (Its stop reaches a
// fan as the session's stop token; the end of its recognition as the feed's own.)
struct SessionFlags {
  std::atomic<bool> paused{false};
  std::atomic<std::uint64_t> paused_total_ms{0};
};

// What a fan tells the session on the notice channel.
struct FanNotice {
  enum class Kind : std::uint8_t { Gaps, ConsumerLost };
  Kind kind = Kind::Gaps;
  MeetingTrack track = MeetingTrack::Microphone;
  std::vector<store::GapEvent> gaps;  // Gaps
  std::string consumer;               // ConsumerLost
  std::uint64_t loss_ms = 0;          // ConsumerLost: session time less paused time
};

struct CaptureGap {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool synthesized = false;
};

// The end report of one source run.
struct TrackCaptureReport {
  std::vector<CaptureGap> gaps;
  std::optional<std::string> failure;
  std::uint64_t samples = 0;
  std::optional<std::uint64_t> thread_cpu_ms;
  std::uint64_t processed_samples = 0;
  double high_pass_ms = 0;
  double resample_ms = 0;
  double gtcrn_ms = 0;
};

// A running source of the track's blocks.
class TrackSourceHandle {
 public:
  virtual ~TrackSourceHandle() = default;
  virtual void request_stop() = 0;
  // Waits up to `deadline` for the source's end report.
  [[nodiscard]] virtual std::expected<TrackCaptureReport, std::string> stop(std::chrono::nanoseconds deadline) = 0;
};

// Opens the track anew, its first block numbered `first_sample`; `on_end` runs once when the
// capture ends.
class TrackOpener {
 public:
  virtual ~TrackOpener() = default;
  [[nodiscard]] virtual std::expected<std::unique_ptr<TrackSourceHandle>, std::string> open(MeetingTrack track, std::uint64_t first_sample,
                                                                                            vthread::Sender<TrackBlock> blocks,
                                                                                            std::function<void()> on_end) = 0;
};

// The microphone's echo stage as the fan drives it.
class FanEchoStage {
 public:
  virtual ~FanEchoStage() = default;
  virtual void push_microphone(TrackBlock block, std::vector<TrackBlock>& out) = 0;
  virtual void pull_reference() = 0;
  virtual void drain(std::vector<TrackBlock>& out) = 0;
  virtual void set_pass_through() = 0;
  virtual void anchor(std::uint64_t epoch_ms, std::vector<TrackBlock>& out) = 0;
  // Whether the block starting at `start` was handed on echo-cancelled.
  virtual bool processed(std::uint64_t start) const = 0;
  // The stage's statistics for the fan's report; `start_cpu_ns` is the fan thread's CPU time
  // at its start (none when that reading failed).
  virtual std::optional<trace::EchoStageTrace> report(std::optional<std::uint64_t> start_cpu_ns) const {
    (void)start_cpu_ns;
    return std::nullopt;
  }
};

// The system track's side of the echo reference: offered every delivered block.
class FanReferenceTap {
 public:
  virtual ~FanReferenceTap() = default;
  virtual void offer(const TrackBlock& block) = 0;
  virtual void set_epoch(std::uint64_t epoch_ms) = 0;
  // The track is lost: no more reference will come.
  virtual void finish() = 0;
};

// A consumer on a thread of its own behind a channel, or one that takes the block on the fan's
// thread (the spool's tap).
struct FanConsumer {
  std::optional<vthread::Sender<TrackBlock>> sender;
  bool notify_lost = false;  // tell the session once when the consumer is found gone
  std::string name;          // "spool", "boundary", "speaker"
  std::uint64_t dropped = 0;
  bool release_at_stop = false;
  std::unique_ptr<BlockSink> sink;
};

struct TapDrop {
  std::string name;
  std::uint64_t dropped = 0;
  bool operator==(const TapDrop&) const = default;
};

struct CaptureCosts {
  std::optional<std::uint64_t> thread_cpu_ms;
  std::uint64_t audio_ms = 0;
  std::uint64_t high_pass_us = 0;
  std::uint64_t resample_us = 0;
  std::uint64_t gtcrn_us = 0;
};

struct FanOutReport {
  std::optional<trace::EchoStageTrace> echo;  // microphone only
  std::optional<CaptureCosts> capture;
  MeetingTrack track = MeetingTrack::Microphone;
  std::vector<TapDrop> tap_drops;
  std::uint64_t asr_dropped = 0;
  std::uint64_t asr_marks_dropped = 0;
  bool track_lost = false;
};

struct FanSettings {
  std::chrono::milliseconds poll_interval{25};
  std::chrono::milliseconds reopen_backoff{2000};
  std::chrono::milliseconds finish_deadline{5000};
};

// Everything a fan owns; the session fills it and moves it into the fan's thread.
struct TrackFanState {
  MeetingTrack track = MeetingTrack::Microphone;
  FanSettings settings;
  vthread::Receiver<TrackBlock> source;
  std::unique_ptr<TrackSourceHandle> source_handle;
  vthread::Receiver<std::monostate> stop_requests;
  std::shared_ptr<TrackOpener> opener;
  std::shared_ptr<std::atomic<bool>> failed;
  std::unique_ptr<FanEchoStage> echo;                // microphone only
  std::unique_ptr<FanReferenceTap> reference;        // system only
  std::function<void(std::span<const float>)> level;  // microphone only; at most one reading per 40 ms
  std::vector<FanConsumer> consumers;
  std::optional<vthread::Receiver<PauseMark>> pause_marks;
  std::optional<vthread::Sender<TrackFeedEvent>> feed;
  std::optional<vthread::Sender<FanNotice>> notices;
  // The session's stop: the track ends at its source's end, the feed handed all it is owed.
  std::stop_token stop;
  // The track's recognition feed was stopped (the watchdog gave up on it, or the stop did):
  // nothing more is offered to it.
  std::stop_token recognition;
  std::shared_ptr<SessionFlags> flags;
  std::shared_ptr<const MeetingClock> clock;
  std::uint64_t session_start_ms = 0;
  std::shared_ptr<TrackFanStats> stats;
  std::optional<vthread::Sender<FanOutReport>> report;
  // Whether the cut-off warning lists what the feed never received.
  bool warn_undelivered = true;
};

inline constexpr std::size_t kSourceChannelBlocks = 4096;

// The fan thread's body.
void run_track_fan(TrackFanState state);
// Starts the body on "velto-meeting-track-mic" or "velto-meeting-track-system".
[[nodiscard]] std::expected<velto_base::thread::Thread, std::string> spawn_track_fan(TrackFanState state);

// "audio 0..160 paused 160..480 dropped 480..640": what a cut-off feed never received.
std::string describe_undelivered(const std::deque<TrackFeedEvent>& queue);

}  // namespace velto_core::meeting::tracks
