#include "velto_core/meeting/session/speaker_lane.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "velto_base/testing/read_file.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_core::meeting::session {
namespace {

namespace vthread = velto_base::thread;

constexpr std::size_t kWindow = 16000;  // one second

// A segment step that finds one segment filling each window, with the embedding the test
// chooses for it.
struct ScriptedSegments {
  std::vector<std::vector<float>> voices;  // one per window, the last one repeating
  std::size_t calls = 0;
  std::vector<std::size_t> lengths;
  LaneModels models() {
    return LaneModels{kWindow, [this](std::span<const float> window, std::uint64_t first) -> std::expected<std::vector<speaker::EmbeddedSegment>, std::string> {
                        lengths.push_back(window.size());
                        const auto& v = voices[std::min(calls, voices.size() - 1)];
                        ++calls;
                        if (v.empty()) return std::vector<speaker::EmbeddedSegment>{};
                        return std::vector<speaker::EmbeddedSegment>{{first, first + window.size(), true, 0, false, v}};
                      }};
  }
};

TrackBlock block(std::uint64_t start, std::size_t n) { return TrackBlock{.samples = std::vector<float>(n, 0.1F), .start = start}; }

struct LaneRig {
  explicit LaneRig(MeetingTrack track, std::size_t capacity = 100000, speaker::SpeakerTuning tuning = {}) {
    auto [tx, rx] = vthread::make_channel<LaneSpan>(capacity);
    spans = std::move(rx);
    lane = std::make_unique<SpeakerLane>(track, std::move(tx), script.models(), tuning, speaker::runs::VoiceBank{});
  }
  std::vector<LaneSpan> sent() {
    std::vector<LaneSpan> out;
    while (auto s = spans.try_recv()) out.push_back(std::move(*s));
    return out;
  }
  ScriptedSegments script;
  vthread::Receiver<LaneSpan> spans;
  std::unique_ptr<SpeakerLane> lane;
};

TEST(SpeakerLane, AHoleInTheAudioIsNeverFilledWithMoreThanAWindowOfSilence) {
  LaneRig rig(MeetingTrack::Microphone);
  rig.script.voices = {{}};
  ASSERT_TRUE(rig.lane->push(block(0, kWindow / 2)));
  // Ten windows missing: the half window is processed alone and the audio restarts there.
  ASSERT_TRUE(rig.lane->push(block(10 * kWindow, kWindow / 4)));
  EXPECT_EQ(rig.script.lengths, (std::vector<std::size_t>{kWindow / 2}));
  EXPECT_EQ(rig.lane->consumed(), 10 * kWindow);
  EXPECT_EQ(rig.lane->buffered(), kWindow / 4);
  // A short hole is still silence of its length; a block from before restarts the buffer.
  ASSERT_TRUE(rig.lane->push(block(10 * kWindow + kWindow / 2, kWindow / 4)));
  EXPECT_EQ(rig.lane->buffered(), kWindow * 3 / 4);
  ASSERT_TRUE(rig.lane->push(block(5, 10)));
  EXPECT_EQ(rig.lane->consumed(), 5u);
  EXPECT_EQ(rig.lane->buffered(), 10u);
  rig.lane->finish();
  EXPECT_EQ(rig.script.lengths.back(), 10u);
}

TEST(SpeakerLane, TheSpansKeptForRelabellingStayBounded) {
  LaneRig rig(MeetingTrack::Microphone);
  rig.script.voices = {{1, 0, 0, 0}};
  for (std::uint64_t i = 0; i < 3 * kPendingSpansPerRun; ++i) ASSERT_TRUE(rig.lane->push(block(i * kWindow, kWindow)));
  EXPECT_EQ(rig.lane->pending_spans(), kPendingSpansPerRun);
  const auto sent = rig.sent();
  EXPECT_EQ(sent.size(), 3 * kPendingSpansPerRun);
  EXPECT_TRUE(std::ranges::all_of(sent, [](const LaneSpan& s) { return s.speaker == 0; }));  // the microphone is always shown
}

// One-second segments that count as long enough to stand for a voice of their own.
speaker::SpeakerTuning one_second_segments() {
  speaker::SpeakerTuning t;
  t.min_segment_ms = 1000;
  return t;
}

TEST(SpeakerLane, ANewSystemVoiceIsNamedOnlyOnceItIsSafe) {
  LaneRig rig(MeetingTrack::System, 100000, one_second_segments());
  const std::vector<float> a{1, 0, 0, 0};
  const std::vector<float> near_a{0.5F, 0.866F, 0, 0};  // 0.5 to A: below joining, above keeping A's label
  const std::vector<float> far{0.3F, 0, 0.954F, 0};     // 0.3 to A
  rig.script.voices = {a, a, a, a, a, a, near_a, far};
  for (std::uint64_t i = 0; i < 8; ++i) ASSERT_TRUE(rig.lane->push(block(i * kWindow, kWindow)));
  const auto sent = rig.sent();
  std::vector<std::uint32_t> speakers;
  for (const auto& s : sent) speakers.push_back(s.speaker);
  const auto none = kNoSpeaker;
  // Five seconds of A unnamed; at six seconds A is announced and its five spans sent again. A
  // voice unlike A is held back too, but shown under the voice it is most like rather than none.
  EXPECT_EQ(speakers, (std::vector<std::uint32_t>{none, none, none, none, none, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent[5].samples.start, 0u);  // the first relabel is the first span
  const auto report = rig.lane->report();
  EXPECT_EQ(report.tracks, 3u);
  EXPECT_EQ(report.announced, 1u);
}

TEST(SpeakerLane, SpeechHeldBackBeforeAnyVoiceIsShownGetsTheFirstOne) {
  LaneRig rig(MeetingTrack::System, 100000, one_second_segments());
  const std::vector<float> a{1, 0, 0, 0};
  const std::vector<float> b{0.3F, 0, 0.954F, 0};  // a voice that never reaches six seconds
  rig.script.voices = {b, b, a, a, a, a, a, a};
  for (std::uint64_t i = 0; i < 8; ++i) ASSERT_TRUE(rig.lane->push(block(i * kWindow, kWindow)));
  std::vector<std::uint32_t> speakers;
  for (const auto& s : rig.sent()) speakers.push_back(s.speaker);
  const auto none = kNoSpeaker;
  EXPECT_EQ(speakers, (std::vector<std::uint32_t>{none, none, none, none, none, none, none, 1, 1, 1, 1, 1, 1, 1, 1}));
  // The report says where each segment was last shown, for the refine to start from.
  const auto report = rig.lane->take_report();
  EXPECT_EQ(report.shown, (std::vector<std::uint32_t>(8, 1)));
}

TEST(SpeakerLane, APauseInsideOneVoiceIsThatVoicesButAPauseBetweenTwoIsNobodys) {
  const std::vector<float> a{1, 0, 0, 0}, b{0, 1, 0, 0};
  struct Piece {
    std::uint64_t start, end;
    const std::vector<float>* voice;
  };
  // Segments as the segmenter would find them, each inside one window of a second.
  const std::vector<Piece> pieces = {
      {0, 6000, &a},      {10800, 16000, &a},  // a pause of 0.3 s, longer than the segmenter bridges
      {16855, 20000, &a},                      // a window's first frames, heard as silence
      {23200, 32000, &b},                      // another voice after 0.2 s
      {38400, 48000, &b},                      // 0.4 s
      {54500, 64000, &b},                      // a little more: a pause of its own
  };
  auto [tx, rx] = vthread::make_channel<LaneSpan>(100);
  LaneModels models{kWindow, [&](std::span<const float> window, std::uint64_t first) {
                      std::vector<speaker::EmbeddedSegment> out;
                      for (const auto& p : pieces) {
                        if (p.start >= first && p.end <= first + window.size()) out.push_back({p.start, p.end, true, 0, false, *p.voice});
                      }
                      return std::expected<std::vector<speaker::EmbeddedSegment>, std::string>(std::move(out));
                    }};
  speaker::SpeakerTuning tuning;
  tuning.min_segment_ms = 100;  // each piece long enough to start a voice of its own
  tuning.display_floor_ms = 0;  // and shown at once
  SpeakerLane lane(MeetingTrack::System, std::move(tx), std::move(models), tuning, {});
  for (std::uint64_t i = 0; i < 4; ++i) ASSERT_TRUE(lane.push(block(i * kWindow, kWindow)));
  std::vector<std::pair<std::uint64_t, std::uint32_t>> shown;
  while (auto span = rx.try_recv()) shown.emplace_back(span->samples.start, span->speaker);
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {{0, 0}, {6000, 0}, {16000, 0}, {23200, 1}, {32000, 1}, {54500, 1}};
  EXPECT_EQ(shown, expected);
  // The refine starts from the same ranges.
  const auto report = lane.take_report();
  ASSERT_EQ(report.segments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(report.segments[i].start, expected[i].first) << i;
}

TEST(SpeakerLane, EverySpanSentLeavesATraceLine) {
  velto_base::testing::TempDir dir;
  auto clock = std::make_shared<ManualMeetingClock>(5'000);
  auto trace = tracks::open_meeting_trace_file(dir.path(), "speaker-trace.jsonl", clock, 1'000);
  ASSERT_TRUE(trace);
  auto [tx, rx] = vthread::make_channel<LaneSpan>(16);
  ScriptedSegments script;
  script.voices = {{1, 0, 0, 0}};
  {
    SpeakerLane lane(MeetingTrack::System, std::move(tx), script.models(), speaker::SpeakerTuning{}, {}, std::move(trace));
    ASSERT_TRUE(lane.push(block(0, kWindow)));
    lane.finish();
  }  // the last hold on the trace writes it out
  const auto text = velto_base::testing::read_file(dir.path() / "speaker-trace.jsonl");
  EXPECT_TRUE(text.starts_with(R"({"seq":1,"track":"system","start_sample":0,"end_sample":16000,"clean_ms":1000,)")) << text;
  EXPECT_NE(text.find(R"("shown":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("phase":"live","wall_ms":4000})"), std::string::npos) << text;
}

TEST(SpeakerLane, AFullQueueDropsAndGoesOnAndAGoneWriterEndsTheLane) {
  LaneRig rig(MeetingTrack::Microphone, 2);
  rig.script.voices = {{1, 0, 0, 0}};
  for (std::uint64_t i = 0; i < 5; ++i) ASSERT_TRUE(rig.lane->push(block(i * kWindow, kWindow)));
  EXPECT_EQ(rig.lane->report().dropped_spans, 3u);
  rig.spans.release();
  EXPECT_FALSE(rig.lane->push(block(5 * kWindow, kWindow)));
  EXPECT_FALSE(rig.lane->report().failure.has_value());
}

TEST(SpeakerLane, ModelsThatDoNotLoadEndTheLaneWithTheReason) {
  auto [tx, rx] = vthread::make_channel<TrackBlock>(4);
  auto [stx, srx] = vthread::make_channel<LaneSpan>(4);
  tx.release();
  const auto report = run_speaker_lane(LaneStart{MeetingTrack::System, std::move(rx), std::move(stx),
                                                 [] { return std::expected<LaneModels, std::string>(std::unexpected(std::string("no file"))); }, {}, {}});
  EXPECT_EQ(report.failure, "the speaker lane is unavailable: no file");
  EXPECT_EQ(report.spans, 0u);
}

}  // namespace
}  // namespace velto_core::meeting::session
