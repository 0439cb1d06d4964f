// The row reader of meeting and transcript rows: it reads the writer's own form (and its harmless
// variants) in one pass, leaves every other form to the strict reader, and answers exactly as the
// strict reader does, record or error.
#include <gtest/gtest.h>

#include <string>

#include "velto_core/meeting/store/row_reader.hpp"

namespace velto_core::meeting::store {
namespace {

namespace json = velto_base::json;

// Changes the first occurrence only, in its own copy of the text. A piece that is not found fails
// the test, since the case would otherwise run on the unchanged row.
std::string replaced(std::string text, std::string_view what, std::string_view with) {
  const auto at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

struct Case {
  const char* what;
  std::string text;
  // False does not mean that the row is refused: the positional form is left to the strict reader,
  // which accepts it.
  bool one_pass;  // read without the strict reader
};

// Reads each row three ways: in one pass alone, by json::from_text as the reference, and through
// the function passed in. The one-pass answer must equal the case's flag, so a row that starts to
// need the strict reader fails here even if its record is still right.
template <class T, class Read>
void check(const std::vector<Case>& cases, Read read) {
  // One reader serves the whole table, so its parser and padded buffer carry over, and a short row
  // is read from a buffer that held a longer one.
  RowReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    T fast;
    EXPECT_EQ(reader.read_one_pass(c.text, fast), c.one_pass);
    const auto strict = json::from_text<T>(c.text);
    const auto row = read(c.text);
    // Has to stop here on a mismatch, since the lines below take a value or an error from both
    // sides. The message is built only then, when just one side has an error, and picks that side.
    ASSERT_EQ(row.has_value(), strict.has_value()) << (strict ? row.error().text() : strict.error().text());
    if (row) {
      EXPECT_TRUE(*row == *strict);
      if (c.one_pass) { EXPECT_TRUE(fast == *strict); }
    } else {
      EXPECT_EQ(row.error(), strict.error());
    }
  }
}

// Gives each of the eleven members the reader requires, in the order it tries first. The cases cut
// and replace pieces of this exact text, so a value changed here must be changed there too.
const std::string kUtterance =
    R"({"id":{"meeting_id":"m1","seq":7},"track":"system","attribution":{"attributed":"sys-1"},"revision":1,"epoch":0,)"
    R"("raw_text":"a","text":"b","normalize":{"edits":0,"silent_skips":0,"degraded":false},)"
    R"("samples":{"start":0,"end":16000},"host_ms":{"start":0,"end":1000},"slots":{"start":0,"end":2}})";

std::vector<Case> utterance_cases() {
  const std::string& u = kUtterance;
  std::string spaced;
  // Commas and colons are replaced in the raw text, which works because no string in the row
  // contains either.
  for (char c : u) spaced += c == ',' ? std::string(" ,\n\t") : c == ':' ? std::string("\r: ") : std::string(1, c);
  return {
      {"as written", u, true},
      {"with white space everywhere", " " + spaced + "\n", true},
      {"members in another order", replaced(u, R"("track":"system",)", "") .insert(1, R"("track":"system",)"), true},
      {"escapes", replaced(u, R"("text":"b")", R"("text":"\"q\" \u00e9 é\n\t\\\/\u0000")"), true},
      {"provisional", replaced(u, R"({"attributed":"sys-1"})", R"({"provisional":"microphone"})"), true},
      {"corrected", replaced(u, R"({"attributed":"sys-1"})", R"({"corrected":{"by_human":true,"speaker":"x"}})"), true},
      {"the largest seq", replaced(u, R"("seq":7)", R"("seq":18446744073709551615)"), true},
      {"a surrogate pair", replaced(u, R"("text":"b")", R"("text":"\ud83d\ude00")"), true},
      {"a lone surrogate", replaced(u, R"("text":"b")", R"("text":"\ud83d")"), false},
      {"a lone low surrogate", replaced(u, R"("text":"b")", R"("text":"\udc00")"), false},
      {"a key written with escapes", replaced(u, R"("epoch":0)", R"("\u0065poch":0)"), false},
      {"a byte that is no UTF-8", replaced(u, R"("text":"b")", "\"text\":\"\xff\""), false},
      {"a raw control character", replaced(u, R"("text":"b")", "\"text\":\"\x01\""), false},
      {"an unknown member", replaced(u, R"("epoch":0,)", R"("epoch":0,"extra":[1,{"a":null}],)"), false},
      {"a repeated member", replaced(u, R"("epoch":0,)", R"("epoch":0,"revision":2,)"), false},
      {"a missing member", replaced(u, R"("epoch":0,)", ""), false},
      {"a fraction", replaced(u, R"("revision":1)", R"("revision":1.0)"), false},
      {"minus zero", replaced(u, R"("revision":1)", R"("revision":-0)"), false},
      {"a leading zero", replaced(u, R"("revision":1)", R"("revision":01)"), false},
      {"past 32 bits", replaced(u, R"("revision":1)", R"("revision":4294967296)"), false},
      {"past 64 bits", replaced(u, R"("seq":7)", R"("seq":18446744073709551616)"), false},
      {"trailing characters", u + "x", false},
      {"a trailing comma", replaced(u, R"("end":2}})", R"("end":2},})"), false},
      {"a provisional without a track", replaced(u, R"({"attributed":"sys-1"})", R"({"provisional":null})"), false},
      {"an attribution by name alone", replaced(u, R"({"attributed":"sys-1"})", R"("attributed")"), false},
      {"a range as an array", replaced(u, R"({"start":0,"end":16000})", "[0,16000]"), false},
      {"a track as an object", replaced(u, R"("track":"system")", R"("track":{"system":null})"), false},
      {"cut short", u.substr(0, u.size() / 2), false},
      {"empty", "", false},
  };
}

TEST(RowReader, UtteranceRowsReadAsTheStrictReaderReadsThem) {
  check<Utterance>(utterance_cases(), deserialize_utterance);
}

const std::string kMeeting =
    R"({"id":"01J00000000000000000000002","started_at_unix_ms":1700000000000,"ended_at_unix_ms":null,"state":"complete",)"
    R"("duration_ms":3600000,"tracks":[{"track":"microphone","format":"flac","file":"mic.flac","samples":57600000,)"
    R"("bytes":40000000,"sha256":"aa"}],"retention":"thirty_days","notes":"written","context":{"text":"agenda","rev":1},)"
    R"("filing":{"project":null,"tags":["planning","q3"]},"notes_scope":"full","title":"Planning","invite":null})";

std::vector<Case> meeting_cases() {
  const std::string& m = kMeeting;
  const std::string required_only =
      R"({"id":"x","started_at_unix_ms":1,"state":"processing","duration_ms":0,"tracks":[],"retention":"until_deleted"})";
  // The sealed state and the invite are read by the strict reader from their own slice of the
  // text, yet the row still counts as read in one pass. When that inner reading fails, as for the
  // broken invite, the whole row is left to the strict reader.
  return {
      {"as written", m, true},
      {"only the required members", required_only, true},
      {"a sealed state", replaced(m, R"("state":"complete")",
                                  R"("state":{"sealed":{"ends":{"interrupted":{"reason":{"asr_stalled":{"track":"system"}}}}}})"),
       true},
      {"an invite", replaced(m, R"("invite":null)",
                             R"("invite":{"provider":"google","event_id":"e1","series_id":null,"title":"T","start_ms":1,)"
                             R"("end_ms":2,"organizer":null,"attendees":[],"attendees_omitted":false})"),
       true},
      {"two tracks, no title",
       replaced(replaced(m, R"("sha256":"aa"}])",
                         R"("sha256":"aa"},{"track":"system","format":"pcm16","file":"s.wav","samples":1,"bytes":2,"sha256":"bb"}])"),
                R"("title":"Planning")", R"("title":null)"),
       true},
      {"a filing without a project", replaced(m, R"("project":null,)", ""), true},
      {"a state named without its data", replaced(m, R"("state":"complete")", R"("state":"sealed")"), false},
      {"a state nested past the limit", replaced(m, R"("state":"complete")", R"("state":{"sealed":)" + std::string(200, '[')),
       false},
      {"an unknown notes state", replaced(m, R"("notes":"written")", R"("notes":"bogus")"), false},
      {"a broken invite", replaced(m, R"("invite":null)", R"("invite":{"provider":"google"})"), false},
      {"tracks as arrays", replaced(m, R"({"track":"microphone","format":"flac","file":"mic.flac","samples":57600000,)"
                                       R"("bytes":40000000,"sha256":"aa"})",
                                    R"(["microphone","flac","mic.flac",57600000,40000000,"aa"])"),
       false},
      {"the positional form", R"(["x",1,null,"complete",0,[],"until_deleted"])", false},
  };
}

TEST(RowReader, MeetingRowsReadAsTheStrictReaderReadsThem) {
  check<MeetingRecord>(meeting_cases(), deserialize_meeting_record);
}

// Listings read every row into one record: whatever a row read before left there (even one
// that did not read) must not show through the next.
TEST(RowReader, ARecordReadBeforeLeavesNothingBehind) {
  // Runs every ordered pair, a row after itself included: the 12 meeting rows make 144. The row as
  // written leaves the title "Planning" and two tags, and the row of required members read after
  // it must come out with neither.
  auto each_after_each = [](const std::vector<Case>& cases, auto record) {
    RowReader reader;
    for (const auto& before : cases) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(before.what) + ", then " + c.what);
        (void)reader.read(before.text, record);
        const auto read = reader.read(c.text, record);
        const auto strict = json::from_text<decltype(record)>(c.text);
        ASSERT_EQ(read.has_value(), strict.has_value());
        if (strict) { EXPECT_TRUE(record == *strict); }
      }
    }
  };
  each_after_each(meeting_cases(), MeetingRecord{});
  // The corrected attribution sets by_human to true, and an attributed one read after it has no
  // such key, so the reader has to reset the flag itself.
  each_after_each(utterance_cases(), Utterance{});
}

