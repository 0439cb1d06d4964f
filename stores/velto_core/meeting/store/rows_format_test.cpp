// The speaker, gap, notes and action item rows: written forms and what their readers accept.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "velto_core/meeting/store/action_item.hpp"
#include "velto_core/meeting/store/notes_row.hpp"
#include "velto_core/meeting/store/speaker_rows.hpp"

namespace velto_core::meeting::store {
namespace {

TEST(SpeakerRowFormat, WrittenExactlyAndReadLeniently) {
  // The three floats pin the number form: 0.5 and -1.0 keep a decimal point, and 0.1f is written
  // as 0.1, not as the longer digits it has once widened to double. The strings compared below are
  // the stored form, so a change in member order or spelling fails here even if it still reads
  // back equal.
  SpeakerAssignment row{"m", 9, "sys-1", "Ann", SpeakerRetention::Persistent, PersonLink{"p1", "Ann B", LinkBand::Identified},
                        VoiceCandidate{{0.5f, -1.0f, 0.1f}, "space:1", 4200}};
  auto text = serialize_speaker_assignment(row);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"meeting_id":"m","local_id":9,"speaker":"sys-1","display_name":"Ann","retention":"persistent",)"
            R"("link":{"person":"p1","name":"Ann B","band":"identified"},"voiceprint":{"embedding":[0.5,-1.0,0.1],"space":"space:1","clean_ms":4200}})");
  EXPECT_EQ(*deserialize_speaker_assignment(*text), row);

  // The unknown member `x` is passed over, and the three optional members left out read as empty.
  auto bare = deserialize_speaker_assignment(R"({"meeting_id":"m","local_id":1,"speaker":"mic","retention":"per_session","x":[]})");
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_FALSE(bare->display_name || bare->link || bare->voiceprint);
  // The positional form holds the same fields in table order, so null stands in for the absent
  // name and link to keep the voiceprint seventh. Whole numbers in the embedding are taken as
  // floats.
  auto ints = deserialize_speaker_assignment(
      R"(["m",1,"mic",null,"per_session",null,{"embedding":[0,1],"space":"s","clean_ms":0}])");
  ASSERT_TRUE(ints) << ints.error().text();
  EXPECT_EQ(ints->voiceprint->embedding, (std::vector<float>{0.0f, 1.0f}));
  // In order: no retention; `speaker` given twice; null for a required field; an array of four,
  // one short of retention; a link without its band; null inside an embedding. Unknown members are
  // tolerated, but none of these is.
  for (const char* bad : {R"({"meeting_id":"m","local_id":1,"speaker":"mic"})",
                          R"({"meeting_id":"m","local_id":1,"speaker":"mic","retention":"per_session","speaker":"x"})",
                          R"({"meeting_id":"m","local_id":1,"speaker":"mic","retention":null})",
                          R"(["m",1,"mic",null])",
                          R"({"meeting_id":"m","local_id":1,"speaker":"mic","retention":"per_session","link":{"person":"p","name":"n"}})",
                          R"({"meeting_id":"m","local_id":1,"speaker":"mic","retention":"per_session","voiceprint":{"embedding":[null],"space":"s","clean_ms":0}})"}) {
    EXPECT_FALSE(deserialize_speaker_assignment(bad)) << bad;
  }
  // A value with no form that reads back is refused rather than stored.
  row.voiceprint->embedding[1] = std::numeric_limits<float>::quiet_NaN();
  // The row wrote well above with -1.0 in this place, so the NaN alone makes the difference. It
  // sits two levels down, and the failure still reaches the caller of the outer row.
  EXPECT_FALSE(serialize_speaker_assignment(row));
}

