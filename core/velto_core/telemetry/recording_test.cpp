/*
 * Pins down what the exporters make of a trace record. The export tests build a record by hand,
 * run an exporter against a ListingRecorder, which lists points and spans in the order they were
 * recorded, and look results up by instrument name, label key and attribute key. Some unset or
 * zero fields must leave nothing behind, while others must still be reported, so absence is
 * checked as well as presence. The last two tests compare the instrument table with fixed
 * positions and with a text file.
 */
#include "velto_core/telemetry/recording.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "velto_core/telemetry/instruments.hpp"

namespace velto_core::telemetry {
namespace {

using Point = ListingRecorder::Point;

// Copies the matches in recording order, so an index into the result says which point came first;
// an empty result means the instrument was not recorded.
std::vector<Point> named(const ListingRecorder& r, std::string_view name) {
  std::vector<Point> out;
  for (const auto& p : r.points) {
    if (p.instrument == name) out.push_back(p);
  }
  return out;
}

std::string label(const Point& p, std::string_view key) {
  for (const auto& l : p.labels) {
    if (l.key == key) return l.value;
  }
  return "<none>";
}

// Points into the given list, so the result lives only as long as that list; nullptr means the
// attribute was left out. Tests read it with std::get, which throws on another type, so a lookup
// checks the type too.
const AttributeValue* attr(const Attributes& a, std::string_view key) {
  for (const auto& x : a) {
    if (x.key == key) return &x.value;
  }
  return nullptr;
}

// Puts the private model name in two places, the engine and the first cleanup attempt, as both
// must come out as "custom". No ASR strategy is set: its label then reads "unknown", and the span
// has no such attribute.
trace::DictationTrace own_server_dictation() {
  trace::DictationTrace t;
  t.trace_id = "t-1";
  t.build = "2.10.4+abc1234";
  t.machine.os = "linux";
  t.engine = {"nemotron", "nemotron-en", "cpu", std::nullopt, "own_server", "my-private-llm", std::nullopt,
              trace::LocalProfileLevel::Base};
  t.outcome = trace::DictationOutcome::Pasted;
  t.timings_ms.cleanup = 120;
  t.timings_ms.e2e = 900;
  // Five of the six sub-timings are 0, yet all six must become stage points: what counts is that
  // the breakdown is present.
  t.timings_ms.capture_breakdown = trace::CaptureBreakdownMs{1, 0, 0, 0, 0, 0};
  t.merge_decisions = {0, 2, 0, 0, 1, 0};
  t.cost.attempts = {{"own_server", "my-private-llm", false, 1, 1, 0, 5}, {"local", "qwen", true, 10, 20, 0.5, 7}};
  // The backend expected for the local attempt, vulkan, is given only here. The pair is the layer
  // count: 40 of 40 makes an offload ratio of 1.0.
  t.cleanup_placement = trace::ModelPlacement{"qwen", "vulkan", "gpu0", 0, 100, std::nullopt, std::pair{40u, 40u}};
  return t;
}

TEST(DictationExport, HidesOwnServerModelsAndFollowsTheLabelRules) {
  ListingRecorder r;
  export_dictation_trace(r, own_server_dictation());
  ASSERT_FALSE(r.points.empty());
  EXPECT_EQ(r.points.front().instrument, "ravo.dictations.total");
  EXPECT_EQ(label(r.points.front(), "asr_strategy"), "unknown");
  EXPECT_EQ(label(r.points.front(), "llm_model"), "custom");
  EXPECT_EQ(label(r.points.front(), "source"), "live");
  const auto stages = named(r, "ravo.stage.duration");
  ASSERT_EQ(stages.size(), 8u);  // cleanup, e2e, six capture sub-timings
  EXPECT_EQ(label(stages[0], "stage"), "cleanup");
  EXPECT_EQ(label(stages[0], "local_profile"), "base");
  EXPECT_EQ(label(stages[1], "local_profile"), "<none>");
  EXPECT_EQ(label(stages[2], "asr_strategy"), "<none>");
  const auto merges = named(r, "ravo.segmentation.merge_decisions");
  // Of the decision counts 0, 2, 0, 0, 1, 0 only the two above zero become points, so the first
  // point is the second decision, with value 2. The span, checked below, keeps the zero for
  // accepted.
  ASSERT_EQ(merges.size(), 2u);
  EXPECT_EQ(label(merges[0], "decision"), "accepted_on_retry");
  EXPECT_EQ(std::get<std::uint64_t>(merges[0].value), 2u);
  const auto backends = named(r, "ravo.cleanup.backend.attempts");
  ASSERT_EQ(backends.size(), 2u);
  EXPECT_EQ(label(backends[0], "backend"), "own_server");
  EXPECT_EQ(label(backends[1], "backend"), "vulkan");
  EXPECT_EQ(label(named(r, "ravo.cleanup.attempt_failures")[0], "llm_model"), "custom");
  EXPECT_EQ(named(r, "ravo.cleanup.attempted").size(), 1u);
  EXPECT_TRUE(named(r, "ravo.cleanup.degraded").empty());
  EXPECT_EQ(std::get<double>(named(r, "ravo.model.layers_offloaded_ratio")[0].value), 1.0);
  EXPECT_EQ(named(r, "ravo.capture.device_lost").size(), 1u);  // 0 is recorded too

  ASSERT_EQ(r.spans.size(), 1u);
  const auto& s = r.spans[0];
  EXPECT_EQ(s.name, "dictation_complete");
  EXPECT_EQ(s.attributes[0].key, "ravo.trace_id");
  EXPECT_EQ(std::get<std::string>(*attr(s.attributes, "ravo.engine.llm_model")), "custom");
  EXPECT_EQ(std::get<std::string>(*attr(s.attributes, "ravo.engine.llm_provider")), "own_server");
  EXPECT_EQ(std::get<std::int64_t>(*attr(s.attributes, "ravo.segmentation.merge.accepted")), 0);
  EXPECT_EQ(std::get<std::string>(*attr(s.attributes, "ravo.model.device")), "gpu0");
  EXPECT_EQ(std::get<std::string>(*attr(s.attributes, "ravo.audio.source")), "mic");
  EXPECT_EQ(attr(s.attributes, "ravo.asr_strategy"), nullptr);
  EXPECT_EQ(std::get<std::int64_t>(*attr(s.attributes, "ravo.cost.attempts")), 2);
}

// The record sets no attempts and no cleanup timing, so the failed stage alone must make cleanup
// count as attempted and degraded.
TEST(DictationExport, WatchdogCleanupCountsAsAttemptedAndDegraded) {
  trace::DictationTrace t;
  t.outcome = trace::DictationOutcome::Failed;
  t.failed_stage = "cleanup";
  ListingRecorder r;
  export_dictation_trace(r, t);
  EXPECT_EQ(named(r, "ravo.cleanup.attempted").size(), 1u);
  EXPECT_EQ(named(r, "ravo.cleanup.degraded").size(), 1u);
  EXPECT_EQ(label(named(r, "ravo.failures")[0], "stage"), "cleanup");
  EXPECT_EQ(attr(r.spans[0].attributes, "ravo.cost.total_usd"), nullptr);
}

// One meeting with several outcomes must give a single total, labelled by the interruption
// although two lost tracks are listed as well; those stay visible in the span as a count of 2.
TEST(MeetingExport, OutcomesBoundariesAndTheSpanCounts) {
  trace::MeetingTrace t;
  t.outcomes = {{trace::MeetingOutcome::TrackLost{}}, {trace::MeetingOutcome::TrackLost{}},
                {trace::MeetingOutcome::Interrupted{trace::InterruptReason::asr_stalled(trace::MeetingTrack::System)}}};
  // One millisecond short of two minutes: 119999 / 60000 gives 1, as minutes are cut off, not
  // rounded.
  t.duration_bucket_ms = 119999;
  t.resources = {{trace::MeetingPhase::Recording, 1000, 0, 0, 1000}};
  // The settled 900 is below the 1000 of the recording phase, and the point is unsigned, so the
  // retained figure must be 0 and not a wrapped difference.
  t.rss_settled_mb = 900;
  t.tracks = {{trace::MeetingTrack::Microphone, 0}};
  // A sum of 1000 over 3 partials is reported as the whole-number mean, 333.
  t.tracks[0].first_partial_ms_sum = 1000;
  t.tracks[0].first_partial_count = 3;
  t.asr_engine = trace::AsrEngineReport{trace::AsrEngineMode::Batch2, std::nullopt, 0, 5, 0, 50};
  t.echo = trace::EchoStageTrace{};
  ListingRecorder r;
  export_meeting_trace(r, "2.10.4+abc1234", t);
  const auto total = named(r, "ravo.meetings.total");
  ASSERT_EQ(total.size(), 1u);
  EXPECT_EQ(label(total[0], "outcome"), "interrupted");
  EXPECT_EQ(label(total[0], "reason"), "asr_stalled_system");
  EXPECT_EQ(label(total[0], "engine"), "unknown");
  EXPECT_EQ(label(total[0], "os"), "linux");
  EXPECT_EQ(named(r, "ravo.meeting.boundaries").size(), 2u);
  EXPECT_EQ(std::get<std::uint64_t>(named(r, "ravo.meeting.recorded_minutes")[0].value), 1u);
  EXPECT_EQ(std::get<std::uint64_t>(named(r, "ravo.meeting.rss_retained_mb")[0].value), 0u);
  EXPECT_EQ(std::get<std::uint64_t>(named(r, "ravo.meeting.first_partial_ms")[0].value), 333u);
  EXPECT_TRUE(named(r, "ravo.meeting.asr.rtf").empty());
  const auto grains = named(r, "ravo.meeting.asr.grains");
  ASSERT_EQ(grains.size(), 2u);
  EXPECT_EQ(std::get<std::uint64_t>(grains[0].value), 10u);
  EXPECT_EQ(named(r, "ravo.meeting.asr.call_ms").size(), 1u);
  EXPECT_TRUE(named(r, "ravo.meeting.phase.cpu_seconds").empty());  // present but 0
  // An echo trace with nothing filled in still counts the meeting once but gives no skew point.
  // Tap drops, not set either, are reported all the same.
  EXPECT_EQ(named(r, "ravo.meeting.echo.meetings").size(), 1u);
  EXPECT_TRUE(named(r, "ravo.meeting.echo.skew_ms").empty());
  EXPECT_EQ(named(r, "ravo.meeting.tap_drops").size(), 2u);

  const auto& s = r.spans.at(0);
  EXPECT_EQ(s.name, "meeting_complete");
  EXPECT_EQ(std::get<std::string>(*attr(s.attributes, "ravo.meeting.outcome")), "interrupted");
  EXPECT_EQ(std::get<std::string>(*attr(s.attributes, "ravo.meeting.interrupt_reason")), "asr_stalled_system");
  EXPECT_EQ(std::get<std::int64_t>(*attr(s.attributes, "ravo.meeting.outcome.track_lost")), 2);
  EXPECT_EQ(std::get<std::string>(*attr(s.attributes, "ravo.machine.os")), "linux");
  EXPECT_EQ(attr(s.attributes, "ravo.machine.os_version"), nullptr);
}

// The backend decides here: the record carries resource figures and a model placement, but with
// Cloud the export must show no sidecar process and no model load.
TEST(NotesExport, RemotePassesDropSidecarFiguresAndModelLoads) {
  trace::MeetingNotesReport n;
  n.state = trace::NotesState::Written;
  n.wall_ms = 1500;
  n.repairs = 3;
  n.backend = trace::NotesBackend::Cloud;
  n.resources = trace::PhaseResources{trace::MeetingPhase::Notes, 1000, 10, 5, std::nullopt, std::nullopt, 20, 30};
  n.model = trace::ModelPlacement{"m", "cpu", std::nullopt, 1000};
  ListingRecorder r;
  export_notes_report(r, "b", n, trace::MachineInfo{"linux"});
  EXPECT_EQ(label(named(r, "ravo.notes.total")[0], "route"), "none");
  EXPECT_EQ(std::get<double>(named(r, "ravo.notes.wall_seconds")[0].value), 1.5);
  // Three repairs give 1, so the point does not carry the number of repairs.
  EXPECT_EQ(std::get<std::uint64_t>(named(r, "ravo.notes.repairs")[0].value), 1u);
  for (const auto& p : named(r, "ravo.meeting.phase.cpu_seconds")) EXPECT_NE(label(p, "process"), "sidecar");
  EXPECT_TRUE(named(r, "ravo.model.load_seconds").empty());
  EXPECT_EQ(attr(r.spans[0].attributes, "ravo.notes.route"), nullptr);
  EXPECT_EQ(std::get<std::int64_t>(*attr(r.spans[0].attributes, "ravo.notes.wall_ms")), 1500);
}

// export_crash takes no build argument, because a crash can come from an older build than the one
// reporting it; the label must be the record's own.
TEST(CrashExport, CarriesTheCrashesOwnBuildAndJoinsFrames) {
  crash_report::CrashTrace c;
  c.kind = crash_report::CrashKind::Native;
  c.build = "2.9.0+old0001";
  c.frames = {"a", "b"};
  c.machine.os = "linux";
  ListingRecorder r;
  export_crash(r, c);
  EXPECT_EQ(label(r.points[0], "build"), "2.9.0+old0001");
  EXPECT_EQ(label(r.points[0], "kind"), "native");
  EXPECT_EQ(std::get<std::string>(*attr(r.spans[0].attributes, "ravo.crash.frames")), "a;b");
}

// Compares the whole label list, so order matters too: system, build and source come before the
// signal's own labels. A call without a client is labelled "other".
TEST(SignalExport, OneCounterEachWithBaseLabelsFirst) {
  ListingRecorder r;
  export_usage_signal(r, "b", UsageSignal{UsageSignal::ToolCall{AssistantTool::GetMeeting, ToolOutcome::Ok, std::nullopt}});
  export_calendar_signal(r, "b", CalendarSignal{CalendarSignal::Pick{PickSurface::TodayList, PickResult::Chosen}});
  ASSERT_EQ(r.points.size(), 2u);
  EXPECT_EQ(r.points[0].labels, (Labels{{"os", "linux"}, {"build", "b"}, {"source", "live"}, {"tool", "get_meeting"},
                                        {"outcome", "ok"}, {"client", "other"}}));
  EXPECT_EQ(label(r.points[1], "surface"), "today_list");
  SpeedCheckReport sc;
  sc.short_ms = 800;
  export_speed_check(r, "b", sc, trace::MachineInfo{"linux"});
  EXPECT_EQ(named(r, "ravo.speed_check.duration").size(), 1u);
  EXPECT_EQ(attr(r.spans[0].attributes, "ravo.speed_check.long_ms"), nullptr);
}

// Positions are pinned as well as the count, so a row inserted near the front breaks this test.
// The name check covers what one dictation export records.
TEST(InstrumentVocabulary, NinetyThreeRowsEveryRecordedNameIsOne) {
  const auto v = instrument_vocabulary();
  ASSERT_EQ(v.size(), 93u);
  EXPECT_EQ(v[26].name, kRssGauge);
  EXPECT_EQ(v[1].unit, "ms");
  EXPECT_EQ(v[66].boundaries.front(), -200);
  ListingRecorder r;
  export_dictation_trace(r, own_server_dictation());
  for (const auto& p : r.points) {
    EXPECT_TRUE(std::any_of(v.begin(), v.end(), [&](const auto& s) { return s.name == p.instrument; })) << p.instrument;
  }
}

// The descriptions leave the machine with every export: each is the agreed text, in order.
TEST(InstrumentVocabulary, DescriptionsAreTheAgreedTexts) {
  std::ifstream in(std::string(VELTO_TEST_DATA_DIR) + "/telemetry/instrument_descriptions.tsv");
  ASSERT_TRUE(in);
  const auto v = instrument_vocabulary();
  std::size_t i = 0;
  for (std::string line; std::getline(in, line); ++i) {
    // Line i of the file belongs to row i of the table. Without a tab, find gives npos and npos +
    // 1 wraps to 0, so the whole line is compared with both name and description.
    const auto tab = line.find('\t');
    ASSERT_LT(i, v.size());
    EXPECT_EQ(v[i].name, line.substr(0, tab));
    EXPECT_EQ(v[i].description, line.substr(tab + 1)) << v[i].name;
  }
  // Catches a file that ends early, since i is then the number of lines read.
  EXPECT_EQ(i, v.size());
}

}  // namespace
}  // namespace velto_core::telemetry
