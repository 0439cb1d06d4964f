#pragma once
// The state names of a meeting row and the capability names of crash records, with their
// readers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velto_base/json/value.hpp"
#include "velto_core/trace/meeting_trace.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::trace {

// How a sealed meeting's recording ended.
struct SealedEnd {
  enum class Kind : std::uint8_t { Completed, Interrupted };
  Kind kind = Kind::Completed;
  CompletionReason completion = CompletionReason::Stopped;  // Completed only
  InterruptReason interrupt;                                // Interrupted only

  static SealedEnd completed(CompletionReason reason) { return {Kind::Completed, reason, {}}; }
  static SealedEnd interrupted(InterruptReason reason) { return {Kind::Interrupted, {}, reason}; }
  friend bool operator==(const SealedEnd& a, const SealedEnd& b) {
    if (a.kind != b.kind) return false;
    return a.kind == Kind::Completed ? a.completion == b.completion : a.interrupt == b.interrupt;
  }
};

// The state of a meeting row. "processing" is read as recording and never written.
struct MeetingState {
  enum class Kind : std::uint8_t { Recording, Sealed, Complete, Interrupted };
  Kind kind = Kind::Recording;
  SealedEnd ends;            // Sealed only
  InterruptReason reason;    // Interrupted only

  static MeetingState recording() { return {}; }
  static MeetingState complete() { return {Kind::Complete, {}, {}}; }
  static MeetingState sealed(SealedEnd ends) { return {Kind::Sealed, ends, {}}; }
  static MeetingState interrupted(InterruptReason reason) { return {Kind::Interrupted, {}, reason}; }
  friend bool operator==(const MeetingState& a, const MeetingState& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::Sealed) return a.ends == b.ends;
    if (a.kind == Kind::Interrupted) return a.reason == b.reason;
    return true;
  }
};

// Which state a name gives ("recording" and "processing" both give recording), or the
// unknown-variant error listing processing, recording, sealed, complete, interrupted.
[[nodiscard]] velto_base::json::Result<MeetingState::Kind> read_meeting_state_tag(std::string_view name, velto_base::json::Pos pos = {});
std::string serialize_meeting_state(const MeetingState& state);
[[nodiscard]] velto_base::json::Result<MeetingState> deserialize_meeting_state(std::string_view text);
[[nodiscard]] velto_base::json::Result<SealedEnd> deserialize_sealed_end(std::string_view text);
[[nodiscard]] velto_base::json::Result<InterruptReason> deserialize_interrupt_reason(std::string_view text);

// The capability of that name, or the unknown-variant error listing the five names.
[[nodiscard]] velto_base::json::Result<Capability> read_capability_name(std::string_view name, velto_base::json::Pos pos = {});
// A name as a string or a one-member object with a null value; null is refused.
[[nodiscard]] velto_base::json::Result<Capability> deserialize_capability(std::string_view text);
// The same, and null gives absent.
[[nodiscard]] velto_base::json::Result<std::optional<Capability>> deserialize_optional_capability(std::string_view text);

// The capability sampled from the counts of dictations and meetings in progress.
Capability sample_capability(std::uint64_t dictations, std::uint64_t meetings);

}  // namespace velto_core::trace
