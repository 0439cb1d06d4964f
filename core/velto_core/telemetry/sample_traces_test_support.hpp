#pragma once
// For tests only: the dictation and meeting records the sink tests export, and the check of
// what a collector received of them (compiled once, with its assertions).
#include <string>

#include "velto_core/crash_report/crash_trace.hpp"
#include "velto_core/trace/dictation_trace.hpp"
#include "velto_core/trace/meeting_trace.hpp"

namespace velto_core::telemetry {

class OtlpCollector;

// A pasted streaming dictation of seven words on Linux, build "2.10.4+abc1234".
trace::DictationTrace sample_dictation(std::string id);
// A completed two-track meeting of 25 minutes.
trace::MeetingTrace sample_meeting();
// A native crash in capture on a Linux machine, with no frames and no texts.
crash_report::CrashTrace sample_crash();

// Waits until `c` holds the spans and metrics of sample_dictation("t-1") and sample_meeting()
// exported by the sink `instance_id`, then checks their attributes and points.
void expect_dictation_and_meeting_arrive(OtlpCollector& c, const std::string& instance_id);

}  // namespace velto_core::telemetry
