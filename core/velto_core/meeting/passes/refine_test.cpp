// The refine pass relabels the system track after clustering it whole, and the speaker rows it
// writes; the links and names of rows pin the clustering.
#include "velto_core/meeting/passes/refine.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/passes/passes_test_support.hpp"

namespace velto_core::meeting::passes {
namespace {

using namespace testing;
using store::Attribution;
using store::MeetingTrack;

std::vector<float> voice(int which) {
  std::vector<float> v(8, 0.0F);
  v[static_cast<std::size_t>(which)] = 1.0F;
  v[7] = 0.2F;
  float n = 0;
  for (float x : v) n += x * x;
  for (float& x : v) x /= std::sqrt(n);
  return v;
}

speaker::EmbeddedSegment seg(std::uint64_t start, std::uint64_t end, int who) { return {start, end, true, 0, false, voice(who)}; }

struct Refine : ::testing::Test {
  PassesFixture fx;
  SpeakerWriteContext ctx;
  Refine() {
    fx.add_meeting(store::MeetingState::complete());
    ctx.meeting_id = kMeetingId;
    ctx.store = fx.store();
    ctx.space = "test:space";
  }
  store::Utterance said(std::uint64_t seq, std::uint64_t start, std::uint64_t end, std::string label) {
    // Whole sentences that meet at white space: no seam step moves their words.
    auto u = fx.utterance(seq, MeetingTrack::System, start, end, "Words " + std::to_string(seq) + ".");
    u.raw_text = " " + u.text;
    u.attribution = Attribution::attributed(std::move(label));
    return u;
  }
};

TEST_F(Refine, OneVoiceSplitAcrossTwoLiveRunsBecomesOneSpeaker) {
  // The live lane heard voice A as runs 0 and 1; voice B is run 2.
  LaneResult lane;
  lane.runs = {{0, {seg(0, 48000, 0), seg(96000, 144000, 0)}}, {1, {seg(48000, 96000, 0)}}, {2, {seg(144000, 240000, 1)}}};
  ASSERT_TRUE(fx.db().put_utterances({said(1, 0, 48000, "sys-0"), said(2, 48000, 96000, "sys-1"), said(3, 96000, 144000, "sys-0"),
                                      said(4, 144000, 240000, "sys-2")}));
  std::vector<std::string> published;
  MeetingEvents events{[&](const Utterance& u) { published.push_back(u.attribution.speaker); }, nullptr};

  const auto refined = run_refine_pass(ctx, events, lane, {}, {}, {}, std::nullopt);
  ASSERT_EQ(refined.size(), 2u);
  EXPECT_EQ(refined[0].label, "sys-0");
  EXPECT_EQ(refined[1].label, "sys-2");
  const auto us = *fx.db().list_utterances(kMeetingId);
  ASSERT_EQ(us.size(), 4u);
  EXPECT_EQ(us[1].attribution, Attribution::attributed("sys-0"));  // relabelled
  EXPECT_EQ(us[1].revision, 1u);
  EXPECT_EQ(us[0].revision, 0u);  // already right: untouched
  EXPECT_EQ(us[3].attribution, Attribution::attributed("sys-2"));
  EXPECT_EQ(published, std::vector<std::string>{"sys-0"});
  // Each speaker's row with its voiceprint candidate.
  const auto rows = *fx.db().list_speaker_rows(kMeetingId);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].speaker, "sys-0");
  ASSERT_TRUE(rows[0].voiceprint);
  EXPECT_EQ(rows[0].voiceprint->clean_ms, 9000u);
  EXPECT_EQ(rows[0].voiceprint->space, "test:space");
}

// A segment the live lane gave to one speaker stays there when the two speakers' whole voices
// do not agree, even though the segment alone sounds more like the other: the stop never
// undoes a split the refine's own evidence cannot overturn.
TEST_F(Refine, ALiveSplitTheWholeVoicesDoNotOverturnStays) {
  auto mixed = [](std::uint64_t start, std::uint64_t end) {
    std::vector<float> v(8, 0.0F);
    v[0] = 0.8F;
    v[1] = 0.6F;
    return speaker::EmbeddedSegment{start, end, true, 0, false, v};
  };
  LaneResult lane;
  lane.runs = {{0, {seg(0, 112000, 0), seg(112000, 224000, 0)}}, {1, {seg(224000, 336000, 1), mixed(336000, 448000)}}};
  const auto clustered = cluster_meeting_voices(lane, {}, {}, {}, ctx.tuning);
  ASSERT_EQ(clustered.speaker_of.size(), 4u);
  EXPECT_EQ(clustered.speaker_of[0], clustered.speaker_of[1]);
  EXPECT_NE(clustered.speaker_of[1], clustered.speaker_of[2]);
  EXPECT_EQ(clustered.speaker_of[2], clustered.speaker_of[3]);
}

