#pragma once
// The record one saved meeting leaves about itself, and its stage records. It carries counts,
// durations, identifiers, value names and error texts, never transcript text or names of
// people. Written compact into the meeting store's traces value and the trace sink.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto_base/json/value.hpp"
#include "velto_core/trace/machine_info.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::config {
// The settings' transport of an input device (shared_values.hpp).
enum class InputTransport : std::uint8_t;
}  // namespace velto_core::config

namespace velto_core::trace {

using config::InputTransport;

// What one phase of a meeting cost this process (and the local model server, and the web view).
struct PhaseResources {
  MeetingPhase phase = MeetingPhase::Recording;
  std::uint64_t wall_ms = 0;
  std::optional<std::uint64_t> cpu_ms;
  std::optional<std::uint64_t> rss_peak_mb;
  std::optional<std::uint64_t> rss_start_mb;
  std::optional<std::uint64_t> rss_startup_peak_mb;  // within the phase's first 20 seconds
  std::optional<std::uint64_t> sidecar_cpu_ms;
  std::optional<std::uint64_t> sidecar_rss_peak_mb;
  std::optional<std::uint64_t> webview_cpu_ms;
  friend bool operator==(const PhaseResources&, const PhaseResources&) = default;
};

struct PostStopPassTiming {
  std::string pass;  // "repairs", "refine", "compress", "finalize", "voices"
  std::uint64_t wall_ms = 0;
  friend bool operator==(const PostStopPassTiming&, const PostStopPassTiming&) = default;
};

struct ResourceMark {
  std::string mark;  // "engine_loaded", "speaker_ready"
  std::uint64_t at_ms = 0;
  std::uint64_t rss_mb = 0;
  friend bool operator==(const ResourceMark&, const ResourceMark&) = default;
};

struct TrackAsrStats {
  MeetingTrack track = MeetingTrack::Microphone;
  std::uint64_t audio_ms = 0;
  std::uint64_t decode_wall_ms = 0;
  std::uint64_t backlog_peak_samples = 0;
  std::uint32_t resets = 0;
  std::uint64_t partials = 0;
  std::uint64_t gated_ms = 0;
  std::uint32_t gated_stretches = 0;
  std::uint32_t gate_resets = 0;
  std::uint64_t first_partial_ms_sum = 0;
  std::uint32_t first_partial_count = 0;
  std::uint64_t first_partial_ms_max = 0;
  std::uint64_t lock_wait_ms = 0;
  std::uint64_t latency_ms_sum = 0;
  std::uint32_t latency_count = 0;
  std::uint64_t latency_ms_p90 = 0;
  std::uint64_t latency_ms_max = 0;
  friend bool operator==(const TrackAsrStats&, const TrackAsrStats&) = default;
};

struct SpeakerLaneCounts {
  std::uint64_t spans = 0;
  std::uint64_t dropped = 0;  // non-zero: the lane fell behind its consumer
  friend bool operator==(const SpeakerLaneCounts&, const SpeakerLaneCounts&) = default;
};

struct CaptureStageCost {
  MeetingTrack track = MeetingTrack::Microphone;
  std::uint64_t audio_ms = 0;
  std::uint64_t high_pass_us = 0;
  std::uint64_t resample_us = 0;
  std::uint64_t gtcrn_us = 0;
  std::optional<std::uint64_t> thread_cpu_ms;
  friend bool operator==(const CaptureStageCost&, const CaptureStageCost&) = default;
};

struct EchoLag {
  std::int32_t p50_ms = 0;
  std::int32_t min_ms = 0;
  std::int32_t max_ms = 0;
  std::uint64_t estimates = 0;
  friend bool operator==(const EchoLag&, const EchoLag&) = default;
};

struct EchoStageTrace {
  std::optional<EchoBypass> bypass;
  std::uint64_t processed_ms = 0;
  std::uint64_t compute_ms = 0;
  std::optional<std::uint64_t> thread_cpu_ms;
  std::uint64_t blocks = 0;
  std::optional<std::uint32_t> block_p95_us;
  std::optional<EchoLag> lag;
  std::uint64_t index_jumps = 0;
  std::uint64_t resets = 0;
  std::uint64_t reference_underruns = 0;
  std::uint64_t reference_drops = 0;
  std::uint64_t unpaired_blocks = 0;
  std::uint64_t model_failed_blocks = 0;
  std::optional<float> echo_removed_db;  // written as null when not finite
  std::uint64_t dry_ms = 0;
  std::uint64_t reference_stale_ms = 0;
  std::uint64_t max_skew_ms = 0;
  friend bool operator==(const EchoStageTrace&, const EchoStageTrace&) = default;
};

// Why a meeting was interrupted; only a stalled recognition names its track.
struct InterruptReason {
  enum class Kind : std::uint8_t { AppCrash, PermissionRevoked, AsrStalled, StorageFailed, AsrUnavailable, SystemSleep };
  Kind kind = Kind::AppCrash;
  MeetingTrack track = MeetingTrack::Microphone;  // AsrStalled only

