/*
 * Turns the record of one meeting, with its nested stage records, into compact JSON text and back.
 * Field tables bind each JSON key to a struct member, and the record macros build a codec from
 * each table, so reading and writing share one description. The two tagged types, the interrupt
 * reason and the meeting outcome, have codecs written by hand that pick a table by the tag's name.
 * Both text functions enter through the codec of the whole record, which reaches the others
 * through its members. Name lists, tables and type alternatives are matched by position, so their
 * orders must change together. Three small helpers shape figures for the record.
 */
#include "velto_core/trace/meeting_trace.hpp"

#include <array>
#include <limits>
#include <tuple>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/value_reader.hpp"

namespace velto_core::trace {

// Integer division drops the part below a minute before scaling back: 119999 / 60000 is 1, giving
// 60000, and 59999 gives 0. A whole minute comes back unchanged, and since the result never
// exceeds the input the multiplication can't overflow.
std::uint64_t minute_bucket_ms(std::uint64_t ms) { return ms / 60000 * 60000; }

// The limit is applied at full width, before narrowing. Casting first would wrap, so 256 speakers
// would be stored as 0 instead of 8.
std::uint8_t capped_speaker_count(std::size_t speakers) {
  return static_cast<std::uint8_t>(speakers > 8 ? 8 : speakers);
}

// Compares in 64 bits and narrows afterwards. 4294967296 becomes 4294967295, where a bare cast
// would give 0 and make a huge count look like none.
std::uint32_t saturating_count(std::uint64_t count) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(count > kMax ? kMax : count);
}

// Passes on what to_text returns, so a failure to write reaches the caller as error text in the
// expected, not as an exception or an empty string.
std::expected<std::string, std::string> serialize_meeting_trace(const MeetingTrace& trace) {
  return velto_base::json::to_text(trace, velto_base::json::Style::Compact);
}

// Goes through the codec of the whole record, so an error in a nested member, such as one bad
// outcome, fails the whole read and no partly filled trace is returned.
velto_base::json::Result<MeetingTrace> deserialize_meeting_trace(std::string_view text) {
  return velto_base::json::from_text<MeetingTrace>(text);
}

}  // namespace velto_core::trace

namespace json = velto_base::json;
namespace reading = velto_core::trace::reading;
using namespace velto_core::trace;

