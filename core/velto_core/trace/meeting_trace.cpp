/*
 * Defines the JSON form of a meeting trace and the records nested in it, with small helpers that
 * coarsen or clamp values. Each plain record has a constexpr table tying member names to fields,
 * and a macro line further down binds that table to its type for reading and writing. Interrupt
 * reasons and outcomes are tagged values with hand-written codecs, which find a name in a list and
 * use its index to choose the kind. Those name lists must therefore stay in step with the enum and
 * the variant they stand for.
 */
#include "velto_core/trace/meeting_trace.hpp"

#include <array>
#include <limits>
#include <tuple>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/value_reader.hpp"

namespace velto_core::trace {

// Integer division drops the part of a minute, so 119999 gives 60000 and 59999 gives 0. The result
// is never above the input and cannot overflow.
std::uint64_t minute_bucket_ms(std::uint64_t ms) { return ms / 60000 * 60000; }

// 8 stands for eight or more. The clamp comes before the narrowing cast; without it 256 speakers
// would wrap to 0.
std::uint8_t capped_speaker_count(std::size_t speakers) {
  return static_cast<std::uint8_t>(speakers > 8 ? 8 : speakers);
}

// The comparison is made in 64 bits, before narrowing: 4294967296 becomes 4294967295 rather than
// wrapping to 0.
std::uint32_t saturating_count(std::uint64_t count) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(count > kMax ? kMax : count);
}

std::expected<std::string, std::string> serialize_meeting_trace(const MeetingTrace& trace) {
  return json::to_text(trace, json::Style::Compact);
}

// A JSON null is an error here. A caller for whom null means no trace has to read a
// std::optional<MeetingTrace> instead.
json::Result<MeetingTrace> deserialize_meeting_trace(std::string_view text) {
  return json::from_text<MeetingTrace>(text);
}

}  // namespace velto_core::trace

namespace json = velto_core::json;
namespace reading = velto_core::trace::reading;
using namespace velto_core::trace;

