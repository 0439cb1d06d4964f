#include "velto_core/speaker/tracks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace velto_core::speaker::tracks {
namespace {

constexpr std::uint64_t kMs = 16;  // samples a millisecond

// A unit vector at `cos` to the first axis, in the plane of the first two.
std::vector<float> at_cos(float c) { return {c, std::sqrt(1.0F - c * c), 0.0F}; }
std::vector<float> axis(std::size_t i) {
  std::vector<float> v(3, 0.0F);
  v[i] = 1.0F;
  return v;
}

SpeakerRun run_of(std::uint64_t start_ms, std::uint64_t length_ms) { return {start_ms * kMs, (start_ms + length_ms) * kMs, 0, false}; }

// Runs given one by one with their live local ids.
SpeakerTrackSet set_of(std::initializer_list<std::tuple<std::uint64_t, std::vector<float>, std::int32_t>> runs) {
  SpeakerTrackSet s;
  std::uint64_t at = 0;
  for (const auto& [ms, e, local] : runs) {
    s.runs.push_back(run_of(at, ms));
    s.embeddings.push_back(e);
    s.locals.push_back(local);
    at += ms + 100;
  }
  return s;
}

TEST(SpeakerTrackSet, AssignAndScore) {
  SpeakerTrackSet s;
  s.join_threshold = 100.0F;  // the first run starts track 0 whatever the threshold
  EXPECT_EQ(assign_run(s, run_of(0, 1000), axis(0)).first, 0);
  s.join_threshold = 0.68F;
  EXPECT_EQ(assign_run(s, run_of(2000, 1000), at_cos(0.67F)).first, 1);
  auto joined = assign_run(s, run_of(4000, 1000), axis(0));
  EXPECT_EQ(joined.first, 0);
  ASSERT_EQ(joined.second.size(), 2U);
  // Members at 0.9 and 0.5 to a new run score 0.7 for their track.
  SpeakerTrackSet two;
  assign_run(two, run_of(0, 1000), axis(0));
  assign_run_to_local(two, 0, run_of(2000, 1000), at_cos(0.4F));
  // Cosines to the members of (0.9, 0.5)-ish: checked through the mean of the two best.
  const auto probe = at_cos(0.9F);
  const double expected = (cosine(probe, two.embeddings[0]) + cosine(probe, two.embeddings[1])) / 2.0;
  EXPECT_NEAR(track_scores(two, probe)[0].score, expected, 1e-6);
  // Another dimension: no scores, a new track; a wanted id no track has hands out next_local.
  EXPECT_TRUE(track_scores(two, {1.0F, 0.0F}).empty());
  EXPECT_EQ(assign_run_to_local(two, 7, run_of(9000, 10), {1.0F, 0.0F}).first, 1);
  EXPECT_EQ(run_ms({100, 50, std::nullopt, false}), 0U);
}

TEST(SpeakerTrackSet, TrackVoiceSelection) {
  auto voice_of = [](std::vector<std::uint64_t> lengths) {
    SpeakerTrackSet s;
    std::uint64_t at = 0;
    for (const auto ms : lengths) {
      assign_run_to_local(s, 0, run_of(at, ms), axis(0));
      at += ms;
    }
    return track_voice(s, 0, SpeakerTuning{});
  };
  EXPECT_EQ(voice_of({4000, 2000, 2000, 1000})->second, 9000U);
  EXPECT_EQ(voice_of(std::vector<std::uint64_t>(20, 5000))->second, 100000U);
  EXPECT_EQ(voice_of({5000, 5000, 5000, 2900})->second, 15000U);
  EXPECT_FALSE(track_voice(SpeakerTrackSet{}, 0, SpeakerTuning{}));
}

TEST(SpeakerClustering, MergesSettlesAndNumbers) {
  const SpeakerTuning t;
  SpeakerTrackSet empty;
  empty.placements.push_back({});
  EXPECT_TRUE(constrained_track_clustering(empty, t, {}).empty());
  EXPECT_TRUE(empty.placements.empty());

  // Short clusters only, nothing pinned: every run unplaced, local -1.
  auto shorts = set_of({{1000, axis(0), 0}, {1000, axis(1), 1}});
  constrained_track_clustering(shorts, t, {});
  EXPECT_EQ(shorts.locals, (std::vector<std::int32_t>{-1, -1}));
  EXPECT_EQ(shorts.placements[0].outcome, PlacementOutcome::Unplaced);

  // One long run keeps its live id; with none, it gets a fresh one from 0 after a wrapped next.
  auto one = set_of({{7000, axis(0), 5}});
  one.next_local = 9;
  EXPECT_TRUE(constrained_track_clustering(one, t, {}).empty());
  EXPECT_EQ(one.locals[0], 5);
  auto unnamed = set_of({{7000, axis(0), -1}, {7000, axis(1), -1}});
  unnamed.next_local = 4294967295U;
  constrained_track_clustering(unnamed, t, {});
  EXPECT_EQ(unnamed.locals, (std::vector<std::int32_t>{0, 1}));

  // Cosine exactly at the merge threshold merges; just below stays apart.
  auto at_threshold = set_of({{7000, axis(0), 0}, {7000, at_cos(0.6F), 1}});
  constrained_track_clustering(at_threshold, t, {});
  EXPECT_EQ(at_threshold.locals, (std::vector<std::int32_t>{0, 0}));
  auto below = set_of({{7000, axis(0), 0}, {7000, at_cos(std::nextafter(0.6F, 0.0F)), 1}});
  constrained_track_clustering(below, t, {});
  EXPECT_EQ(below.locals, (std::vector<std::int32_t>{0, 1}));

  // Equal smallest live ids: the first in order keeps 2, the other a fresh id.
  auto twos = set_of({{7000, axis(0), 2}, {7000, axis(1), 2}});
  twos.next_local = 3;
  auto moves = constrained_track_clustering(twos, t, {});
  EXPECT_EQ(twos.locals, (std::vector<std::int32_t>{2, 3}));
  ASSERT_EQ(moves.size(), 1U);
  EXPECT_EQ(moves[0].local, 3);
  EXPECT_EQ(twos.next_local, 4U);
}

TEST(SpeakerClustering, LocksAndOrphans) {
  const SpeakerTuning t;
  // A cannot-link keeps two alike runs apart, also through a third.
  auto apart = set_of({{7000, axis(0), 0}, {7000, axis(0), 0}, {7000, axis(0), 0}});
  const auto starts = [&](std::size_t i) { return apart.runs[i].start; };
  constrained_track_clustering(apart, t, {{LockKind::CannotLink, 0, starts(0), starts(2)}});
  EXPECT_NE(apart.locals[0], apart.locals[2]);

  // A must-link joins unlike runs; a lock on a start no run has is ignored.
  auto linked = set_of({{7000, axis(0), 0}, {7000, axis(1), 1}});
  constrained_track_clustering(linked, t, {{LockKind::MustLink, 0, linked.runs[0].start, linked.runs[1].start},
                                          {LockKind::MustLink, 0, 12345, linked.runs[0].start}});
  EXPECT_EQ(linked.locals[0], linked.locals[1]);

  // Two pins to different ids on one cluster: the second is ignored. PinFollow gathers every
  // run whose live id is the pin's, however far apart.
  auto pinned = set_of({{1000, axis(0), 3}, {7000, axis(1), 1}, {1000, axis(2), 3}});
  constrained_track_clustering(pinned, t, {{LockKind::PinFollow, 3, pinned.runs[0].start, 0},
                                          {LockKind::Pin, 8, pinned.runs[2].start, 0}});
  EXPECT_EQ(pinned.locals, (std::vector<std::int32_t>{3, 1, 3}));

  // An unpinned cluster whose smallest live id is some pin gets a fresh id.
  auto clash = set_of({{7000, axis(0), 4}, {7000, axis(1), 9}});
  clash.next_local = 10;
  constrained_track_clustering(clash, t, {{LockKind::Pin, 4, clash.runs[1].start, 0}});
  EXPECT_EQ(clash.locals, (std::vector<std::int32_t>{10, 4}));

  // A short run unlike every settled speaker follows the run before it at 0.45, not without one.
  auto follow = set_of({{7000, axis(0), 0}, {1000, at_cos(0.46F), 5}});
  constrained_track_clustering(follow, t, {});
  EXPECT_EQ(follow.locals, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(follow.placements[0].outcome, PlacementOutcome::Previous);
  // Without one it still goes to the speaker it sounds most like: no speech is left without one
  // while a speaker is settled.
  auto first = set_of({{1000, at_cos(0.2F), 5}, {7000, axis(0), 0}});
  constrained_track_clustering(first, t, {});
  EXPECT_EQ(first.placements[0].outcome, PlacementOutcome::Nearest);
  EXPECT_EQ(first.locals[0], first.locals[1]);
}

// The live lane's speakers as the refine's seeds: one track a local id.
SpeakerTrackSet seeded(SpeakerTrackSet s) {
  for (std::size_t i = 0; i < s.runs.size(); ++i) {
    auto t = std::find_if(s.tracks.begin(), s.tracks.end(), [&](const SpeakerTrack& x) { return x.local == s.locals[i]; });
    if (t == s.tracks.end()) t = s.tracks.insert(s.tracks.end(), SpeakerTrack{.local = s.locals[i]});
    t->members.push_back(i);
  }
  return s;
}

// Six turns of each of two voices, alternating: clips `within` alike inside each voice, each
// voice's shared part at `c` to the other's (within * c across); `local(turn, voice)` is the
// live speaker.
SpeakerTrackSet two_voices(float within, float c, const std::function<std::int32_t(std::size_t, std::size_t)>& local) {
  constexpr std::size_t kTurns = 6, kDims = 2 + 2 * kTurns;
  const float a = std::sqrt(within), b = std::sqrt(1.0F - within), sn = std::sqrt(1.0F - c * c);
  SpeakerTrackSet voices;
  for (std::size_t k = 0; k < kTurns; ++k) {
    for (std::size_t v = 0; v < 2; ++v) {
      std::vector<float> e(kDims, 0.0F);
      e[0] = a * (v == 0 ? 1.0F : c);
      e[1] = a * (v == 0 ? 0.0F : sn);
      e[2 + 2 * k + v] = b;  // what is this clip's own
      voices.runs.push_back(run_of(voices.runs.size() * 7100, 7000));
      voices.embeddings.push_back(std::move(e));
      voices.locals.push_back(local(k, v));
    }
  }
  return voices;
}

// Both voices shown live as one speaker.
SpeakerTrackSet one_speaker_two_voices(float within, float c) {
  return two_voices(within, c, [](std::size_t, std::size_t) { return 0; });
}

TEST(SpeakerClustering, LiveSpeakersJoinOnlyWhereTheSplitDoesNotHold) {
  const SpeakerTuning t;
  auto v = [](float a, float b, float c, float d, float e) { return std::vector<float>{a, b, c, d, e}; };
  // Live speaker 0 holds two voices (its runs at 0.3), live speaker 1 one voice near one of them
  // (its runs at 0.7, 0.44 across): a mixed group's spread would draw the tight voice into it.
  const auto mixed_a = v(1, 0, 0, 0, 0), mixed_b = v(0.3F, std::sqrt(0.91F), 0, 0, 0);
  const auto tight_a = v(0, std::sqrt(0.85F), std::sqrt(0.15F), 0, 0), tight_b = v(0, std::sqrt(0.85F), -std::sqrt(0.15F), 0, 0);
  // Live speakers 2 and 3 are one voice the live lane split; a live speaker of two fragments far
  // less alike than they are to speaker 2 is no voice of its own and joins it too.
  const auto half = v(0, 0, 0, 1, 0), other_half = v(0, 0, 0, 0.9F, std::sqrt(0.19F));
  const auto fragment_a = v(0, 0, 0, 0.6F, 0.8F), fragment_b = v(0, 0, 0, 0.6F, -0.8F);
  auto set = seeded(set_of({{7000, mixed_a, 0}, {7000, tight_a, 1}, {7000, half, 2}, {7000, mixed_b, 0}, {7000, tight_b, 1},
                            {7000, other_half, 3}, {7000, half, 2}, {7000, other_half, 3}, {7000, fragment_a, 4}, {7000, fragment_b, 4}}));
  constrained_track_clustering(set, t, {}, ClusterSeeds::Tracks);
  EXPECT_EQ(set.locals, (std::vector<std::int32_t>{0, 1, 2, 0, 1, 2, 2, 2, 2, 2}));
}

TEST(SpeakerClustering, VoiceGraphSeedsJoinLiveSpeakersByTheirVoices) {
  const SpeakerTuning t;
  // Two loose voices (clips 0.5 alike within, 0.375 across): six turns of each, the first voice's
  // split by the live lane between speakers 0 and 1, the second's all speaker 2. Merged by their
  // similarity level, all three live speakers become one; the graph keeps the two voices apart.
  const auto voices = two_voices(0.5F, 0.75F, [](std::size_t k, std::size_t v) { return v == 0 ? static_cast<std::int32_t>(k % 2) : 2; });
  auto set = seeded(voices);
  constrained_track_clustering(set, t, {}, ClusterSeeds::Voices);
  for (std::size_t i = 0; i < set.locals.size(); ++i) EXPECT_EQ(set.locals[i], set.locals[i % 2]) << i;
  EXPECT_NE(set.locals[0], set.locals[1]);
  auto live = seeded(voices);
  constrained_track_clustering(live, t, {}, ClusterSeeds::Tracks);
  EXPECT_EQ(live.locals[0], live.locals[1]);
  // One cluster of the graph is not enough: the voices must also be alike to the merge threshold.
  SpeakerTuning strict;
  strict.merge_threshold = 1.5F;
  auto held = seeded(voices);
  constrained_track_clustering(held, strict, {}, ClusterSeeds::Voices);
  EXPECT_NE(held.locals[0], held.locals[2]);
  // A pin over a turn of each voice still holds them together.
  auto pinned = seeded(voices);
  constrained_track_clustering(pinned, t, {{LockKind::Pin, 9, pinned.runs[0].start, 0}, {LockKind::Pin, 9, pinned.runs[1].start, 0}},
                               ClusterSeeds::Voices);
  EXPECT_EQ(pinned.locals[0], pinned.locals[1]);
  // A live speaker that holds both voices is not taken apart.
  auto mixed = voices;
  for (auto& l : mixed.locals) l = l == 2 ? 0 : l;
  auto whole = seeded(mixed);
  constrained_track_clustering(whole, t, {}, ClusterSeeds::Voices);
  for (std::size_t i = 0; i < whole.locals.size(); ++i) {
    if (mixed.locals[i] == 0) {
      EXPECT_EQ(whole.locals[i], whole.locals[1]) << i;
    }
  }
}

TEST(SpeakerClustering, VoiceGraphPartsALiveSpeakerOfTwoCloseVoices) {
  SpeakerTuning t;
  t.close_voice_within = 0.75F;
  t.close_voice_apart = 0.05F;
  const auto parted_as_voices = [](const SpeakerTrackSet& set) {
    for (std::size_t i = 0; i < set.locals.size(); ++i) EXPECT_EQ(set.locals[i], set.locals[i % 2]) << i;
    EXPECT_NE(set.locals[0], set.locals[1]);
  };
  const auto whole = [](const SpeakerTrackSet& set) {
    for (std::size_t i = 0; i < set.locals.size(); ++i) EXPECT_EQ(set.locals[i], set.locals[0]) << i;
  };
  // Two synthesised voices, 0.9 alike within and 0.675 across, that the live lane joined.
  auto close = seeded(one_speaker_two_voices(0.9F, 0.75F));
  constrained_track_clustering(close, t, {}, ClusterSeeds::Voices);
  parted_as_voices(close);
  // 0.81 across is apart by the margin, but not by a wider one.
  auto closer = seeded(one_speaker_two_voices(0.9F, 0.9F));
  constrained_track_clustering(closer, t, {}, ClusterSeeds::Voices);
  parted_as_voices(closer);
  SpeakerTuning wide = t;
  wide.close_voice_apart = 0.15F;
  auto held = seeded(one_speaker_two_voices(0.9F, 0.9F));
  constrained_track_clustering(held, wide, {}, ClusterSeeds::Voices);
  whole(held);
  // Not with the setting off, nor where the voices are not apart by the margin (0.86 across).
  SpeakerTuning off = t;
  off.close_voice_within = 0.0F;
  auto kept = seeded(one_speaker_two_voices(0.9F, 0.75F));
  constrained_track_clustering(kept, off, {}, ClusterSeeds::Voices);
  whole(kept);
  auto near = seeded(one_speaker_two_voices(0.9F, 0.96F));
  constrained_track_clustering(near, t, {}, ClusterSeeds::Voices);
  whole(near);
  // A run of neither voice, alone in the graph's cluster, does not hold the parting back: it
  // goes with the voice it is more alike (0.28 to the first's clips, 0 to the second's).
  auto odd = one_speaker_two_voices(0.9F, 0.75F);
  for (auto& e : odd.embeddings) e.push_back(0.0F);
  std::vector<float> stray(odd.embeddings.front().size(), 0.0F);
  stray[0] = 0.3F;
  stray.back() = std::sqrt(1.0F - 0.09F);
  odd.runs.push_back(run_of(odd.runs.size() * 7100, 7000));
  odd.embeddings.push_back(std::move(stray));
  odd.locals.push_back(0);
  auto with_stray = seeded(odd);
  constrained_track_clustering(with_stray, t, {}, ClusterSeeds::Voices);
  for (std::size_t i = 0; i + 1 < with_stray.locals.size(); ++i) EXPECT_EQ(with_stray.locals[i], with_stray.locals[i % 2]) << i;
  EXPECT_NE(with_stray.locals[0], with_stray.locals[1]);
  EXPECT_EQ(with_stray.locals.back(), with_stray.locals[0]);
  // A loose voice (a recorded person's groups agree far less within) is never parted so.
  auto loose = seeded(one_speaker_two_voices(0.5F, 0.5F));
  constrained_track_clustering(loose, t, {}, ClusterSeeds::Voices);
  whole(loose);
}

TEST(SpeakerClustering, LiveSpeakersJoinNoOneThroughAMixedSpeaker) {
  // Live speaker 0 the lane mixed of several people (0.07 within), 0.17 to 0.26 alike to each of
  // five loose people in the graph's one cluster (0.37 to 0.69 within, 0.1 to one another), 1 a
  // voice of another cluster: it has no voice of its own beside any of them.
  const std::vector<std::size_t> cluster = {0, 1, 0, 0, 0, 0, 0};
  const std::vector<float> within = {0.07F, 0.9F, 0.63F, 0.37F, 0.67F, 0.53F, 0.69F};
  std::vector<std::vector<float>> across(7, std::vector<float>(7, 0.1F));
  const std::vector<float> to_mixed = {0.0F, 0.0F, 0.19F, 0.17F, 0.2F, 0.2F, 0.26F};
  for (std::size_t k = 0; k < 7; ++k) across[0][k] = across[k][0] = to_mixed[k];
  const auto group = join_live_speakers(cluster, within, across, 0.8F, 0.0F);
  // It joins the one it is most alike, and the five stay apart.
  EXPECT_EQ(group[0], group[6]);
  EXPECT_EQ(std::set<std::size_t>(group.begin(), group.end()).size(), 6U);
  // Beside one voice alone, fragments with no voice of their own still join it.
  const auto pair = join_live_speakers({0, 0}, {0.07F, 0.63F}, {{0.0F, 0.19F}, {0.19F, 0.0F}}, 0.8F, 0.0F);
  EXPECT_EQ(pair[0], pair[1]);
}

TEST(SpeakerClustering, FragmentsOfOneVoiceJoinWhereTheGraphFindsOne) {
  // One recorded person the lane showed as three speakers: a loose one (0.30 within), a tight
  // one alike to it (0.41 across, 0.86 for their spreads), and one alike to neither. The split
  // holds the tight one apart, and the graph, made to find two voices, put it in another cluster.
  const std::vector<std::size_t> cluster = {0, 1, 0};
  const std::vector<float> within = {0.30F, 0.76F, 0.5F};
  const std::vector<std::vector<float>> across = {{0.0F, 0.41F, 0.2F}, {0.41F, 0.0F, 0.2F}, {0.2F, 0.2F, 0.0F}};
  const auto kept = join_live_speakers(cluster, within, across, 0.8F, 0.5F);
  EXPECT_EQ(std::set<std::size_t>(kept.begin(), kept.end()).size(), 3U);
  // The graph, allowed one voice, found one: the two alike to the merge threshold join, the
  // third, alike to neither, stays.
  const auto one = join_live_speakers(cluster, within, across, 0.8F, 0.5F, true);
  EXPECT_EQ(one[0], one[1]);
  EXPECT_NE(one[0], one[2]);
}

TEST(SpeakerClustering, OneVoiceJoinsNoTwoPeopleThroughAThird) {
  // Three people on a call that the graph, allowed one voice, heard as one (live speakers 0 to 2,
  // alike 0.26 to 0.67 for their spreads), and a small live speaker 3 of two runs alike 0.76 to
  // 0.93 to each of them.
  const std::vector<std::size_t> cluster = {0, 1, 2, 1};
  const std::vector<float> within = {0.64F, 0.40F, 0.51F, 0.59F};
  const std::vector<std::vector<float>> across = {
      {0.0F, 0.34F, 0.15F, 0.49F}, {0.34F, 0.0F, 0.26F, 0.45F}, {0.15F, 0.26F, 0.0F, 0.42F}, {0.49F, 0.45F, 0.42F, 0.0F}};
  const std::vector<std::size_t> runs = {3, 15, 13, 2};
  const auto group = join_live_speakers(cluster, within, across, 0.75F, 0.5F, true, runs);
  // It joins the one it is most alike, and the three stay apart.
  EXPECT_EQ(group[3], group[1]);
  EXPECT_EQ(std::set<std::size_t>(group.begin(), group.end()).size(), 3U);
  // Fragments of one voice that agree as a whole all join, whichever pair is most alike.
  const std::vector<std::vector<float>> one_voice = {
      {0.0F, 0.45F, 0.42F, 0.44F}, {0.45F, 0.0F, 0.40F, 0.46F}, {0.42F, 0.40F, 0.0F, 0.41F}, {0.44F, 0.46F, 0.41F, 0.0F}};
  const auto whole = join_live_speakers(cluster, within, one_voice, 0.75F, 0.5F, true, runs);
  EXPECT_EQ(std::set<std::size_t>(whole.begin(), whole.end()).size(), 1U);
}

// Two loose voices, each split by the live lane into two live speakers (its turns in turn): a
// turn agrees at 0.6 with the other turns of its live speaker and 0.4 with the voice's other
// speaker's, a voice's shared part is at `c` to the other voice's (0.4 * c across).
SpeakerTrackSet fragmented_voices(float c) {
  constexpr std::size_t kTurns = 6, kDims = 2 + 4 + 2 * kTurns;
  const float shared = std::sqrt(0.4F), fragment = std::sqrt(0.2F), own = std::sqrt(0.4F);
  SpeakerTrackSet voices;
  for (std::size_t k = 0; k < kTurns; ++k) {
    for (std::size_t v = 0; v < 2; ++v) {
      const std::size_t live = 2 * v + k % 2;
      std::vector<float> e(kDims, 0.0F);
      e[0] = shared * (v == 0 ? 1.0F : c);
      e[1] = shared * (v == 0 ? 0.0F : std::sqrt(1.0F - c * c));
      e[2 + live] = fragment;
      e[6 + 2 * k + v] = own;
      voices.runs.push_back(run_of(voices.runs.size() * 7100, 7000));
      voices.embeddings.push_back(std::move(e));
      voices.locals.push_back(static_cast<std::int32_t>(live));
    }
  }
  return seeded(voices);
}

TEST(SpeakerClustering, VoiceGraphJoinsFragmentsOfOneVoiceByTheMeetingsOtherVoices) {
  SpeakerTuning t;
  t.merge_threshold = 0.8F;
  t.voice_contrast = 0.5F;
  // 0.4 across against 0.6 within: the level's test refuses them. The other voice scores -0.2.
  auto set = fragmented_voices(-0.5F);
  constrained_track_clustering(set, t, {}, ClusterSeeds::Voices);
  for (std::size_t i = 0; i < set.locals.size(); ++i) EXPECT_EQ(set.locals[i], set.locals[i % 2]) << i;
  EXPECT_NE(set.locals[0], set.locals[1]);
  // Not with the setting off, nor where the other voice is not far enough below (0.2 across).
  SpeakerTuning off = t;
  off.voice_contrast = 0.0F;
  auto kept = fragmented_voices(-0.5F);
  constrained_track_clustering(kept, off, {}, ClusterSeeds::Voices);
  EXPECT_NE(kept.locals[0], kept.locals[2]);
  auto near = fragmented_voices(0.5F);
  constrained_track_clustering(near, t, {}, ClusterSeeds::Voices);
  EXPECT_NE(near.locals[0], near.locals[2]);
}

}  // namespace
}  // namespace velto_core::speaker::tracks
