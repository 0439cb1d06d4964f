// The utterance and revision rows' exact written form and what their readers accept.
#include <gtest/gtest.h>

#include <string>

#include "velto_core/meeting/store/transcript.hpp"

namespace velto_core::meeting::store {
namespace {

// Shared by the first two tests. The refusal cases replace fragments of this row's written form,
// so a value changed here must be changed in those fragments too.
Utterance sample_utterance() {
  Utterance u;
  // The largest 64-bit seq shows that the number is written and read as an integer; a double would
  // round it.
  u.id = {"m1", 18446744073709551615ull};
  u.track = MeetingTrack::System;
  u.attribution = Attribution::corrected("sys-2", true);
  u.revision = 3;
  u.epoch = 1;
  // The literal is split because a hex escape takes in every hex digit that follows; joined, the
  // final b would become part of the number.
  u.raw_text = "a\x0b" "b";
  u.text = "Line\n\"q\" é";
  u.normalize = {2, 0, true};
  u.samples = {8960, 17921};
  u.host_ms = {560, 1120};
  // 17921 is one sample past 2 × 8960, and the expected range is 1 to 3: that single extra sample
  // is enough to take in another slot.
  u.slots = slots_of(u.samples);
  return u;
}

TEST(TranscriptRowFormat, UtteranceWrittenExactlyAndReadBack) {
  const Utterance u = sample_utterance();
  EXPECT_EQ(u.slots, (Range{1, 3}));
  const std::string text = serialize_utterance(u);
  EXPECT_EQ(text,
            R"({"id":{"meeting_id":"m1","seq":18446744073709551615},"track":"system",)"
            R"("attribution":{"corrected":{"speaker":"sys-2","by_human":true}},"revision":3,"epoch":1,)"
            "\"raw_text\":\"a\\u000bb\",\"text\":\"Line\\n\\\"q\\\" \xc3\xa9\","
            R"("normalize":{"edits":2,"silent_skips":0,"degraded":true},"samples":{"start":8960,"end":17921},)"
            R"("host_ms":{"start":560,"end":1120},"slots":{"start":1,"end":3}})");
  auto back = deserialize_utterance(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, u);
  // The positional form reads the same.
  auto array = deserialize_utterance(
      R"([["m1",18446744073709551615],"system",{"corrected":["sys-2",true]},3,1,"a\u000bb","Line\n\"q\" é",[2,0,true],[8960,17921],[560,1120],[1,3]])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, u);
}