namespace {

// `req` members must be present in both forms. An `opt` member may be missing from an object, and
// `pos_req` around it still demands its place in an array, so the array form of this record needs
// all nine elements.
constexpr auto kPhaseResources = std::tuple{
    json::req("phase", &PhaseResources::phase),
    json::req("wall_ms", &PhaseResources::wall_ms),
    json::pos_req(json::opt("cpu_ms", &PhaseResources::cpu_ms)),
    json::pos_req(json::opt("rss_peak_mb", &PhaseResources::rss_peak_mb)),
    json::pos_req(json::opt("rss_start_mb", &PhaseResources::rss_start_mb)),
    json::pos_req(json::opt("rss_startup_peak_mb", &PhaseResources::rss_startup_peak_mb)),
    json::pos_req(json::opt("sidecar_cpu_ms", &PhaseResources::sidecar_cpu_ms)),
    json::pos_req(json::opt("sidecar_rss_peak_mb", &PhaseResources::sidecar_rss_peak_mb)),
    json::pos_req(json::opt("webview_cpu_ms", &PhaseResources::webview_cpu_ms)),
};

constexpr auto kPostStopPassTiming = std::tuple{
    json::req("pass", &PostStopPassTiming::pass),
    json::req("wall_ms", &PostStopPassTiming::wall_ms),
};

constexpr auto kResourceMark = std::tuple{
    json::req("mark", &ResourceMark::mark),
    json::req("at_ms", &ResourceMark::at_ms),
    json::req("rss_mb", &ResourceMark::rss_mb),
};

// The first five members are required and the rest may be left off, so an array may hold 5 to 17
// elements. The order here is the order of the array: a new member belongs at the end, since one
// put in the middle would shift the meaning of every later element.
constexpr auto kTrackAsrStats = std::tuple{
    json::req("track", &TrackAsrStats::track),
    json::req("audio_ms", &TrackAsrStats::audio_ms),
    json::req("decode_wall_ms", &TrackAsrStats::decode_wall_ms),
    json::req("backlog_peak_samples", &TrackAsrStats::backlog_peak_samples),
    json::req("resets", &TrackAsrStats::resets),
    json::opt("partials", &TrackAsrStats::partials),
    json::opt("gated_ms", &TrackAsrStats::gated_ms),
    json::opt("gated_stretches", &TrackAsrStats::gated_stretches),
    json::opt("gate_resets", &TrackAsrStats::gate_resets),
    json::opt("first_partial_ms_sum", &TrackAsrStats::first_partial_ms_sum),
    json::opt("first_partial_count", &TrackAsrStats::first_partial_count),
    json::opt("first_partial_ms_max", &TrackAsrStats::first_partial_ms_max),
    json::opt("lock_wait_ms", &TrackAsrStats::lock_wait_ms),
    json::opt("latency_ms_sum", &TrackAsrStats::latency_ms_sum),
    json::opt("latency_count", &TrackAsrStats::latency_count),
    json::opt("latency_ms_p90", &TrackAsrStats::latency_ms_p90),
    json::opt("latency_ms_max", &TrackAsrStats::latency_ms_max),
};

constexpr auto kSpeakerLaneCounts = std::tuple{
    json::req("spans", &SpeakerLaneCounts::spans),
    json::req("dropped", &SpeakerLaneCounts::dropped),
};

// Only `thread_cpu_ms` may be left off, so an array has five or six elements.
constexpr auto kCaptureStageCost = std::tuple{
    json::req("track", &CaptureStageCost::track),
    json::req("audio_ms", &CaptureStageCost::audio_ms),
    json::req("high_pass_us", &CaptureStageCost::high_pass_us),
    json::req("resample_us", &CaptureStageCost::resample_us),
    json::req("gtcrn_us", &CaptureStageCost::gtcrn_us),
    json::opt("thread_cpu_ms", &CaptureStageCost::thread_cpu_ms),
};

constexpr auto kEchoLag = std::tuple{
    json::req("p50_ms", &EchoLag::p50_ms),
    json::req("min_ms", &EchoLag::min_ms),
    json::req("max_ms", &EchoLag::max_ms),
    json::req("estimates", &EchoLag::estimates),
};

// An array needs the first fourteen elements, because the optional ones among them are wrapped in
// `pos_req`. Only the last three may be left off, and they then keep their defaults of the record.
constexpr auto kEchoStageTrace = std::tuple{
    json::pos_req(json::opt("bypass", &EchoStageTrace::bypass)),
    json::req("processed_ms", &EchoStageTrace::processed_ms),
    json::req("compute_ms", &EchoStageTrace::compute_ms),
    json::pos_req(json::opt("thread_cpu_ms", &EchoStageTrace::thread_cpu_ms)),
    json::req("blocks", &EchoStageTrace::blocks),
    json::pos_req(json::opt("block_p95_us", &EchoStageTrace::block_p95_us)),
    json::pos_req(json::opt("lag", &EchoStageTrace::lag)),
    json::req("index_jumps", &EchoStageTrace::index_jumps),
    json::req("resets", &EchoStageTrace::resets),
    json::req("reference_underruns", &EchoStageTrace::reference_underruns),
    json::req("reference_drops", &EchoStageTrace::reference_drops),
    json::req("unpaired_blocks", &EchoStageTrace::unpaired_blocks),
    json::req("model_failed_blocks", &EchoStageTrace::model_failed_blocks),
    json::pos_req(json::opt("echo_removed_db", &EchoStageTrace::echo_removed_db)),
    json::opt("dry_ms", &EchoStageTrace::dry_ms),
    json::opt("reference_stale_ms", &EchoStageTrace::reference_stale_ms),
    json::opt("max_skew_ms", &EchoStageTrace::max_skew_ms),
};

constexpr auto kAsrEngineFallback = std::tuple{
    json::req("cause", &AsrEngineFallback::cause),
    json::req("detail", &AsrEngineFallback::detail),
};

// `fallback` may be absent or null in an object, and both read as no fallback.
constexpr auto kAsrEngineReport = std::tuple{
    json::req("mode", &AsrEngineReport::mode),
    json::opt_omit("fallback", &AsrEngineReport::fallback),
    json::req("calls_b1", &AsrEngineReport::calls_b1),
    json::req("calls_b2", &AsrEngineReport::calls_b2),
    json::req("encode_ms_b1", &AsrEngineReport::encode_ms_b1),
    json::req("encode_ms_b2", &AsrEngineReport::encode_ms_b2),
    json::req("pair_waits", &AsrEngineReport::pair_waits),
    json::req("pair_wait_hits", &AsrEngineReport::pair_wait_hits),
    json::req("pair_wait_ms", &AsrEngineReport::pair_wait_ms),
};

// In the positional form `speaker_count_settled`, `started_from` and every member from
// `resources` on may be left off the end; the others must stand there, null or not.
constexpr auto kMeetingTrace = std::tuple{
    json::req("event", &MeetingTrace::event),
    json::req("duration_bucket_ms", &MeetingTrace::duration_bucket_ms),
    json::req("paused_bucket_ms", &MeetingTrace::paused_bucket_ms),
    json::req("track_count", &MeetingTrace::track_count),
    json::req("speaker_count", &MeetingTrace::speaker_count),
    json::opt("speaker_count_settled", &MeetingTrace::speaker_count_settled),
    json::opt("started_from", &MeetingTrace::started_from),
    json::req("outcomes", &MeetingTrace::outcomes),
    json::pos_req(json::opt("engine_id", &MeetingTrace::engine_id)),
    json::req("gaps", &MeetingTrace::gaps),
    json::req("stream_rebuilds", &MeetingTrace::stream_rebuilds),
    json::pos_req(json::opt("machine", &MeetingTrace::machine)),
    json::opt("resources", &MeetingTrace::resources),
    json::opt("asr", &MeetingTrace::asr),
    json::opt("tracks", &MeetingTrace::tracks),
    json::opt("speaker_lane", &MeetingTrace::speaker_lane),
    json::opt("tap_drops", &MeetingTrace::tap_drops),
    json::opt("asr_tap_drops", &MeetingTrace::asr_tap_drops),
    json::opt("feed_cut_off", &MeetingTrace::feed_cut_off),
    json::opt("post_stop_passes", &MeetingTrace::post_stop_passes),
    json::opt("rss_settled_mb", &MeetingTrace::rss_settled_mb),
    json::opt("resource_marks", &MeetingTrace::resource_marks),
    json::opt("capture_stages", &MeetingTrace::capture_stages),
    json::opt("echo", &MeetingTrace::echo),
    json::opt("asr_engine", &MeetingTrace::asr_engine),
    json::opt("input_rank", &MeetingTrace::input_rank),
    json::opt<reading::Nullable<reading::InputTransportValue, InputTransport>>("input_transport",
                                                                             &MeetingTrace::input_transport),
};

// ---- externally tagged values: {"kind": {fields}} ----

struct AsrStalledFields {
  // InterruptReason keeps its kind and track side by side, so this struct exists only to give the
  // body of `asr_stalled` a record shape that the shared record reader and writer can handle. The
  // default is never what a reading returns, as the table requires `track`.
  MeetingTrack track = MeetingTrack::Microphone;
};
constexpr auto kAsrStalled = std::tuple{json::req("track", &AsrStalledFields::track)};

// The order must be that of InterruptReason::Kind: reading casts an index in this list to a Kind,
// and writing indexes the list by the Kind. Swapped names would compile and silently mislabel
// reasons, and a Kind without a name here would index past the end.
constexpr std::string_view kInterruptNames[] = {"app_crash",      "permission_revoked", "asr_stalled",
                                                "storage_failed", "asr_unavailable",    "system_sleep"};

constexpr auto kCompleted = std::tuple{json::req("reason", &MeetingOutcome::Completed::reason)};
// This `reason` is itself a tagged value read by the InterruptReason codec, so it may be a bare
// name or an object, as in {"interrupted":{"reason":{"asr_stalled":{"track":"system"}}}}.
constexpr auto kInterrupted = std::tuple{json::req("reason", &MeetingOutcome::Interrupted::reason)};
constexpr auto kTrackLost = std::tuple{json::req("track", &MeetingOutcome::TrackLost::track),
                                       json::req("at_ms", &MeetingOutcome::TrackLost::at_ms)};
constexpr auto kSystemAudioSilent = std::tuple{json::req("since_ms", &MeetingOutcome::SystemAudioSilent::since_ms)};
constexpr auto kAsrBehind = std::tuple{json::req("track", &MeetingOutcome::AsrBehind::track),
                                       json::req("reset_count", &MeetingOutcome::AsrBehind::reset_count),
                                       json::req("lost_samples", &MeetingOutcome::AsrBehind::lost_samples)};
constexpr auto kSpoolFailed = std::tuple{json::req("at_ms", &MeetingOutcome::SpoolFailed::at_ms)};
constexpr auto kSpeakerUnavailable = std::tuple{json::req("reason", &MeetingOutcome::SpeakerUnavailable::reason)};

// Names, expected texts, field tables and the alternatives of MeetingOutcome::value are four
// parallel lists joined by index. A new outcome needs an entry at the same place in all four, and
// since these names are plain text, the compiler cannot notice two that are swapped.
constexpr std::string_view kOutcomeNames[] = {"completed",  "interrupted",  "track_lost",         "system_audio_silent",
                                              "asr_behind", "spool_failed", "speaker_unavailable"};
// Used only in error texts: a null body for `completed` is reported as "expected struct variant
// MeetingOutcome::Completed".
constexpr std::string_view kOutcomeExpecting[] = {
    "struct variant MeetingOutcome::Completed",  "struct variant MeetingOutcome::Interrupted",
    "struct variant MeetingOutcome::TrackLost",  "struct variant MeetingOutcome::SystemAudioSilent",
    "struct variant MeetingOutcome::AsrBehind",  "struct variant MeetingOutcome::SpoolFailed",
    "struct variant MeetingOutcome::SpeakerUnavailable"};
// A tuple rather than an array, because each table has a type of its own. Its elements can be
// reached only with an index known at compile time, which is why the codec below unrolls over all
// indexes.
constexpr auto kOutcomeFields = std::tuple{kCompleted,  kInterrupted, kTrackLost,         kSystemAudioSilent,
                                           kAsrBehind, kSpoolFailed, kSpeakerUnavailable};

}  // namespace