namespace {

// The order of the entries is also the element order of the array form. A req member must be
// present in both forms. One under pos_req and opt may be missing from an object, where it stays
// empty, but must hold its place in an array. So {"phase":"notes","wall_ms":1} reads with seven
// empty optionals, while the array form needs all nine elements.
constexpr auto kPhaseResources = velto_base::json::Fields{
    velto_base::json::req("phase", &PhaseResources::phase),
    velto_base::json::req("wall_ms", &PhaseResources::wall_ms),
    velto_base::json::pos_req(velto_base::json::opt("cpu_ms", &PhaseResources::cpu_ms)),
    velto_base::json::pos_req(velto_base::json::opt("rss_peak_mb", &PhaseResources::rss_peak_mb)),
    velto_base::json::pos_req(velto_base::json::opt("rss_start_mb", &PhaseResources::rss_start_mb)),
    velto_base::json::pos_req(velto_base::json::opt("rss_startup_peak_mb", &PhaseResources::rss_startup_peak_mb)),
    velto_base::json::pos_req(velto_base::json::opt("sidecar_cpu_ms", &PhaseResources::sidecar_cpu_ms)),
    velto_base::json::pos_req(velto_base::json::opt("sidecar_rss_peak_mb", &PhaseResources::sidecar_rss_peak_mb)),
    velto_base::json::pos_req(velto_base::json::opt("webview_cpu_ms", &PhaseResources::webview_cpu_ms)),
};

// The pass name is a plain string, not an enum, so a new pass needs no change here and an
// unfamiliar name still reads.
constexpr auto kPostStopPassTiming = velto_base::json::Fields{
    velto_base::json::req("pass", &PostStopPassTiming::pass),
    velto_base::json::req("wall_ms", &PostStopPassTiming::wall_ms),
};

// All three members are required, so the array form is exactly mark, time, memory, as in
// ["engine_loaded",10,900].
constexpr auto kResourceMark = velto_base::json::Fields{
    velto_base::json::req("mark", &ResourceMark::mark),
    velto_base::json::req("at_ms", &ResourceMark::at_ms),
    velto_base::json::req("rss_mb", &ResourceMark::rss_mb),
};

// The first five members are required; the other twelve keep their zero defaults when absent. As
// these are plain opt entries, an array may stop anywhere after resets, so its length runs from 5
// to 17. A new member belongs at the end as opt: inserted earlier, it would shift the meaning of
// each later element in stored arrays.
constexpr auto kTrackAsrStats = velto_base::json::Fields{
    velto_base::json::req("track", &TrackAsrStats::track),
    velto_base::json::req("audio_ms", &TrackAsrStats::audio_ms),
    velto_base::json::req("decode_wall_ms", &TrackAsrStats::decode_wall_ms),
    velto_base::json::req("backlog_peak_samples", &TrackAsrStats::backlog_peak_samples),
    velto_base::json::req("resets", &TrackAsrStats::resets),
    velto_base::json::opt("partials", &TrackAsrStats::partials),
    velto_base::json::opt("gated_ms", &TrackAsrStats::gated_ms),
    velto_base::json::opt("gated_stretches", &TrackAsrStats::gated_stretches),
    velto_base::json::opt("gate_resets", &TrackAsrStats::gate_resets),
    velto_base::json::opt("first_partial_ms_sum", &TrackAsrStats::first_partial_ms_sum),
    velto_base::json::opt("first_partial_count", &TrackAsrStats::first_partial_count),
    velto_base::json::opt("first_partial_ms_max", &TrackAsrStats::first_partial_ms_max),
    velto_base::json::opt("lock_wait_ms", &TrackAsrStats::lock_wait_ms),
    velto_base::json::opt("latency_ms_sum", &TrackAsrStats::latency_ms_sum),
    velto_base::json::opt("latency_count", &TrackAsrStats::latency_count),
    velto_base::json::opt("latency_ms_p90", &TrackAsrStats::latency_ms_p90),
    velto_base::json::opt("latency_ms_max", &TrackAsrStats::latency_ms_max),
};

// Neither count has a fallback. A meeting without lane figures leaves the whole object empty in
// the trace, which keeps "not measured" apart from zero spans and zero dropped.
constexpr auto kSpeakerLaneCounts = velto_base::json::Fields{
    velto_base::json::req("spans", &SpeakerLaneCounts::spans),
    velto_base::json::req("dropped", &SpeakerLaneCounts::dropped),
};

// The last member is a plain opt, so a five-element array is complete and leaves the thread time
// empty.
constexpr auto kCaptureStageCost = velto_base::json::Fields{
    velto_base::json::req("track", &CaptureStageCost::track),
    velto_base::json::req("audio_ms", &CaptureStageCost::audio_ms),
    velto_base::json::req("high_pass_us", &CaptureStageCost::high_pass_us),
    velto_base::json::req("resample_us", &CaptureStageCost::resample_us),
    velto_base::json::req("gtcrn_us", &CaptureStageCost::gtcrn_us),
    velto_base::json::opt("thread_cpu_ms", &CaptureStageCost::thread_cpu_ms),
};

// The three lag values are signed 32-bit, so negative lags can be held and 2147483648 is refused.
// All four members are required; a stage with no lag leaves out the whole object.
constexpr auto kEchoLag = velto_base::json::Fields{
    velto_base::json::req("p50_ms", &EchoLag::p50_ms),
    velto_base::json::req("min_ms", &EchoLag::min_ms),
    velto_base::json::req("max_ms", &EchoLag::max_ms),
    velto_base::json::req("estimates", &EchoLag::estimates),
};

// Optional members in the middle are marked pos_req because dropping one from an array would move
// all later values into the wrong member. Only the last three may be cut off, so an array holds 14
// to 17 elements. In an object, each optional may simply be missing.
constexpr auto kEchoStageTrace = velto_base::json::Fields{
    velto_base::json::pos_req(velto_base::json::opt("bypass", &EchoStageTrace::bypass)),
    velto_base::json::req("processed_ms", &EchoStageTrace::processed_ms),
    velto_base::json::req("compute_ms", &EchoStageTrace::compute_ms),
    velto_base::json::pos_req(velto_base::json::opt("thread_cpu_ms", &EchoStageTrace::thread_cpu_ms)),
    velto_base::json::req("blocks", &EchoStageTrace::blocks),
    velto_base::json::pos_req(velto_base::json::opt("block_p95_us", &EchoStageTrace::block_p95_us)),
    velto_base::json::pos_req(velto_base::json::opt("lag", &EchoStageTrace::lag)),
    velto_base::json::req("index_jumps", &EchoStageTrace::index_jumps),
    velto_base::json::req("resets", &EchoStageTrace::resets),
    velto_base::json::req("reference_underruns", &EchoStageTrace::reference_underruns),
    velto_base::json::req("reference_drops", &EchoStageTrace::reference_drops),
    velto_base::json::req("unpaired_blocks", &EchoStageTrace::unpaired_blocks),
    velto_base::json::req("model_failed_blocks", &EchoStageTrace::model_failed_blocks),
    velto_base::json::pos_req(velto_base::json::opt("echo_removed_db", &EchoStageTrace::echo_removed_db)),
    velto_base::json::opt("dry_ms", &EchoStageTrace::dry_ms),
    velto_base::json::opt("reference_stale_ms", &EchoStageTrace::reference_stale_ms),
    velto_base::json::opt("max_skew_ms", &EchoStageTrace::max_skew_ms),
};

// Both members are required, so a fallback that is present always names its cause and carries a
// detail text.
constexpr auto kAsrEngineFallback = velto_base::json::Fields{
    velto_base::json::req("cause", &AsrEngineFallback::cause),
    velto_base::json::req("detail", &AsrEngineFallback::detail),
};

// Nothing in this table ties the fallback to the mode: each is read by itself, and a null fallback
// reads as empty. Whoever fills the record keeps the pairing stated at the struct.
constexpr auto kAsrEngineReport = velto_base::json::Fields{
    velto_base::json::req("mode", &AsrEngineReport::mode),
    velto_base::json::opt_omit("fallback", &AsrEngineReport::fallback),
    velto_base::json::req("calls_b1", &AsrEngineReport::calls_b1),
    velto_base::json::req("calls_b2", &AsrEngineReport::calls_b2),
    velto_base::json::req("encode_ms_b1", &AsrEngineReport::encode_ms_b1),
    velto_base::json::req("encode_ms_b2", &AsrEngineReport::encode_ms_b2),
    velto_base::json::req("pair_waits", &AsrEngineReport::pair_waits),
    velto_base::json::req("pair_wait_hits", &AsrEngineReport::pair_wait_hits),
    velto_base::json::req("pair_wait_ms", &AsrEngineReport::pair_wait_ms),
};

// In the positional form `speaker_count_settled`, `started_from` and every member from
// `resources` on may be left off the end; the others must stand there, null or not.
constexpr auto kMeetingTrace = velto_base::json::Fields{
    velto_base::json::req("event", &MeetingTrace::event),
    velto_base::json::req("duration_bucket_ms", &MeetingTrace::duration_bucket_ms),
    velto_base::json::req("paused_bucket_ms", &MeetingTrace::paused_bucket_ms),
    velto_base::json::req("track_count", &MeetingTrace::track_count),
    velto_base::json::req("speaker_count", &MeetingTrace::speaker_count),
    velto_base::json::opt("speaker_count_settled", &MeetingTrace::speaker_count_settled),
    velto_base::json::opt("started_from", &MeetingTrace::started_from),
    velto_base::json::req("outcomes", &MeetingTrace::outcomes),
    velto_base::json::pos_req(velto_base::json::opt("engine_id", &MeetingTrace::engine_id)),
    velto_base::json::req("gaps", &MeetingTrace::gaps),
    velto_base::json::req("stream_rebuilds", &MeetingTrace::stream_rebuilds),
    velto_base::json::pos_req(velto_base::json::opt("machine", &MeetingTrace::machine)),
    velto_base::json::opt("resources", &MeetingTrace::resources),
    velto_base::json::opt("asr", &MeetingTrace::asr),
    velto_base::json::opt("tracks", &MeetingTrace::tracks),
    velto_base::json::opt("speaker_lane", &MeetingTrace::speaker_lane),
    velto_base::json::opt("tap_drops", &MeetingTrace::tap_drops),
    velto_base::json::opt("asr_tap_drops", &MeetingTrace::asr_tap_drops),
    velto_base::json::opt("feed_cut_off", &MeetingTrace::feed_cut_off),
    velto_base::json::opt("post_stop_passes", &MeetingTrace::post_stop_passes),
    velto_base::json::opt("rss_settled_mb", &MeetingTrace::rss_settled_mb),
    velto_base::json::opt("resource_marks", &MeetingTrace::resource_marks),
    velto_base::json::opt("capture_stages", &MeetingTrace::capture_stages),
    velto_base::json::opt("echo", &MeetingTrace::echo),
    velto_base::json::opt("asr_engine", &MeetingTrace::asr_engine),
    velto_base::json::opt("input_rank", &MeetingTrace::input_rank),
    velto_base::json::opt<reading::Nullable<reading::InputTransportValue, InputTransport>>("input_transport",
                                                                             &MeetingTrace::input_transport),
};

// ---- externally tagged values: {"kind": {fields}} ----

struct AsrStalledFields {
  // InterruptReason stores its track beside the kind for all kinds; this small type carves out the
  // part that goes into the text. The default only fills the object before reading, since the
  // table makes the track required.
  MeetingTrack track = MeetingTrack::Microphone;
};
constexpr auto kAsrStalled = velto_base::json::Fields{velto_base::json::req("track", &AsrStalledFields::track)};

// The order must equal that of InterruptReason::Kind. Reading casts the found index to the enum
// and writing indexes with the enum value: "asr_stalled" sits at 2, as does Kind::AsrStalled. A
// swapped pair would still compile and would exchange two reasons.
constexpr std::string_view kInterruptNames[] = {"app_crash",      "permission_revoked", "asr_stalled",
                                                "storage_failed", "asr_unavailable",    "system_sleep"};

// The reason here is a CompletionReason, with its own set of names, so an interrupt name such as
// "app_crash" is refused inside "completed".
constexpr auto kCompleted = velto_base::json::Fields{velto_base::json::req("reason", &MeetingOutcome::Completed::reason)};
// The reason is itself a tagged value read by the InterruptReason codec, so tags can nest:
// {"interrupted":{"reason":{"asr_stalled":{"track":"system"}}}}.
constexpr auto kInterrupted = velto_base::json::Fields{velto_base::json::req("reason", &MeetingOutcome::Interrupted::reason)};
constexpr auto kTrackLost = velto_base::json::Fields{velto_base::json::req("track", &MeetingOutcome::TrackLost::track),
                                       velto_base::json::req("at_ms", &MeetingOutcome::TrackLost::at_ms)};
constexpr auto kSystemAudioSilent = velto_base::json::Fields{velto_base::json::req("since_ms", &MeetingOutcome::SystemAudioSilent::since_ms)};
// In array form the order is track, resets, lost samples; swapping the last two entries would
// silently exchange two numbers.
constexpr auto kAsrBehind = velto_base::json::Fields{velto_base::json::req("track", &MeetingOutcome::AsrBehind::track),
                                       velto_base::json::req("reset_count", &MeetingOutcome::AsrBehind::reset_count),
                                       velto_base::json::req("lost_samples", &MeetingOutcome::AsrBehind::lost_samples)};
constexpr auto kSpoolFailed = velto_base::json::Fields{velto_base::json::req("at_ms", &MeetingOutcome::SpoolFailed::at_ms)};
// Unlike the reasons of the completed and interrupted outcomes, this one is free text and isn't
// checked against a list of names.
constexpr auto kSpeakerUnavailable = velto_base::json::Fields{velto_base::json::req("reason", &MeetingOutcome::SpeakerUnavailable::reason)};

// Four sequences share one index: these names, the texts below, the tuple of tables and the
// alternatives of MeetingOutcome::value. Index 2 is "track_lost", TrackLost and kTrackLost. A new
// outcome needs an entry at the same place in all four.
constexpr std::string_view kOutcomeNames[] = {"completed",  "interrupted",  "track_lost",         "system_audio_silent",
                                              "asr_behind", "spool_failed", "speaker_unavailable"};
// These texts end up in read errors, for instance "invalid type: null, expected struct variant
// MeetingOutcome::Completed".
constexpr std::string_view kOutcomeExpecting[] = {
    "struct variant MeetingOutcome::Completed",  "struct variant MeetingOutcome::Interrupted",
    "struct variant MeetingOutcome::TrackLost",  "struct variant MeetingOutcome::SystemAudioSilent",
    "struct variant MeetingOutcome::AsrBehind",  "struct variant MeetingOutcome::SpoolFailed",
    "struct variant MeetingOutcome::SpeakerUnavailable"};
// A tuple, since each table has a type of its own. It can only be indexed by a compile-time
// constant, which is why both outcome codecs below search with an index sequence.
constexpr auto kOutcomeFields = std::tuple{kCompleted,  kInterrupted, kTrackLost,         kSystemAudioSilent,
                                           kAsrBehind, kSpoolFailed, kSpeakerUnavailable};

}  // namespace