TEST(TranscriptRowFormat, UtteranceReaderRefusals) {
  const std::string good = serialize_utterance(sample_utterance());
  // Replaces the first match of a fragment in the good row. The fragment must be present exactly
  // as written: a failed find gives npos, and replace then throws std::out_of_range.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // An unknown key is skipped at the top level but refused inside samples. 4294967296 is 2^32, one
  // more than a 32-bit revision holds. An attribution needs a payload and exactly one kind, and a
  // corrected one needs by_human. Whitespace may follow the row, other text may not. The
  // positional row at the end has ten of the eleven fields, lacking slots.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {with(R"("epoch":1,)", R"("epoch":1,"later":{"deep":[1,{"x":null}]},)"), true},
      {with(R"(,"slots":{"start":1,"end":3})", ""), false},
      {with(R"("samples":{"start":8960)", R"("samples":{"start":8960,"step":1)"), false},
      {with(R"("revision":3)", R"("revision":4294967296)"), false},
      {with(R"("epoch":1)", R"("epoch":-1)"), false},
      {with(R"("epoch":1)", R"("epoch":1.0)"), false},
      {with(R"("epoch":1)", R"("epoch":1,"epoch":1)"), false},
      {with(R"({"corrected":{"speaker":"sys-2","by_human":true}})", R"("corrected")"), false},
      {with(R"({"corrected":{"speaker":"sys-2","by_human":true}})", R"("provisional")"), false},
      {with(R"({"corrected":{"speaker":"sys-2","by_human":true}})", R"({"provisional":"system"})"), true},
      {with(R"({"corrected":{"speaker":"sys-2","by_human":true}})", R"({"provisional":{"system":null}})"), true},
      {with(R"({"corrected":{"speaker":"sys-2","by_human":true}})", R"({"corrected":{"speaker":"x"}})"), false},
      {with(R"({"corrected":{"speaker":"sys-2","by_human":true}})", R"({"attributed":"a","corrected":{"speaker":"x","by_human":true}})"), false},
      {good + " \n", true},
      {good + "x", false},
      {R"([["m1",1],"system",{"attributed":"x"},3,1,"","",[0,0,false],[0,1],[0,1]])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(deserialize_utterance(c.text)), c.ok) << c.text;
}

TEST(TranscriptRowFormat, RevisionKindsWrittenExactly) {
  Revision r;
  r.meeting_id = "m1";
  r.track = MeetingTrack::Microphone;
  r.seq = 7;
  r.revision = 2;
  r.parts = {{{"m1", 8}, {0, 4}, {0, 4}}};
  // row_only is written only when true, so the first speaker span has no such key while the second
  // does.
  struct Case {
    RevisionKind kind;
    std::string written;
  } cases[] = {
      {RevisionKind::speaker_span({0, 16000}, "sys-1", false),
       R"({"speaker_span":{"samples":{"start":0,"end":16000},"speaker":"sys-1","by_human":false}})"},
      {RevisionKind::speaker_span({0, 16000}, "sys-1", true, true),
       R"({"speaker_span":{"samples":{"start":0,"end":16000},"speaker":"sys-1","by_human":true,"row_only":true}})"},
      {RevisionKind::repair({5, 9}, "Text", "text", {1, 0, false}, {}),
       R"({"repair":{"samples":{"start":5,"end":9},"text":"Text","raw_text":"text","normalize":{"edits":1,"silent_skips":0,"degraded":false},"unrecoverable":[]}})"},
      {RevisionKind::cut({3, 9}, 1, CutBy::Turn), R"({"cut":{"cuts":[3,9],"keep":1,"by":"turn"}})"},
  };
  for (auto& c : cases) {
    r.kind = c.kind;
    const std::string text = serialize_revision(r);
    EXPECT_EQ(text, R"({"meeting_id":"m1","track":"microphone","seq":7,"revision":2,"kind":)" + c.written +
                        R"(,"parts":[{"id":{"meeting_id":"m1","seq":8},"before":{"start":0,"end":4},"after":{"start":0,"end":4}}]})");
    auto back = deserialize_revision(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, r);
  }
}

TEST(TranscriptRowFormat, RevisionKindReading) {
  // Wraps a kind in an otherwise valid revision, so a refusal can only come from the kind.
  auto kind_of = [](std::string_view kind) {
    return deserialize_revision(std::string(R"({"meeting_id":"m","track":"system","seq":1,"revision":1,"parts":[],"kind":)") +
                                std::string(kind) + "}");
  };
  // by_human may be absent here and reads as false, whereas a corrected attribution without it is
  // refused. The keys also come in a different order from the writer's.
  auto span = kind_of(R"({"speaker_span":{"speaker":"a","samples":{"start":0,"end":1}}})");
  ASSERT_TRUE(span) << span.error().text();
  EXPECT_FALSE(span->kind.by_human);
  EXPECT_FALSE(span->kind.row_only);
  // By position, the trailing row_only may be left off.
  auto short_array = kind_of(R"({"speaker_span":[[0,1],"a",true]})");
  ASSERT_TRUE(short_array) << short_array.error().text();
  EXPECT_TRUE(short_array->kind.by_human);
  auto turn = kind_of(R"({"cut":{"cuts":[],"keep":0,"by":{"turn":null}}})");
  ASSERT_TRUE(turn) << turn.error().text();
  EXPECT_EQ(turn->kind.by, CutBy::Turn);
  // A kind needs its payload, a span needs its speaker in either form, and a repair needs its
  // unrecoverable list even when there is nothing to put in it. Unknown names, for the kind or for
  // by, fail instead of falling back to a default.
  for (const char* bad : {R"("cut")", R"({"speaker_span":{"samples":{"start":0,"end":1}}})", R"({"speaker_span":[[0,1]]})",
                          R"({"repair":{"samples":{"start":0,"end":1},"text":"","raw_text":"","normalize":[0,0,false]}})",
                          R"({"cut":{"cuts":[],"keep":0,"by":"someone"}})", R"({"merge":{}})", R"({})"}) {
    EXPECT_FALSE(kind_of(bad)) << bad;
  }
}

}  // namespace
}  // namespace velto_core::meeting::store