TEST_F(Refine, APersonsCorrectionIsNeverRelabelled) {
  LaneResult lane;
  lane.runs = {{0, {seg(0, 96000, 0)}}, {1, {seg(96000, 192000, 1)}}};
  auto mine = said(2, 96000, 192000, "sys-0");
  mine.attribution = Attribution::corrected("sys-0", true);
  ASSERT_TRUE(fx.db().put_utterances({said(1, 0, 96000, "sys-1"), mine}));
  const HumanLocks locks{human_label_pins({mine}), {}};
  run_refine_pass(ctx, {}, lane, locks, {}, {}, std::nullopt);
  const auto us = *fx.db().list_utterances(kMeetingId);
  EXPECT_EQ(us[1].attribution, Attribution::corrected("sys-0", true));
}

TEST(RowLinks, NamesAndLinksOfRows) {
  auto row = [](std::uint32_t n, std::optional<std::string> name, std::optional<std::string> person, store::SpeakerRetention retention,
                store::LinkBand band = store::LinkBand::Identified) {
    SpeakerAssignment r;
    r.speaker = system_label(n);
    r.local_id = n + 1;
    r.display_name = std::move(name);
    r.retention = retention;
    if (person) r.link = store::PersonLink{*person, "Ana", band};
    return r;
  };
  using store::SpeakerRetention;
  const auto links = collect_row_links({row(5, "Bo", std::nullopt, SpeakerRetention::PerSession),
                                        row(3, "Cy", "P", SpeakerRetention::PerSession),
                                        row(2, std::nullopt, "P", SpeakerRetention::Persistent)});
  EXPECT_EQ(links.linked, (std::vector<std::pair<std::string, std::uint32_t>>{{"P", 2}}));
  EXPECT_EQ(links.named, (std::vector<std::pair<std::string, std::uint32_t>>{{"Cy", 3}, {"Bo", 5}}));
  EXPECT_EQ(links.identified_names, (std::vector<std::pair<std::string, std::string>>{{"Ana", "P"}}));
  // A live link the rows contradict is dropped.
  EXPECT_EQ(live_links_that_hold({{"Q", 2}, {"P", 2}, {"Q", 3}, {"Q", 9}}, links),
            (std::vector<std::pair<std::string, std::uint32_t>>{{"P", 2}, {"Q", 9}}));
  // Two named rows of the same name end in one group.
  const auto named = collect_row_links({row(2, "Dee", std::nullopt, SpeakerRetention::PerSession), row(5, "Dee", std::nullopt, SpeakerRetention::PerSession)});
  LaneResult lane;
  lane.runs = {{2, {seg(0, 16000, 0)}}, {5, {seg(16000, 32000, 1)}}};
  EXPECT_EQ(refine_group_pins(lane, named, {}, {}), (std::vector<GroupPin>{{2, 0}, {2, 16000}}));
}

TEST(SpeakerRows, ARowIsPublishedOnlyOnceItIsStored) {
  PassesFixture fx;
  fx.add_meeting(store::MeetingState::complete());
  velto_base::logging::CaptureSink log;
  SpeakerWriteContext ctx{kMeetingId, fx.store(), {}, {}, {}, "space"};
  std::vector<std::string> published;
  MeetingEvents events{nullptr, [&](const SpeakerAssignment& r) { published.push_back(r.speaker); }};
  // A vector that cannot be stored: the row is refused, and nobody hears of it.
  write_speaker_row(ctx, events, MeetingTrack::System, 3, {}, {1.0F, std::nanf("")}, ctx.space, 5000);
  EXPECT_TRUE(published.empty());
  EXPECT_TRUE(log.contains("a speaker row could not be written"));
  EXPECT_TRUE(fx.db().list_speaker_rows(kMeetingId)->empty());
  write_speaker_row(ctx, events, MeetingTrack::System, 3, {}, {1.0F, 0.0F}, ctx.space, 5000);
  EXPECT_EQ(published, std::vector<std::string>{"sys-3"});
  EXPECT_EQ(fx.db().list_speaker_rows(kMeetingId)->size(), 1u);
}

}  // namespace
}  // namespace velto_core::meeting::passes
