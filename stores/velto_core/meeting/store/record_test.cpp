// The meeting row's exact written form and what its reader accepts.
#include "velto_core/meeting/store/record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto_core::meeting::store {
namespace {

// Folds both outcomes into one string, "ok" or the error's text, so one table can hold accepted
// and refused rows side by side.
std::string read_error(std::string_view text) {
  auto r = deserialize_meeting_record(text);
  return r ? std::string("ok") : r.error().text();
}

TEST(MeetingRowFormat, WritesEveryKeyInOrderAndReadsItBack) {
  MeetingRecord r;
  r.id = "01J0000000000000000000000A";
  r.started_at_unix_ms = 1000;
  r.ended_at_unix_ms = 5000;
  // This reason carries no data, so it is written as the bare name "storage_failed". The reason
  // asr_stalled carries a track and is read from an object, as the refusal cases below show.
  r.state = MeetingState::sealed(SealedEnd::interrupted(InterruptReason::of(InterruptReason::Kind::StorageFailed)));
  r.duration_ms = 4000;
  r.tracks = {{MeetingTrack::System, AudioFormat::Flac, "system.flac", 64000, 1234, "ab"}};
  r.retention = MeetingAudioRetention::ThirtyDays;
  r.notes = NotesState::Written;
  // The quotes and the line feed make the writer escape. The expected text is a raw string, so its
  // \" and \n are the row's own bytes.
  r.context = {"Line \"one\"\n", 2};
  r.filing = {"Alpha", {"x", "y"}};
  r.notes_scope = NotesScope::SummaryOnly;
  MeetingInvite invite;
  invite.provider = CalendarProvider::Microsoft;
  invite.event_id = "e1";
  invite.start_ms = 1;
  invite.end_ms = 2;
  invite.organizer = Organizer{std::nullopt, std::nullopt, true};
  invite.attendees = {{"Ann", std::nullopt, false, InviteResponse::NeedsAction}};
  // The expected row has no key for this text, so a writer that began to store it would fail the
  // exact comparison.
  invite.description_context = "never stored";
  r.invite = invite;
  const std::string text = serialize_meeting_record(r);
  // Key order is part of the comparison. The row reader tries the keys in this same order first,
  // so another order would still read but would cost it a search. Empty optionals are written as
  // null, not left out.
  EXPECT_EQ(text,
            R"({"id":"01J0000000000000000000000A","started_at_unix_ms":1000,"ended_at_unix_ms":5000,)"
            R"("state":{"sealed":{"ends":{"interrupted":{"reason":"storage_failed"}}}},"duration_ms":4000,)"
            R"("tracks":[{"track":"system","format":"flac","file":"system.flac","samples":64000,"bytes":1234,"sha256":"ab"}],)"
            R"("retention":"thirty_days","notes":"written","context":{"text":"Line \"one\"\n","rev":2},)"
            R"("filing":{"project":"Alpha","tags":["x","y"]},"notes_scope":"summary_only","title":null,)"
            R"("invite":{"provider":"microsoft","event_id":"e1","series_id":null,"title":null,"start_ms":1,"end_ms":2,)"
            R"("organizer":{"name":null,"email":null,"is_self":true},)"
            R"("attendees":[{"name":"Ann","email":null,"is_self":false,"response":"needs_action"}],"attendees_omitted":false}})");
  auto back = deserialize_meeting_record(text);
  ASSERT_TRUE(back) << back.error().text();
  // The record read back cannot hold what the row did not carry, so the source gives up that text
  // before the two are compared whole.
  r.invite->description_context.clear();
  EXPECT_EQ(*back, r);
}

TEST(MeetingRowFormat, AbsentKeysTakeTheirDefaultsAndAreWrittenBackWhole) {
  // The same row by name and by position. The array gives its first seven elements in the writer's
  // key order, with null for ended_at_unix_ms, and leaves off the rest. The object says
  // "processing" and the array "recording", yet both are written back as "recording", because the
  // reader takes the two names for one state.
  for (const char* text : {R"({"id":"m","started_at_unix_ms":1,"state":"processing","duration_ms":0,"tracks":[],"retention":"until_deleted"})",
                           R"(["m",1,null,"recording",0,[],"until_deleted"])"}) {
    auto r = deserialize_meeting_record(text);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(serialize_meeting_record(*r),
              R"({"id":"m","started_at_unix_ms":1,"ended_at_unix_ms":null,"state":"recording","duration_ms":0,"tracks":[],)"
              R"("retention":"until_deleted","notes":"not_run","context":{"text":"","rev":0},)"
              R"("filing":{"project":null,"tags":[]},"notes_scope":"full","title":null,"invite":null})");
  }
}

