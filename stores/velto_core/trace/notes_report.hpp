#pragma once
// The record one notes pass leaves about itself (no notes text), and the meeting store's
// traces value that keeps it beside the meeting's trace.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velto_base/json/value.hpp"
#include "velto_core/trace/machine_info.hpp"
#include "velto_core/trace/meeting_trace.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::trace {

// The route a notes pass ran for the summary and for the action items.
struct NotesRoute {
  struct Summary {
    enum class Kind : std::uint8_t { Whole, Parts };
    Kind kind = Kind::Whole;
    std::uint64_t parts = 0;  // Parts only
    friend bool operator==(const Summary& a, const Summary& b) {
      return a.kind == b.kind && (a.kind != Kind::Parts || a.parts == b.parts);
    }
  };
  struct Actions {
    enum class Kind : std::uint8_t { Whole, Filtered, Kept, FilteredParts };
    Kind kind = Kind::Whole;
    std::uint64_t parts = 0;  // FilteredParts only
    friend bool operator==(const Actions& a, const Actions& b) {
      return a.kind == b.kind && (a.kind != Kind::FilteredParts || a.parts == b.parts);
    }
  };
  Summary summary;
  Actions actions;
  friend bool operator==(const NotesRoute&, const NotesRoute&) = default;
};

struct MeetingNotesReport {
  NotesState state = NotesState::NotRun;
  bool summary_written = false;
  std::uint32_t action_items = 0;
  std::uint64_t wall_ms = 0;
  std::optional<NotesRoute> route;
  std::optional<PhaseResources> resources;  // the pass's notes phase
  std::optional<ModelPlacement> model;
  std::uint64_t tokens_in = 0;
  std::uint64_t tokens_out = 0;
  std::uint32_t repairs = 0;
  std::optional<std::string> reason;  // left out when absent
  bool context_present = false;
  bool items_kept = false;
  std::optional<NotesBackend> backend;              // left out when absent
  std::optional<LocalProfileLevel> local_profile;  // left out when absent
  friend bool operator==(const MeetingNotesReport&, const MeetingNotesReport&) = default;
};

[[nodiscard]] std::expected<std::string, std::string> serialize_meeting_notes_report(const MeetingNotesReport& report);
// null gives no report.
[[nodiscard]] velto_base::json::Result<std::optional<MeetingNotesReport>> deserialize_meeting_notes_report(std::string_view text);

// The meeting store's traces value of one meeting: {"meeting": trace or null, "notes": report
// or null}; a missing member reads as none.
struct MeetingTraces {
  std::optional<MeetingTrace> meeting;
  std::optional<MeetingNotesReport> notes;
  friend bool operator==(const MeetingTraces&, const MeetingTraces&) = default;
};

[[nodiscard]] std::expected<std::string, std::string> serialize_meeting_traces(const MeetingTraces& traces);
[[nodiscard]] velto_base::json::Result<MeetingTraces> deserialize_meeting_traces(std::string_view text);

}  // namespace velto_core::trace