// Transcript rows read as views give the strict reader's rows, errors included, with the
// meeting id kept once for a run of rows.
TEST(RowReader, UtteranceViewsReadAsTheStrictReaderReadsThem) {
  RowReader reader;
  TextArena arena;
  // Empty at first. Each read takes the id kept so far and leaves the current one here, even when
  // the row is then refused.
  std::string_view shared;
  std::vector<std::pair<UtteranceRowView, Utterance>> kept;
  for (const auto& c : utterance_cases()) {
    SCOPED_TRACE(c.what);
    UtteranceRowView view;
    const auto read = reader.read(c.text, view, arena, shared);
    const auto strict = json::from_text<Utterance>(c.text);
    ASSERT_EQ(read.has_value(), strict.has_value());
    if (!strict) {
      EXPECT_EQ(read.error(), strict.error());
      continue;
    }
    EXPECT_TRUE(view.owned() == *strict);
    // Compares addresses, not characters: the accepted rows have the same id, "m1", and their
    // views must point at one copy of it in the arena.
    if (!kept.empty()) { EXPECT_EQ(view.id.meeting_id.data(), kept.back().first.id.meeting_id.data()); }
    kept.emplace_back(view, *strict);
  }
  // The views stay valid while the arena lives, whatever was read after them.
  for (const auto& [view, strict] : kept) EXPECT_TRUE(view.owned() == strict);
}

