// The timeline's order, span lookup and sample-to-time mapping.
#include "velto_core/meeting/timeline/timeline.hpp"

#include <gtest/gtest.h>

namespace velto_core::meeting::timeline {
namespace {

// Builds an utterance with just the fields that order and overlap use; seq serves as its label in
// the expectations.
Utterance at(std::uint64_t seq, MeetingTrack track, std::uint64_t start, std::uint64_t end) {
  Utterance u;
  u.id = {"m", seq};
  u.track = track;
  u.samples = {start, end};
  return u;
}

std::vector<std::uint64_t> seqs(const UtteranceBatch& b) {
  std::vector<std::uint64_t> out;
  for (const auto& u : b.utterances) out.push_back(u.id.seq);
  return out;
}

TEST(Timeline, InsertKeepsTrackThenStartOrder) {
  UtteranceBatch b;
  timeline_insert_utterance(b, at(1, MeetingTrack::Microphone, 100, 200));
  timeline_insert_utterance(b, at(2, MeetingTrack::Microphone, 100, 150));  // same start: after the first
  timeline_insert_utterance(b, at(3, MeetingTrack::System, 0, 50));         // earliest, still after the microphone
  // Inserted last but starting at 0, it must move in front of both earlier microphone rows, which
  // gives 4, 1, 2, 3.
  timeline_insert_utterance(b, at(4, MeetingTrack::Microphone, 0, 10));
  EXPECT_EQ(seqs(b), (std::vector<std::uint64_t>{4, 1, 2, 3}));
}

TEST(Timeline, SpanLookup) {
  UtteranceBatch b;
  timeline_insert_utterance(b, at(1, MeetingTrack::Microphone, 0, 100));
  timeline_insert_utterance(b, at(2, MeetingTrack::Microphone, 100, 200));
  timeline_insert_utterance(b, at(3, MeetingTrack::System, 0, 300));
  struct Case {
    MeetingTrack track;
    std::uint64_t start, end;
    // Positions in the whole batch, not within the track: the system utterance stands behind two
    // microphone ones and so is found at 2.
    std::vector<std::size_t> found;
  } cases[] = {
      {MeetingTrack::Microphone, 100, 150, {1}},
      {MeetingTrack::Microphone, 50, 50, {0}},
      {MeetingTrack::Microphone, 100, 100, {}},
      {MeetingTrack::Microphone, 0, 1000, {0, 1}},
      {MeetingTrack::Microphone, 200, 300, {}},
      {MeetingTrack::System, 100, 150, {2}},
  };
  // For microphone 100..100 nothing is found: the first utterance ends at 100 and the second
  // starts there, so neither holds 100 inside.
  for (const auto& c : cases) EXPECT_EQ(timeline_track_slice(b, c.track, c.start, c.end), c.found) << c.start << ".." << c.end;
  EXPECT_TRUE(timeline_track_slice(UtteranceBatch{}, MeetingTrack::System, 0, 10).empty());
}

TEST(Timeline, SampleToMilliseconds) {
  struct Case {
    std::vector<ClockAnchor> anchors;
    std::uint64_t sample;
    // No value means no anchors, which differs from 0, the floor reached for sample 0 with an
    // anchor at sample 800 and 10 ms: 50 ms back would lie below 0.
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {{}, 5, std::nullopt},
      {{{16000, 5000}}, 16000, 5000},
      {{{16000, 5000}}, 0, 4000},
      {{{16000, 5000}}, 32008, 6000},
      {{{800, 10}}, 0, 0},
      {{{0, 0}, {16000, 2000}}, 8000, 1000},
      {{{0, 0}, {100, 10}, {100, 20}, {200, 30}}, 100, 20},
      {{{0, 0}, {100, 10}, {100, 20}, {200, 30}}, 150, 25},
      {{{0, 1000}, {16000, 900}}, 8000, 1000},
      // A long meeting: the product of the spans does not fit 64 bits.
      {{{0, 0}, {std::uint64_t{1} << 40, std::uint64_t{1} << 40}}, std::uint64_t{1} << 39, std::uint64_t{1} << 39},
  };
  // With two anchors at sample 100, position 100 gives 20 and 150 lies halfway from 20 to 30: the
  // later twin starts the next stretch.
  for (const auto& c : cases) EXPECT_EQ(timeline_sample_to_ms(c.anchors, c.sample), c.ms) << c.sample;
}

}  // namespace
}  // namespace velto_core::meeting::timeline
