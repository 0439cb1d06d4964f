#include "velto_core/meeting/session/boundary_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/live_workers.hpp"
#include "velto_core/segmentation/boundary.hpp"
#include "velto_asr/vad/silero_vad.hpp"
#include "velto_core/segmentation/segmentation_test_support.hpp"

namespace velto_core::meeting::session {
namespace {

namespace vthread = velto_base::thread;
using segmentation::testing::LoudnessVad;

// The program's detector over a voice-activity engine that calls loud audio speech.
PauseCutterFactory loud() {
  return meeting_pause_detector([]() -> std::expected<std::unique_ptr<segmentation::VadEngine>, std::string> {
    return std::make_unique<LoudnessVad>();
  });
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

// Spoken phrases through the program's detector with the voice-activity model dictation uses:
// every pause between phrases gets a mark inside it.
TEST(BoundaryWatch, SpokenPhrasesAreCutInThePausesBetweenThem) {
  const std::filesystem::path dir = std::filesystem::path(VELTO_TEST_MODELS_DIR) / "speech";
  std::ifstream in(dir / "phrases.f32", std::ios::binary);
  std::vector<float> speech((std::filesystem::file_size(dir / "phrases.f32")) / sizeof(float));
  in.read(reinterpret_cast<char*>(speech.data()), static_cast<std::streamsize>(speech.size() * sizeof(float)));
  ASSERT_FALSE(speech.empty());
  // The phrases' own spans, from the file beside it.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> phrases{{8000, 24641}, {34241, 61394}, {74194, 97694}, {113694, 138680}, {148280, 168932}};
  std::vector<TrackBlock> blocks;
  for (std::size_t at = 0; at < speech.size(); at += 1600) {
    const auto end = std::min(speech.size(), at + 1600);
    blocks.push_back(TrackBlock{.samples = std::vector<float>(speech.begin() + static_cast<std::ptrdiff_t>(at), speech.begin() + static_cast<std::ptrdiff_t>(end)),
                                .start = 480'000 + at});
  }
  const auto marks = marks_of(std::move(blocks), 64, meeting_pause_detector([]() -> std::expected<std::unique_ptr<segmentation::VadEngine>, std::string> {
                                auto vad = velto_asr::vad::load_silero_vad(0.5f);
                                if (!vad) return std::unexpected(vad.error());
                                return std::make_unique<velto_asr::vad::SileroVad>(std::move(*vad));
                              }));
  for (std::size_t i = 0; i + 1 < phrases.size(); ++i) {
    const auto from = 480'000 + phrases[i].second, to = 480'000 + phrases[i + 1].first;
    EXPECT_TRUE(std::ranges::any_of(marks, [&](std::uint64_t m) { return m >= from && m <= to; })) << "pause " << i;
  }
  // No mark falls inside a phrase.
  for (const auto m : marks) {
    for (const auto& [a, b] : phrases) EXPECT_FALSE(m > 480'000 + a + 3'200 && m + 3'200 < 480'000 + b) << m;
  }
}

}  // namespace
}  // namespace velto_core::meeting::session
