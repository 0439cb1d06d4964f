// The feed on the tiny streaming transducer, fed espeak-ng speech as a track delivers it.
#include <gtest/gtest.h>

#include "velto_asr/nemotron/loading.hpp"
#include "velto_asr/testing/nemotron_files.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/feed/feed_test_support.hpp"
#include "velto_core/meeting/feed/nemotron_model.hpp"

namespace velto_core::meeting::asr_feed {
namespace {

TEST(AsrFeedModel, SpokenWordsOfATrackBecomeAStoredUtterance) {
  auto loaded = velto_asr::nemotron::load_nemotron_shared_model(velto_asr::testing::kTestModels / "nemotron",
                                                                velto_asr::testing::kNemotronModelId);
  ASSERT_TRUE(loaded.has_value()) << velto_asr::asr_engine_error_fmt(loaded.error());
  testing::FeedRig rig;
  rig.track = MeetingTrack::System;
  AsrFeedStart start = rig.start();
  start.model = shared_streaming_model(*loaded);
  start.clock = nullptr;

  // One second of silence, the spoken sentence, one second of silence; 100 ms blocks.
  const auto clip = velto_asr::testing::read_speech_clip("hello.f32");
  for (std::size_t at = 0; at < clip.size(); at += 1600) {
    TrackBlock block;
    block.start = at;
    block.at_ms = at / 16;
    block.samples.assign(clip.begin() + static_cast<std::ptrdiff_t>(at),
                         clip.begin() + static_cast<std::ptrdiff_t>(std::min(clip.size(), at + 1600)));
    rig.events.try_send(TrackFeedEvent::audio(std::move(block)));
  }
  rig.events.release();
  const auto report = run_asr_feed(std::move(start));
  EXPECT_EQ(report.outcome, FeedOutcome{});
  EXPECT_EQ(report.fed_samples, clip.size());
  EXPECT_FALSE(report.finalize_note.has_value()) << *report.finalize_note;

  const auto rows = testing::finals(rig.messages());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].raw_text, " hello world from velto");
  EXPECT_EQ(velto_base::text::trim(rows[0].text), "hello world from velto");
  EXPECT_EQ(rows[0].track, MeetingTrack::System);
  // It starts with the grain that first gave text, inside the speech, and runs at least over
  // the four grains its four words came in.
  EXPECT_GE(rows[0].samples.start, 16'000u);
  EXPECT_LT(rows[0].samples.start, 88'834u);
  EXPECT_EQ(rows[0].samples.start % kGrain, 0u);
  EXPECT_GE(rows[0].samples.end, rows[0].samples.start + 4 * kGrain);
}

TEST(AsrFeedModel, WordsOfTheLastPieceAfterAPauseBecomeAnUtteranceOfTheirOwn) {
  auto loaded = velto_asr::nemotron::load_nemotron_shared_model(velto_asr::testing::kTestModels / "nemotron",
                                                                velto_asr::testing::kNemotronModelId);
  ASSERT_TRUE(loaded.has_value()) << velto_asr::asr_engine_error_fmt(loaded.error());
  testing::FeedRig rig;
  AsrFeedStart start = rig.start();
  start.model = shared_streaming_model(*loaded);
  start.clock = nullptr;

  // The sentence up to its second word, a pause that closes those words' utterance, then less
  // than a grain of the third word up to the stop: that word comes only with the finalize.
  const auto clip = velto_asr::testing::read_speech_clip("hello.f32");
  const std::uint64_t pause = 5 * kGrain;
  const std::uint64_t end = pause + 8'000;
  for (std::uint64_t at = 0; at < end; at += 1600) {
    if (at == pause) rig.mark(pause);
    TrackBlock block;
    block.start = at;
    block.at_ms = at / 16;
    block.samples.assign(clip.begin() + static_cast<std::ptrdiff_t>(at),
                         clip.begin() + static_cast<std::ptrdiff_t>(std::min(end, at + 1600)));
    rig.audio(std::move(block));
  }
  rig.events.release();
  const auto report = run_asr_feed(std::move(start));
  EXPECT_EQ(report.outcome, FeedOutcome{});
  EXPECT_EQ(report.fed_samples, end);

  const auto rows = testing::finals(rig.messages());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].raw_text, " hello world");
  EXPECT_EQ(rows[0].samples, (store::Range{3 * kGrain, pause}));
  EXPECT_EQ(rows[1].raw_text, " from");
  EXPECT_EQ(rows[1].samples, (store::Range{pause, end}));
  EXPECT_GT(rows[1].id.seq, rows[0].id.seq);
}

}  // namespace
}  // namespace velto_core::meeting::asr_feed
