#pragma once
// One sentence about a finished meeting from its stored traces, for the meeting's detail view.
#include <optional>
#include <string>

#include "velto_core/trace/notes_report.hpp"

namespace velto_core::meeting::export_ {

// "42 min, both sides, transcription kept up, notes in 12 s on the graphics card."; none
// without a meeting trace.
std::optional<std::string> meeting_summary_line(const trace::MeetingTraces& traces);

}  // namespace velto_core::meeting::export_
