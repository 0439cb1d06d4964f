#pragma once
// The closed value sets that trace records carry by name. Each set lists its written names
// in declaration order, which is also the order in which a reading error lists them.
#include <iterator>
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
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

#define VELTO_TRACE_VALUE_SET(E, ...)                          \
  template <>                                                  \
  struct ValueSet<E> {                                         \
    static constexpr std::string_view names[] = {__VA_ARGS__}; \
  }

// How a dictation ended.
enum class DictationOutcome : std::uint8_t { Pasted, ClipboardFallback, Failed, CleanupOnly, NoSpeech };
VELTO_TRACE_VALUE_SET(DictationOutcome, "pasted", "clipboard_fallback", "failed",
                      "cleanup_only", "no_speech");

// The recognition route a dictation attempted.
enum class AsrStrategy : std::uint8_t { Streaming, Segmented, WholeClip };
VELTO_TRACE_VALUE_SET(AsrStrategy, "streaming", "segmented", "whole_clip");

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
VELTO_TRACE_VALUE_SET(AsrFallbackReason, "consumer_spawn_failed", "engine_unavailable",
                      "vad_failed", "asr_failed", "tap_gap", "finalize_failed", "consumer_panicked",
                      "identity_unavailable", "empty_result");

// Which binding started the recording.
enum class DictationTrigger : std::uint8_t { Chord, Hold };
VELTO_TRACE_VALUE_SET(DictationTrigger, "chord", "hold");

// Why the no-sound safety net stopped the recording.
enum class AutoStopCause : std::uint8_t { Silence, NoSignal };
VELTO_TRACE_VALUE_SET(AutoStopCause, "silence", "no_signal");

// Why the text went to the clipboard instead of being pasted.
enum class ClipboardFallbackCause : std::uint8_t { AccessibilityOff, PasteKeystrokeFailed, TimedOut };
VELTO_TRACE_VALUE_SET(ClipboardFallbackCause, "accessibility_off",
                      "paste_keystroke_failed", "timed_out");

// What the voice-activity trim stage decided.
enum class VadDecision : std::uint8_t { Trimmed, Silence, Dropped, Degraded };
VELTO_TRACE_VALUE_SET(VadDecision, "trimmed", "silence", "dropped", "degraded");

// Level of the machine's local model profile.
enum class LocalProfileLevel : std::uint8_t { Low, Base, Gpu };
VELTO_TRACE_VALUE_SET(LocalProfileLevel, "low", "base", "gpu");

// What the application was doing (crash attribution). Sampling yields only the first four.
enum class Capability : std::uint8_t { Dictation, Meeting, Both, Idle, Unknown };
VELTO_TRACE_VALUE_SET(Capability, "dictation", "meeting", "both", "idle", "unknown");

// The phase of a meeting whose resources one record holds.
enum class MeetingPhase : std::uint8_t { Recording, PostStop, Notes };
VELTO_TRACE_VALUE_SET(MeetingPhase, "recording", "post_stop", "notes");

// The two tracks of a meeting; every per-track pair holds the microphone first.
enum class MeetingTrack : std::uint8_t { Microphone, System };
VELTO_TRACE_VALUE_SET(MeetingTrack, "microphone", "system");

// Why a meeting that ended normally stopped.
enum class CompletionReason : std::uint8_t { Stopped, DurationCap, SystemSleep };
VELTO_TRACE_VALUE_SET(CompletionReason, "stopped", "duration_cap", "system_sleep");

// Where a meeting was started.
enum class MeetingStartSource : std::uint8_t { Window, Tray, Chord, Calendar, Scheduled };
VELTO_TRACE_VALUE_SET(MeetingStartSource, "window", "tray", "chord", "calendar",
                      "scheduled");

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
VELTO_TRACE_VALUE_SET(NotesState, "not_run", "pending", "writing", "written",
                      "interrupted", "failed", "model_missing", "memory_too_low");

// Where a notes pass's language-model calls went.
enum class NotesBackend : std::uint8_t { Local, Cloud, OwnServer };
VELTO_TRACE_VALUE_SET(NotesBackend, "local", "cloud", "own_server");

// How the streaming engine decoded.
enum class AsrEngineMode : std::uint8_t { Batch2, Batch1, Batch1Fallback };
VELTO_TRACE_VALUE_SET(AsrEngineMode, "batch2", "batch1", "batch1_fallback");

// Why the streaming engine fell back to one grain per call.
enum class AsrFallbackCause : std::uint8_t { Load, Runtime };
VELTO_TRACE_VALUE_SET(AsrFallbackCause, "load", "runtime");

// Why the echo stage passed the microphone through uncancelled.
enum class EchoBypass : std::uint8_t { NoReference, ReferenceLost, ModelUnavailable, Disabled };
VELTO_TRACE_VALUE_SET(EchoBypass, "no_reference", "reference_lost", "model_unavailable",
                      "disabled");

#undef VELTO_TRACE_VALUE_SET

}  // namespace velto_core::trace