// With these records an array may leave off trailing members that are plain opt. The quoted name
// goes into length errors together with the full member count, not the smallest accepted one: four
// elements for TrackAsrStats report "expected struct TrackAsrStats with 17 elements".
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

velto_base::json::Result<InterruptReason> velto_base::json::Codec<InterruptReason>::read(const velto_base::json::Value& v) {
  // Splits the value into a name and optional content, so the bare string "system_sleep" and the
  // object {"system_sleep":null} go the same way from here.
  auto tagged = reading::read_tagged(v);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  // An unknown name is refused here, before its content is looked at, with an error that lists the
  // accepted names.
  auto index = reading::find_name(tagged->name, kInterruptNames, tagged->pos);
  if (!index) return std::unexpected(std::move(index.error()));
  const auto kind = static_cast<InterruptReason::Kind>(*index);
  if (kind == InterruptReason::Kind::AsrStalled) {
    // The one kind with fields: a bare "asr_stalled" has no content and is refused here, before
    // the record is read.
    auto content = reading::struct_variant_content(*tagged);
    if (!content) return std::unexpected(std::move(content.error()));
    auto fields = velto_base::json::read_record<AsrStalledFields>(**content, "struct variant InterruptReason::AsrStalled",
                                                      kAsrStalled, true);
    if (!fields) return std::unexpected(std::move(fields.error()));
    return InterruptReason::asr_stalled(fields->track);
  }
  // The other kinds carry nothing, so content may be absent or null. The presence test must come
  // first, as a bare string has no content to ask.
  if (tagged->content && !tagged->content->is_null()) {
    return std::unexpected(velto_base::json::invalid_type(*tagged->content, "unit"));
  }
  return InterruptReason::of(kind);
}