TEST(GapRowFormat, WrittenExactlyAndRangesStrict) {
  const GapEvent gap{MeetingTrack::System, GapKind::ConsumerLoss, {16000, 48000}, true, {}, 1000};
  EXPECT_EQ(serialize_gap_event(gap),
            R"({"track":"system","kind":"consumer_loss","range":{"start":16000,"end":48000},"repairable":true,"unrecoverable":[],"at_ms":1000})");
  EXPECT_EQ(*deserialize_gap_event(serialize_gap_event(gap)), gap);
  // 48000 - 16000 = 32000 samples, and at 16 samples a millisecond that is 2000.
  EXPECT_EQ(gap_length_ms(gap), 2000u);
  // A range that ends before it starts, 5 to 4, counts as 0 and never reaches the subtraction.
  EXPECT_EQ(gap_length_ms({MeetingTrack::System, GapKind::Silent, {5, 4}, false, {}, 0}), 0u);
  // Unlike the speaker row, which skips an unknown member, the nested range refuses its extra `x`.
  EXPECT_FALSE(deserialize_gap_event(
      R"({"track":"system","kind":"silent","range":{"start":1,"end":2,"x":0},"repairable":true,"unrecoverable":[],"at_ms":1})"));
  // `unrecoverable` must be present even with nothing to list; the writer puts [] there.
  EXPECT_FALSE(deserialize_gap_event(R"({"track":"system","kind":"silent","range":{"start":1,"end":2},"repairable":true,"at_ms":1})"));
}

TEST(NotesRowFormat, DefaultsAndRefusals) {
  const NotesRecord notes{"m", "T", "", "", "v3", "model", 42, 7};
  // Empty texts are written as "" and not left out, so every member appears in a stored row.
  EXPECT_EQ(serialize_notes_record(notes),
            R"({"meeting_id":"m","title":"T","tldr":"","details":"","prompt_version":"v3","model_id":"model","written_at_ms":42,"context_rev":7})");
  EXPECT_EQ(*deserialize_notes_record(serialize_notes_record(notes)), notes);
  // Leaves out tldr, details and context_rev; the revision then reads as 0.
  auto short_row = deserialize_notes_record(R"({"meeting_id":"m","title":"T","prompt_version":"v","model_id":"x","written_at_ms":1})");
  ASSERT_TRUE(short_row);
  EXPECT_EQ(short_row->context_rev, 0u);
  // Seven elements stop just before context_rev, which takes the same default of 0.
  EXPECT_EQ(*deserialize_notes_record(R"(["m","T","a","b","v","x",1])"), (NotesRecord{"m", "T", "a", "b", "v", "x", 1, 0}));
  auto missing = deserialize_notes_record(R"({"meeting_id":"m","title":"T","prompt_version":"v","written_at_ms":1})");
  ASSERT_FALSE(missing);
  // `message` is the bare reason; the `text()` form compared in the drafts test also carries line
  // and column.
  EXPECT_EQ(missing.error().message, "missing field `model_id`");
  // Three elements end before the prompt version, which has no default.
  EXPECT_FALSE(deserialize_notes_record(R"(["m","T","a"])"));
}

