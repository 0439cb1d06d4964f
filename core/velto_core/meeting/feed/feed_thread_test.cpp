// The feed on its own thread, fed while it runs as a fan feeds it.
#include <gtest/gtest.h>

#include "velto_core/meeting/feed/feed_test_support.hpp"

namespace velto_core::meeting::asr_feed {
namespace {

using namespace testing;

// Replaces the rig's input with a fresh channel so the test can send while the feed runs. Its
// capacity of 2048 exceeds the 600 blocks sent, so a slow feed cannot block the sender.
TEST(AsrFeedThread, RunsOnItsNamedThreadAndHandsItsReportToTheJoin) {
  FeedRig rig;
  rig.track = MeetingTrack::System;
  auto [events, feed_side] = velto_base::thread::make_channel<TrackFeedEvent>(2048);
  rig.feed_side = std::move(feed_side);
  auto feed = spawn_asr_feed_thread(rig.start());
  ASSERT_TRUE(feed.has_value()) << feed.error();
  EXPECT_EQ(feed->name(), "velto-meeting-asr-system");

  // Blocks of 10 ms, as capture hands them on, with a silent stretch between two words.
  const std::size_t block = 160;
  std::uint64_t at = 0;
  for (int i = 0; i < 600; ++i) {
    // Sound fills blocks 0 to 111 and 400 to 599, so the silence spans samples 17,920 to 64,000,
    // or 2.88 s, and the words on either side become two utterances.
    const float value = (i < 112 || i >= 400) ? 0.3f : 0.0f;
    ASSERT_TRUE(events.send(TrackFeedEvent::audio(sound_block(at, block, value, at / 16))));
    at += block;
  }
  // Releasing the sender ends the input; the receive loop then takes messages until the feed's
  // side closes too.
  events.release();
  std::vector<FeedMessage> received;
  while (auto m = rig.store_side.recv()) received.push_back(std::move(*m));
  auto report = feed->join();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->outcome, FeedOutcome{});
  EXPECT_EQ(report->track, MeetingTrack::System);
  // Silence counts as fed, giving 600 * 160 = 96,000 samples.
  EXPECT_EQ(report->fed_samples, at);
  EXPECT_EQ(report->skipped_samples, 0u);
  const auto rows = finals(received);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].track, MeetingTrack::System);
  EXPECT_EQ(report->utterance_keys, (std::vector<UtteranceId>{rows[0].id, rows[1].id}));
}

TEST(AsrFeedThread, TheJoinWaitsNoLongerThanAskedWhileTheFeedRuns) {
  FeedRig rig;
  auto feed = spawn_asr_feed_thread(rig.start());
  ASSERT_TRUE(feed.has_value());
  // The input is still open, so the feed cannot have finished, and a timed-out wait leaves the
  // handle usable for the full join below.
  EXPECT_FALSE(feed->join_for(std::chrono::milliseconds(1)).has_value());
  rig.events.release();
  auto report = feed->join();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->outcome, FeedOutcome{});
}

}  // namespace
}  // namespace velto_core::meeting::asr_feed
