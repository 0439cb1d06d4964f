// The log sink writes each record as one event; the texts of a panic and of an unwritable
// trace are in trace_sink_texts_test.cpp.
#include "velto_core/telemetry/trace_sink.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "velto_core/config/app_config.hpp"
#include "velto_core/config/shared_values.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/sample_traces_test_support.hpp"

namespace velto_core::telemetry {
namespace {

using velto_base::logging::CaptureSink;
// The records the sink takes are the traces' own types.
using namespace velto_core::trace;
using velto_base::logging::Level;

// Sends records of all seven kinds through the sink and checks that each gives one INFO event, in
// call order, under the trace target. Usage signals are sent twice, once as a tool call and once
// as a setup step, because their debug texts have different shapes.
TEST(TracingTraceSink, LogsEachRecordAsOneEvent) {
  CaptureSink capture;
  // Held through the shared interface type, as producers hold it, so the calls below are virtual.
  const SharedTraceSink sink = std::make_shared<TracingTraceSink>();
  DictationTrace dictation;
  dictation.trace_id = "d-1";
  // Taken from the serializer itself, so the test checks that the sink logs that text unchanged
  // and does not depend on the JSON layout. value() throws if serializing fails, which ends the
  // test here.
  const std::string dictation_json = serialize_dictation_trace(dictation).value();
  MeetingTrace meeting;
  const MeetingNotesReport notes{NotesState::Written, true, 1, 10};

  sink->record_dictation(dictation);
  sink->record_meeting(meeting);
  sink->record_notes(notes);
  sink->record_crash(sample_crash());
  sink->record_calendar_signal({telemetry::CalendarSignal::Connection{config::CalendarProvider::Microsoft,
                                                                      telemetry::ConnectionResult::NeedsAdmin}});
  sink->record_usage_signal({telemetry::UsageSignal::ToolCall{telemetry::AssistantTool::GetMeeting,
                                                              telemetry::ToolOutcome::AccessOff, std::nullopt}});
  // The inner braces build the SetupSignal that holds the Try, and the outer ones the Setup and
  // the UsageSignal around it. The text checked below shows the nesting as "Setup(Try { ... })".
  sink->record_usage_signal({telemetry::UsageSignal::Setup{{telemetry::SetupSignal::Try{telemetry::TryResult::NoSpeech}}}});
  // The 812 and the nullopt after it are the two timings; they come out as "timing: (Some(812),
  // None)".
  sink->record_speed_check({LocalProfileLevel::Gpu, config::LocalCleanupSize::Large, "qwen", "v7",
                            telemetry::ComputeBackend::Vulkan, 812, std::nullopt, telemetry::SpeedVerdict::CleanupToSmall});
  // The log sink buffers nothing and inherits the empty drain, so this returns at once and must
  // add no event.
  sink->drain(std::chrono::milliseconds(1500));

  const auto events = capture.events();
  // Dictation, meeting, notes, crash and calendar give five events, the two usage signals two and
  // the speed check one: 8 in all. ASSERT stops the test on another count, since the checks below
  // index up to events[7].
  ASSERT_EQ(events.size(), 8u);
  for (const auto& e : events) {
    EXPECT_EQ(e.target, "velto_core::trace");
    EXPECT_EQ(e.level, Level::Info);
  }
  EXPECT_EQ(events[0].message, "dictation_complete");
  EXPECT_EQ(events[0].field("trace"), dictation_json);
  EXPECT_EQ(events[1].message, "meeting_complete");
  EXPECT_EQ(events[1].field("trace"), serialize_meeting_trace(meeting).value());
  EXPECT_EQ(events[2].message, "meeting_notes");
  EXPECT_EQ(events[2].field("event"), "meeting_notes");
  EXPECT_EQ(events[2].field("report"), serialize_meeting_notes_report(notes).value());
  EXPECT_EQ(events[3].message, "crash_report");
  // Spelled out in full, unlike the three JSON records above, so it pins the key order, the nulls
  // for absent texts and the empty frames list. A change to serialize_crash_trace's output has to
  // be repeated here.
  EXPECT_EQ(events[3].field("crash"),
            "{\"kind\":\"native\",\"capability\":\"both\",\"build\":\"0.1.0+3a9c1f2\",\"build_id\":null,"
            "\"os_version\":null,\"exception\":null,\"exception_codes\":null,\"termination\":null,\"thread\":null,"
            "\"frames\":[],\"location\":null,\"message\":null,\"signature\":\"SIGSEGV@velto_core::capture\","
            "\"machine\":{\"os\":\"linux\",\"chip\":\"cpu\",\"ram_gb\":16,\"gpu\":null}}");
  EXPECT_EQ(events[4].message, "calendar_signal");
  // The debug form names the variant and its fields, and its enum values appear without quotes.
  EXPECT_EQ(events[4].field("signal"), "Connection { provider: Microsoft, result: NeedsAdmin }");
  EXPECT_EQ(events[5].message, "usage_signal");
  EXPECT_EQ(events[5].field("signal"), "ToolCall { tool: GetMeeting, outcome: AccessOff, client: None }");
  EXPECT_EQ(events[6].field("signal"), "Setup(Try { result: NoSpeech })");
  EXPECT_EQ(events[7].message, "local_speed_check");
  // Texts such as the model are quoted in the debug form, while enum values are bare. The two
  // timings share one field.
  EXPECT_EQ(events[7].field("report"),
            "SpeedCheckReport { profile: Gpu, size: Large, model: \"qwen\", prompt: \"v7\", backend: Vulkan, "
            "timing: (Some(812), None), verdict: CleanupToSmall }");
}

}  // namespace
}  // namespace velto_core::telemetry