// Numbers of every length, where the writer puts them and at the very end of a row, read as
// the strict reader reads them.
TEST(RowReader, NumbersOfEveryLength) {
  std::vector<Case> cases;
  std::vector<std::string> numbers = {"0", "00", "01", "0123456789", "1.5", "123456789.5", "12345678e1", "1E2", "-1"};
  std::string digits;
  for (int n = 1; n <= 21; ++n) {
    // Grows as 1, 12, 123 and so on, with 0 as every tenth digit. The 20-digit number,
    // 12345678901234567890, still fits in 64 bits; the 21-digit one does not.
    digits += static_cast<char>('0' + n % 10);
    numbers.push_back(digits);
  }
  numbers.push_back("18446744073709551615");
  numbers.push_back("18446744073709551616");
  numbers.push_back("4294967295");
  numbers.push_back("4294967296");
  std::vector<std::string> texts;
  for (const auto& n : numbers) {
    // The three places differ in what follows the number or in its width: a comma inside an
    // object, the braces that end the row, and the 32-bit revision.
    texts.push_back(replaced(kUtterance, R"("start":0,"end":16000)", R"("start":)" + n + R"(,"end":16000)"));
    texts.push_back(replaced(kUtterance, R"("end":2}})", R"("end":)" + n + "}}"));
    texts.push_back(replaced(kUtterance, R"("revision":1)", R"("revision":)" + n));
  }
  for (const auto& t : texts) cases.push_back({"a number", t, false});
  RowReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Utterance fast;
    const bool scanned = reader.read_one_pass(c.text, fast);
    const auto strict = json::from_text<Utterance>(c.text);
    // A number the one pass takes must be taken by the strict reader too, with the same value. The
    // last check goes the other way and skips texts with a point. It does not skip 1E2 or -1, so
    // it also relies on the strict reader refusing those.
    if (scanned) {
      ASSERT_TRUE(strict);
      EXPECT_TRUE(fast == *strict);
    }
    // Plain digits that fit read without the strict reader.
    if (strict && c.text.find('.') == std::string::npos) { EXPECT_TRUE(scanned); }
  }
}

}  // namespace
}  // namespace velto_core::meeting::store
