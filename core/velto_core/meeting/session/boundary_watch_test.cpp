#include "velto_core/meeting/session/boundary_watch.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/segmentation/boundary.hpp"
#include "velto_core/segmentation/segmentation_test_support.hpp"

namespace velto_core::meeting::session {
namespace {

namespace vthread = velto_base::thread;
using segmentation::testing::LoudnessVad;

// The dictation's pause detector over the meeting's values, as the program plugs it in.
PauseCutterFactory loud() {
  return []() -> std::expected<PauseCutter, std::string> {
    const auto& v = kMeetingBoundaryValues;
    auto detector = std::make_shared<segmentation::BoundaryDetector>(segmentation::BoundaryConfig{v[0], v[1], v[2], v[3], v[4], v[5], v[6]}, 16000);
    auto vad = std::make_shared<LoudnessVad>();
    return [detector, vad](std::span<const float> samples) -> std::expected<std::optional<BoundaryCutAt>, std::string> {
      auto cut = segmentation::boundary_detector_push(*detector, *vad, samples);
      if (!cut) return std::unexpected(cut.error());
      if (!*cut) return std::nullopt;
      return BoundaryCutAt{(*cut)->end_ms, (*cut)->forced};
    };
  };
}

// Speech for `speech_ms`, then silence for `quiet_ms`, starting at `first`, in 100 ms blocks.
std::vector<TrackBlock> talk(std::uint64_t first, std::uint64_t speech_ms, std::uint64_t quiet_ms) {
  std::vector<TrackBlock> out;
  std::uint64_t at = first;
  for (std::uint64_t ms = 0; ms < speech_ms + quiet_ms; ms += 100) {
    TrackBlock b{.samples = std::vector<float>(1600, ms < speech_ms ? 0.5F : 0.0F), .start = at};
    for (std::size_t i = 0; i < b.samples.size(); i += 2) b.samples[i] = -b.samples[i];
    at += 1600;
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<std::uint64_t> marks_of(std::vector<TrackBlock> blocks, std::size_t capacity, PauseCutterFactory vad = loud()) {
  auto [btx, brx] = vthread::make_channel<TrackBlock>(0);
  auto [mtx, mrx] = vthread::make_channel<tracks::PauseMark>(capacity);
  for (auto& b : blocks) btx.send(std::move(b));
  btx.release();
  run_boundary_watch(BoundaryWatchStart{MeetingTrack::System, std::move(brx), std::move(mtx), std::move(vad)});
  std::vector<std::uint64_t> out;
  while (auto m = mrx.try_recv()) out.push_back(m->sample);
  return out;
}

TEST(BoundaryWatch, MarksAPauseAfterSpeechAtItsAbsoluteSample) {
  // One second of speech, then silence: the cut lies 200 ms after the speech.
  const auto marks = marks_of(talk(160'000, 1000, 1500), 8);
  ASSERT_FALSE(marks.empty());
  EXPECT_GE(marks[0], 160'000u + 1000u * 16);
  EXPECT_LE(marks[0], 160'000u + 1300u * 16);
}

TEST(BoundaryWatch, AFullMarkQueueTakesAForcedMarkAtTheEndOfTheAudioInstead) {
  // Endless speech forces a cut every 4.5 s; with room for one mark the rest are lost.
  const auto all = marks_of(talk(0, 20'000, 0), 64);
  const auto one = marks_of(talk(0, 20'000, 0), 1);
  ASSERT_GE(all.size(), 3u);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], all[0]);
}

TEST(BoundaryWatch, WithoutADetectorTheTrackHasNoMarks) {
  velto_base::logging::CaptureSink logs;
  const auto marks = marks_of(talk(0, 1000, 1000), 8, [] { return std::expected<PauseCutter, std::string>(std::unexpected(std::string("no model"))); });
  EXPECT_TRUE(marks.empty());
  auto line = logs.find("the boundary watch has no detector; a substitute is never created");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].field("detail"), "no model");
}

}  // namespace
}  // namespace velto_core::meeting::session