TEST(MeetingRowFormat, ReaderRefusals) {
  // Holds the required members except state and ends in a comma, so a case adds state and the
  // closing brace. It is 89 bytes long, and the columns below count from there: "state":"sealed"
  // takes 16 more, so its error is at column 105, on the closing quote. Changing this text moves
  // the columns of the cases built on it.
  const std::string head = R"({"id":"m","started_at_unix_ms":1,"duration_ms":0,"tracks":[],"retention":"until_deleted",)";
  struct Case {
    std::string text;
    // Either "ok" or the exact error text, column included. The unknown members "future" and
    // "later" pass, while a repeated id, a null for notes or tags and a name in another letter
    // case are refused.
    std::string result;
  } cases[] = {
      {head + R"("state":{"complete":null}})", "ok"},
      {head + R"("state":"sealed"})", "invalid type: unit variant, expected struct variant at line 1 column 105"},
      {head + R"("state":{"interrupted":{"reason":"asr_stalled"}}})",
       "invalid type: unit variant, expected struct variant at line 1 column 135"},
      {head + R"("state":{"interrupted":{"reason":{"asr_stalled":{"track":"system"}}}}})", "ok"},
      {head + R"("state":{"sealed":{"ends":{"completed":{"reason":"stopped"}},"later":1}}})", "ok"},
      {head + R"("state":"recording","notes":null})", "expected value at line 1 column 121"},
      {head + R"("state":"recording","title":null,"future":{"a":[1]}})", "ok"},
      {head + R"("state":"recording","filing":{"project":null}})", "ok"},
      {head + R"("state":"recording","filing":{"tags":null}})", "invalid type: null, expected a sequence at line 1 column 130"},
      {head + R"("state":"recording","context":{"text":"x","rev":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 147"},
      {head + R"("state":"recording","context":{"text":"x"}})", "missing field `rev` at line 1 column 131"},
      {head + R"("state":"recording","id":"n"})", "duplicate field `id` at line 1 column 113"},
      {head + R"("state":"recording"} x)", "trailing characters at line 1 column 111"},
      {R"({"id":"m","started_at_unix_ms":1,"state":"recording","duration_ms":0,"retention":"until_deleted",)"
       R"("tracks":[{"track":"system","format":"flac","file":"f","samples":1,"bytes":1}]})",
       "missing field `sha256` at line 1 column 174"},
      {R"(["m",1,null,"recording",0,[]])", "invalid length 6, expected struct MeetingRecord with 13 elements at line 1 column 29"},
      {R"({"id":"m","started_at_unix_ms":1,"duration_ms":0,"tracks":[],"retention":"Until_deleted","state":"recording"})",
       "unknown variant `Until_deleted`, expected one of `after_processing`, `thirty_days`, `ninety_days`, `until_deleted` at line 1 column 88"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.result) << c.text;
}

TEST(MeetingRowFormat, InviteReading) {
  // Left without its closing brace, so that a case can close it at once or add more members first.
  const std::string base = R"({"provider":"google","event_id":"e","start_ms":0,"end_ms":0,"attendees":[],"attendees_omitted":false)";
  auto invite_of = [](const std::string& invite) {
    return R"({"id":"m","started_at_unix_ms":1,"state":"recording","duration_ms":0,"tracks":[],"retention":"until_deleted","invite":)" +
           invite + "}";
  };
  auto ok = deserialize_meeting_record(invite_of(base + "}"));
  ASSERT_TRUE(ok) << ok.error().text();
  // The row leaves these keys out instead of giving null, and absence reads as empty.
  EXPECT_FALSE(ok->invite->series_id);
  EXPECT_FALSE(ok->invite->organizer);
  EXPECT_TRUE(deserialize_meeting_record(invite_of(base + R"(,"extra":[{}]})")));
  EXPECT_TRUE(deserialize_meeting_record(invite_of(
      R"({"provider":"apple","event_id":"e","start_ms":0,"end_ms":0,"attendees_omitted":true,)"
      R"("attendees":[{"name":null,"email":null,"is_self":false,"response":"needs_action"}]})")));
  // One fault in each: attendees_omitted is missing, the provider's name starts with a capital,
  // and title is given twice.
  for (const std::string& bad : {std::string(R"({"provider":"google","event_id":"e","start_ms":0,"end_ms":0,"attendees":[]})"),
                                std::string(R"({"provider":"Google","event_id":"e","start_ms":0,"end_ms":0,"attendees":[],"attendees_omitted":false})"),
                                base + R"(,"title":"a","title":"b"})"}) {
    EXPECT_FALSE(deserialize_meeting_record(invite_of(bad))) << bad;
  }
}

}  // namespace
}  // namespace velto_core::meeting::store