TEST(ActionItemFormat, WrittenExactlyAndRead) {
  // Fills nearly every field, with `flagged` left empty to show that an absent value is written as
  // null. The assignee is written as an object whose single key names the kind of person held.
  ActionItem item{"m", 2, "Send the deck", UtteranceRef{{"m", 4}, {0, 9}},
                  ActionItemPerson::of_speaker(Attribution::attributed("sys-1")), {UtteranceRef{{"m", 5}, {2, 3}}},
                  "Friday", std::nullopt, ActionItemState::Confirmed, true};
  const std::string text = serialize_action_item(item);
  EXPECT_EQ(text,
            R"({"meeting_id":"m","seq":2,"text":"Send the deck","said_by":{"id":{"meeting_id":"m","seq":4},"bytes":{"start":0,"end":9}},)"
            R"("assignee":{"speaker":{"attributed":"sys-1"}},"evidence":[{"id":{"meeting_id":"m","seq":5},"bytes":{"start":2,"end":3}}],)"
            R"("due":"Friday","flagged":null,"state":"confirmed","edited":true})");
  EXPECT_EQ(*deserialize_action_item(text), item);

  // A state may also come as an object with a null payload: {"done":null} reads the same as
  // "done". Optional members may be missing, and `edited` then reads as false.
  auto lean = deserialize_action_item(R"({"meeting_id":"m","seq":1,"text":"t","evidence":[],"state":{"done":null}})");
  ASSERT_TRUE(lean) << lean.error().text();
  EXPECT_EQ(lean->state, ActionItemState::Done);
  EXPECT_FALSE(lean->edited || lean->said_by || lean->due);
  // Nine elements stop at the state, so only `edited` is left to its default.
  EXPECT_TRUE(deserialize_action_item(R"(["m",1,"t",null,{"text":"Bo"},[],null,null,"candidate"])"));
  // The first two lack evidence and state. The next three give an assignee as a bare string, with
  // two kinds at once, and with an unknown kind. Then evidence is null where a list is needed. The
  // last array has eight elements, so "candidate" lands in the place of `flagged` and no state
  // follows.
  for (const char* bad : {R"({"meeting_id":"m","seq":1,"text":"t","state":"done"})",
                          R"({"meeting_id":"m","seq":1,"text":"t","evidence":[]})",
                          R"({"meeting_id":"m","seq":1,"text":"t","evidence":[],"state":"done","assignee":"text"})",
                          R"({"meeting_id":"m","seq":1,"text":"t","evidence":[],"state":"done","assignee":{"text":"a","speaker":{"attributed":"b"}}})",
                          R"({"meeting_id":"m","seq":1,"text":"t","evidence":[],"state":"done","assignee":{"name":"a"}})",
                          R"({"meeting_id":"m","seq":1,"text":"t","evidence":null,"state":"done"})",
                          R"(["m",1,"t",null,null,[],null,"candidate"])"}) {
    EXPECT_FALSE(deserialize_action_item(bad)) << bad;
  }
}

TEST(ActionItemFormat, DraftsAreReadStrictly) {
  // Syntax errors and field errors leave through the same Result, so a case below need not say
  // which stage refused its text.
  auto drafts_of = [](std::string_view text) -> velto_base::json::Result<std::vector<ActionDraft>> {
    auto v = velto_base::json::parse(text);
    if (!v) return std::unexpected(v.error());
    return action_draft_deserialize(*v);
  };
  // One list may mix both forms. The array gives all five values in the order text, said_by,
  // assignee, evidence, due, with null for the missing due.
  auto ok = drafts_of(R"([{"text":"a","said_by":3,"evidence":[1,2]},["b",4,"Ann",[],null]])");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, (std::vector<ActionDraft>{{"a", 3, std::nullopt, {1, 2}, std::nullopt}, {"b", 4, "Ann", {}, std::nullopt}}));
  EXPECT_TRUE(drafts_of("[]")->empty());
  // Columns count from 1 and point at the last character of what was refused. In the second case
  // the number fills columns 24 to 33, hence 33; it is one more than the largest u32, 4294967295.
  // A missing field is reported at the closing brace, here column 25, since only there is it known
  // to be missing.
  struct DraftCase {
    const char* text;
    const char* error;
  } cases[] = {
      {R"([{"text":"a","said_by":3,"evidence":[],"owner":"x"}])",
       "unknown field `owner`, expected one of `text`, `said_by`, `assignee`, `evidence`, `due` at line 1 column 46"},
      {R"([{"text":"a","said_by":4294967296,"evidence":[]}])", "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
      {R"([{"text":"a","said_by":-1,"evidence":[]}])", "invalid value: integer `-1`, expected u32 at line 1 column 25"},
      {R"([{"text":"a","said_by":2.0,"evidence":[]}])", "invalid type: floating point `2.0`, expected u32 at line 1 column 26"},
      {R"([{"text":"a","said_by":2}])", "missing field `evidence` at line 1 column 25"},
      {R"({"text":"a"})", "invalid type: map, expected a sequence at line 1 column 12"},
  };
  for (const auto& c : cases) {
    // A draft that reads becomes "ok", which matches no expected error, so a wrongly accepted text
    // fails with its input printed and error() is not called on a success.
    auto r = drafts_of(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace velto_core::meeting::store