// These lines come after the tables they name. The quoted text is what errors say was expected, as
// in "invalid length 11, expected struct MeetingTrace with 27 elements".
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::PhaseResources, "struct PhaseResources", kPhaseResources)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::PostStopPassTiming, "struct PostStopPassTiming", kPostStopPassTiming)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::ResourceMark, "struct ResourceMark", kResourceMark)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::TrackAsrStats, "struct TrackAsrStats", kTrackAsrStats)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::SpeakerLaneCounts, "struct SpeakerLaneCounts", kSpeakerLaneCounts)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::CaptureStageCost, "struct CaptureStageCost", kCaptureStageCost)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::EchoLag, "struct EchoLag", kEchoLag)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::EchoStageTrace, "struct EchoStageTrace", kEchoStageTrace)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::AsrEngineFallback, "struct AsrEngineFallback", kAsrEngineFallback)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::AsrEngineReport, "struct AsrEngineReport", kAsrEngineReport)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::MeetingTrace, "struct MeetingTrace", kMeetingTrace)

json::Result<InterruptReason> json::Codec<InterruptReason>::read(const json::Value& v) {
  // Splits the value into a name and an optional body: a bare string has no body, and an object
  // with one member gives its key and value.
  auto tagged = reading::read_tagged(v);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  auto index = reading::find_name(tagged->name, kInterruptNames, tagged->pos);
  if (!index) return std::unexpected(std::move(index.error()));
  // find_name only returns an index into kInterruptNames, so the cast is in range as long as that
  // list matches the enum.
  const auto kind = static_cast<InterruptReason::Kind>(*index);
  if (kind == InterruptReason::Kind::AsrStalled) {
    // This is the one reason with a body, so the bare string "asr_stalled" is refused here.
    auto content = reading::struct_variant_content(*tagged);
    if (!content) return std::unexpected(std::move(content.error()));
    // The body may be an object or an array, so {"track":"system"} and ["system"] give the same
    // reason.
    auto fields = json::read_record<AsrStalledFields>(**content, "struct variant InterruptReason::AsrStalled",
                                                      kAsrStalled, true);
    if (!fields) return std::unexpected(std::move(fields.error()));
    return InterruptReason::asr_stalled(fields->track);
  }
  // The other reasons carry nothing: {"system_sleep":null} reads like the bare "system_sleep",
  // while any other body is an error.
  if (tagged->content && !tagged->content->is_null()) {
    return std::unexpected(json::invalid_type(*tagged->content, "unit"));
  }
  return InterruptReason::of(kind);
}

