#pragma once
// The closed value sets that trace records carry by name. Each set lists its written names
// in declaration order, which is also the order in which a reading error lists them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velto_core::trace {

// Specialised for every value set below: `names` in declaration order.
template <class E>
struct ValueSet;

template <class E>
constexpr std::string_view name_of(E value) {
  return ValueSet<E>::names[static_cast<std::size_t>(value)];
}

// Exact comparison: letter case counts, nothing is trimmed.
template <class E>
constexpr std::optional<E> value_of(std::string_view name) {
  const auto& names = ValueSet<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

#define VELTO_TRACE_VALUE_SET(E, ...)         \
  template <>                                \
  struct ValueSet<E> {                       \
    static constexpr std::array names{__VA_ARGS__}; \
  }

using namespace std::string_view_literals;

// How a dictation ended.
enum class DictationOutcome : std::uint8_t { Pasted, ClipboardFallback, Failed, CleanupOnly, NoSpeech };
VELTO_TRACE_VALUE_SET(DictationOutcome, "pasted"sv, "clipboard_fallback"sv, "failed"sv,
                      "cleanup_only"sv, "no_speech"sv);

// The recognition route a dictation attempted.
enum class AsrStrategy : std::uint8_t { Streaming, Segmented, WholeClip };
VELTO_TRACE_VALUE_SET(AsrStrategy, "streaming"sv, "segmented"sv, "whole_clip"sv);

// Why the live recognition route did not supply the result.
enum class AsrFallbackReason : std::uint8_t {
  ConsumerSpawnFailed,
  EngineUnavailable,
  VadFailed,
  AsrFailed,
  TapGap,
  FinalizeFailed,
  ConsumerPanicked,
  IdentityUnavailable,
  EmptyResult,
};
VELTO_TRACE_VALUE_SET(AsrFallbackReason, "consumer_spawn_failed"sv, "engine_unavailable"sv,
                      "vad_failed"sv, "asr_failed"sv, "tap_gap"sv, "finalize_failed"sv, "consumer_panicked"sv,
                      "identity_unavailable"sv, "empty_result"sv);

// Which binding started the recording.
enum class DictationTrigger : std::uint8_t { Chord, Hold };
VELTO_TRACE_VALUE_SET(DictationTrigger, "chord"sv, "hold"sv);

// Why the no-sound safety net stopped the recording.
enum class AutoStopCause : std::uint8_t { Silence, NoSignal };
VELTO_TRACE_VALUE_SET(AutoStopCause, "silence"sv, "no_signal"sv);

// Why the text went to the clipboard instead of being pasted.
enum class ClipboardFallbackCause : std::uint8_t { AccessibilityOff, PasteKeystrokeFailed, TimedOut };
VELTO_TRACE_VALUE_SET(ClipboardFallbackCause, "accessibility_off"sv,
                      "paste_keystroke_failed"sv, "timed_out"sv);

// What the voice-activity trim stage decided.
enum class VadDecision : std::uint8_t { Trimmed, Silence, Dropped, Degraded };
VELTO_TRACE_VALUE_SET(VadDecision, "trimmed"sv, "silence"sv, "dropped"sv, "degraded"sv);

// Level of the machine's local model profile.
enum class LocalProfileLevel : std::uint8_t { Low, Base, Gpu };
VELTO_TRACE_VALUE_SET(LocalProfileLevel, "low"sv, "base"sv, "gpu"sv);

// What the application was doing (crash attribution). Sampling yields only the first four.
enum class Capability : std::uint8_t { Dictation, Meeting, Both, Idle, Unknown };
VELTO_TRACE_VALUE_SET(Capability, "dictation"sv, "meeting"sv, "both"sv, "idle"sv, "unknown"sv);

// The phase of a meeting whose resources one record holds.
enum class MeetingPhase : std::uint8_t { Recording, PostStop, Notes };
VELTO_TRACE_VALUE_SET(MeetingPhase, "recording"sv, "post_stop"sv, "notes"sv);

// The two tracks of a meeting; every per-track pair holds the microphone first.
enum class MeetingTrack : std::uint8_t { Microphone, System };
VELTO_TRACE_VALUE_SET(MeetingTrack, "microphone"sv, "system"sv);

// Why a meeting that ended normally stopped.
enum class CompletionReason : std::uint8_t { Stopped, DurationCap, SystemSleep };
VELTO_TRACE_VALUE_SET(CompletionReason, "stopped"sv, "duration_cap"sv, "system_sleep"sv);

// Where a meeting was started.
enum class MeetingStartSource : std::uint8_t { Window, Tray, Chord, Calendar, Scheduled };
VELTO_TRACE_VALUE_SET(MeetingStartSource, "window"sv, "tray"sv, "chord"sv, "calendar"sv,
                      "scheduled"sv);

// Where a meeting's notes stand (also the meeting row's notes state).
enum class NotesState : std::uint8_t {
  NotRun,
  Pending,
  Writing,
  Written,
  Interrupted,
  Failed,
  ModelMissing,
  MemoryTooLow,
};
VELTO_TRACE_VALUE_SET(NotesState, "not_run"sv, "pending"sv, "writing"sv, "written"sv,
                      "interrupted"sv, "failed"sv, "model_missing"sv, "memory_too_low"sv);

// Where a notes pass's language-model calls went.
enum class NotesBackend : std::uint8_t { Local, Cloud, OwnServer };
VELTO_TRACE_VALUE_SET(NotesBackend, "local"sv, "cloud"sv, "own_server"sv);

// How the streaming engine decoded.
enum class AsrEngineMode : std::uint8_t { Batch2, Batch1, Batch1Fallback };
VELTO_TRACE_VALUE_SET(AsrEngineMode, "batch2"sv, "batch1"sv, "batch1_fallback"sv);

// Why the streaming engine fell back to one grain per call.
enum class AsrFallbackCause : std::uint8_t { Load, Runtime };
VELTO_TRACE_VALUE_SET(AsrFallbackCause, "load"sv, "runtime"sv);

// Why the echo stage passed the microphone through uncancelled.
enum class EchoBypass : std::uint8_t { NoReference, ReferenceLost, ModelUnavailable, Disabled };
VELTO_TRACE_VALUE_SET(EchoBypass, "no_reference"sv, "reference_lost"sv, "model_unavailable"sv,
                      "disabled"sv);

#undef VELTO_TRACE_VALUE_SET

}  // namespace velto_core::trace
