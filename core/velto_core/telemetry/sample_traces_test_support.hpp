#pragma once
// For tests only: the dictation and meeting records the sink tests export.
#include <string>

#include "velto_core/trace/dictation_trace.hpp"
#include "velto_core/trace/meeting_trace.hpp"

namespace velto_core::telemetry {

// A pasted streaming dictation of seven words on Linux, build "2.10.4+abc1234".
trace::DictationTrace sample_dictation(std::string id);
// A completed two-track meeting of 25 minutes.
trace::MeetingTrace sample_meeting();

}  // namespace velto_core::telemetry