  static InterruptReason of(Kind kind) { return {kind, MeetingTrack::Microphone}; }
  static InterruptReason asr_stalled(MeetingTrack track) { return {Kind::AsrStalled, track}; }
  friend bool operator==(const InterruptReason& a, const InterruptReason& b) {
    return a.kind == b.kind && (a.kind != Kind::AsrStalled || a.track == b.track);
  }
};

// A boundary a meeting crossed, or the way it ended.
struct MeetingOutcome {
  struct Completed {
    CompletionReason reason = CompletionReason::Stopped;
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  struct Interrupted {
    InterruptReason reason;
    friend bool operator==(const Interrupted&, const Interrupted&) = default;
  };
  struct TrackLost {
    MeetingTrack track = MeetingTrack::Microphone;
    std::uint64_t at_ms = 0;
    friend bool operator==(const TrackLost&, const TrackLost&) = default;
  };
  struct SystemAudioSilent {
    std::uint64_t since_ms = 0;
    friend bool operator==(const SystemAudioSilent&, const SystemAudioSilent&) = default;
  };
  struct AsrBehind {
    MeetingTrack track = MeetingTrack::Microphone;
    std::uint32_t reset_count = 0;
    std::uint64_t lost_samples = 0;
    friend bool operator==(const AsrBehind&, const AsrBehind&) = default;
  };
  struct SpoolFailed {
    std::uint64_t at_ms = 0;
    friend bool operator==(const SpoolFailed&, const SpoolFailed&) = default;
  };
  struct SpeakerUnavailable {
    std::string reason;
    friend bool operator==(const SpeakerUnavailable&, const SpeakerUnavailable&) = default;
  };

  std::variant<Completed, Interrupted, TrackLost, SystemAudioSilent, AsrBehind, SpoolFailed, SpeakerUnavailable> value;
  friend bool operator==(const MeetingOutcome&, const MeetingOutcome&) = default;
};

struct AsrEngineFallback {
  AsrFallbackCause cause = AsrFallbackCause::Load;
  std::string detail;
  friend bool operator==(const AsrEngineFallback&, const AsrEngineFallback&) = default;
};

// How the streaming engine shared by a meeting's tracks ran. The three time totals are in
// milliseconds.
struct AsrEngineReport {
  AsrEngineMode mode = AsrEngineMode::Batch1;
  std::optional<AsrEngineFallback> fallback;  // present exactly when mode is batch1_fallback
  std::uint64_t calls_b1 = 0;
  std::uint64_t calls_b2 = 0;
  std::uint64_t encode_ms_b1 = 0;
  std::uint64_t encode_ms_b2 = 0;
  std::uint64_t pair_waits = 0;
  std::uint64_t pair_wait_hits = 0;
  std::uint64_t pair_wait_ms = 0;
  friend bool operator==(const AsrEngineReport&, const AsrEngineReport&) = default;
};

struct MeetingTrace {
  std::string event = "meeting_complete";
  std::uint64_t duration_bucket_ms = 0;  // recorded time floored to whole minutes
  std::uint64_t paused_bucket_ms = 0;
  std::uint8_t track_count = 0;
  std::uint8_t speaker_count = 0;  // capped at 8
  bool speaker_count_settled = false;
  std::optional<MeetingStartSource> started_from;
  std::vector<MeetingOutcome> outcomes;
  std::optional<std::string> engine_id;
  std::uint32_t gaps = 0;             // saturating
  std::uint32_t stream_rebuilds = 0;  // saturating
  std::optional<MachineInfo> machine;
  std::vector<PhaseResources> resources;
  std::optional<ModelPlacement> asr;
  std::vector<TrackAsrStats> tracks;
  std::optional<SpeakerLaneCounts> speaker_lane;
  // Per track, microphone first.
  std::array<std::uint64_t, 2> tap_drops{};
  std::array<std::uint64_t, 2> asr_tap_drops{};
  std::array<bool, 2> feed_cut_off{};
  std::vector<PostStopPassTiming> post_stop_passes;
  std::optional<std::uint64_t> rss_settled_mb;
  std::vector<ResourceMark> resource_marks;
  std::vector<CaptureStageCost> capture_stages;
  std::optional<EchoStageTrace> echo;
  std::optional<AsrEngineReport> asr_engine;
  std::optional<std::uint8_t> input_rank;
  std::optional<InputTransport> input_transport;
  friend bool operator==(const MeetingTrace&, const MeetingTrace&) = default;
};

// The figures of the built record: durations floored to whole minutes, the speaker count
// capped at 8 and the two counts saturating at the largest 32-bit value.
std::uint64_t minute_bucket_ms(std::uint64_t ms);
std::uint8_t capped_speaker_count(std::size_t speakers);
std::uint32_t saturating_count(std::uint64_t count);

[[nodiscard]] std::expected<std::string, std::string> serialize_meeting_trace(const MeetingTrace& trace);
[[nodiscard]] velto_base::json::Result<MeetingTrace> deserialize_meeting_trace(std::string_view text);

}  // namespace velto_core::trace