void velto_base::json::Codec<InterruptReason>::write(velto_base::json::Writer& w, const InterruptReason& x) {
  const auto name = kInterruptNames[static_cast<std::size_t>(x.kind)];
  // Kinds without fields are written as a bare string, so one read from {"system_sleep":null}
  // comes out as "system_sleep".
  if (x.kind != InterruptReason::Kind::AsrStalled) {
    w.string(name);
    return;
  }
  w.begin_object();
  w.key(name);
  // Wraps the track so that the table used for reading also writes it, giving
  // {"asr_stalled":{"track":"system"}}.
  velto_base::json::write_record(w, AsrStalledFields{x.track}, kAsrStalled);
  w.end_object();
}

velto_base::json::Result<MeetingOutcome> velto_base::json::Codec<MeetingOutcome>::read(const velto_base::json::Value& v) {
  auto tagged = reading::read_tagged(v);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  auto index = reading::find_name(tagged->name, kOutcomeNames, tagged->pos);
  if (!index) return std::unexpected(std::move(index.error()));
  // Each outcome has fields, so content is demanded for all of them at once and a bare "completed"
  // fails here, whatever its name.
  auto content = reading::struct_variant_content(*tagged);
  if (!content) return std::unexpected(std::move(content.error()));
  // A starting value only. The index was found in kOutcomeNames and the search below runs over
  // that same list, so one branch replaces it with a result or a real error.
  velto_base::json::Result<MeetingOutcome> out = std::unexpected(velto_base::json::Error{});
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(((I == *index) ? ([&] {
      using Kind = std::variant_alternative_t<I, decltype(MeetingOutcome::value)>;
      auto kind = velto_base::json::read_record<Kind>(**content, kOutcomeExpecting[I], std::get<I>(kOutcomeFields), true);
      if (kind) {
        out = MeetingOutcome{std::move(*kind)};
      } else {
        out = std::unexpected(std::move(kind.error()));
      }
    }(), true) : false) || ...);
  }(std::make_index_sequence<std::size(kOutcomeNames)>{});
  return out;
}

void velto_base::json::Codec<MeetingOutcome>::write(velto_base::json::Writer& w, const MeetingOutcome& x) {
  w.begin_object();
  // The visit supplies the type of the held alternative but not its position, so the inner fold
  // looks for the position by comparing types. This needs the alternatives to be distinct types;
  // with a repeated type the first position would be taken.
  std::visit(
      [&](const auto& kind) {
        using Kind = std::remove_cvref_t<decltype(kind)>;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
          (void)(([&] {
            // Must be if constexpr: the body is compiled for each I, and a table only fits the
            // struct whose members it points to.
            if constexpr (std::is_same_v<Kind, std::variant_alternative_t<I, decltype(MeetingOutcome::value)>>) {
              w.key(kOutcomeNames[I]);
              velto_base::json::write_record(w, kind, std::get<I>(kOutcomeFields));
              return true;
            } else {
              return false;
            }
          }()) || ...);
        }(std::make_index_sequence<std::size(kOutcomeNames)>{});
      },
      x.value);
  w.end_object();
}