void json::Codec<InterruptReason>::write(json::Writer& w, const InterruptReason& x) {
  const auto name = kInterruptNames[static_cast<std::size_t>(x.kind)];
  // Reasons without a body are written as a bare string, never as an object with null, although
  // reading accepts both.
  if (x.kind != InterruptReason::Kind::AsrStalled) {
    w.string(name);
    return;
  }
  // Gives {"asr_stalled":{"track":"system"}}; the body goes through the same table that reads it.
  w.begin_object();
  w.key(name);
  json::write_record(w, AsrStalledFields{x.track}, kAsrStalled);
  w.end_object();
}

json::Result<MeetingOutcome> json::Codec<MeetingOutcome>::read(const json::Value& v) {
  auto tagged = reading::read_tagged(v);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  auto index = reading::find_name(tagged->name, kOutcomeNames, tagged->pos);
  if (!index) return std::unexpected(std::move(index.error()));
  // Every outcome has a body, so a bare "completed" already fails here, before any field is looked
  // at.
  auto content = reading::struct_variant_content(*tagged);
  if (!content) return std::unexpected(std::move(content.error()));
  // A placeholder that is always replaced: the index came from kOutcomeNames and the fold below
  // covers each index of that list, so exactly one branch assigns the result.
  json::Result<MeetingOutcome> out = std::unexpected(json::Error{});
  // Turns the run-time index into a compile-time one. The fold tries I = 0, 1, 2 and so on; for
  // `track_lost`, index 2, the first two terms are false, the third reads a TrackLost and yields
  // true, and || then skips the rest.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(((I == *index) ? ([&] {
      using Kind = std::variant_alternative_t<I, decltype(MeetingOutcome::value)>;
      // The type, the expected text and the field table all come from the same I, so the body is
      // read as the alternative that the name stands for.
      auto kind = json::read_record<Kind>(**content, kOutcomeExpecting[I], std::get<I>(kOutcomeFields), true);
      if (kind) {
        out = MeetingOutcome{std::move(*kind)};
      } else {
        // A bad body still ends the search, as its branch yields true as well; the field error
        // becomes the result.
        out = std::unexpected(std::move(kind.error()));
      }
    }(), true) : false) || ...);
  }(std::make_index_sequence<std::size(kOutcomeNames)>{});
  return out;
}

void json::Codec<MeetingOutcome>::write(json::Writer& w, const MeetingOutcome& x) {
  w.begin_object();
  std::visit(
      [&](const auto& kind) {
        using Kind = std::remove_cvref_t<decltype(kind)>;
        // Here the type is known and its index is sought. The fold compares the held type with
        // each alternative and stops at the first match, which relies on no type occurring twice
        // in the variant.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
          (void)(([&] {
            // This must be `if constexpr`: the field table of another alternative does not fit
            // `kind`, so that branch may not be compiled for it.
            if constexpr (std::is_same_v<Kind, std::variant_alternative_t<I, decltype(MeetingOutcome::value)>>) {
              w.key(kOutcomeNames[I]);
              json::write_record(w, kind, std::get<I>(kOutcomeFields));
              return true;
            } else {
              return false;
            }
          }()) || ...);
        }(std::make_index_sequence<std::size(kOutcomeNames)>{});
      },
      x.value);
  // Closes the object around the single name and its body, so an outcome is always written as
  // {"name":{fields}}.
  w.end_object();
}
