/*
 * Pins the text and time conversions of the calendar code, the cleaning and clipping of event
 * descriptions, and the building of an invite from an event. Most tests compare fixed inputs with
 * exact outputs, so a change in spacing, line breaks or cut position shows up as a failure. The
 * long-line test instead builds its input at many lengths, because its subject is where the
 * cleaner divides a line. The invite test runs an event through the same cleaning steps and checks
 * who stays in the attendee list.
 */
#include <gtest/gtest.h>

#include <string>

#include "velto_core/calendar/context_text.hpp"
#include "velto_core/calendar/invite.hpp"
#include "velto_core/calendar/provider.hpp"

namespace velto_core::calendar {
namespace {

TEST(CalendarValues, RetryAfterDelayForms) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> want;
  };
  // Surrounding blanks and one plus sign are allowed; signs, fractions, dates, non-ASCII bytes and
  // values over 64 bits give none. The last two cases sit on either side of the 64-bit maximum.
  const Case cases[] = {{" 7 ", 7},     {"+5", 5},   {"0", 0},      {"-5", std::nullopt}, {"7.5", std::nullopt},
                        {"", std::nullopt}, {"+", std::nullopt}, {"7\xC3\xA9", std::nullopt},
                        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"18446744073709551616", std::nullopt},
                        {"18446744073709551615", 18446744073709551615ull}};
  for (const auto& c : cases) {
    // The trailing "9" would be returned if an unusable first value let the search go on, so the
    // cases expecting none also prove that the first match decides. The mixed-case name checks
    // that case is ignored.
    const std::vector<std::pair<std::string, std::string>> headers = {{"x", "1"}, {"Retry-After", c.value}, {"retry-after", "9"}};
    EXPECT_EQ(retry_after_delay(headers), c.want) << c.value;
  }
  EXPECT_EQ(retry_after_delay(std::vector<std::pair<std::string, std::string>>{}), std::nullopt);
}

TEST(CalendarValues, TimesBothWays) {
  EXPECT_EQ(*rfc3339_from_ms(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(*rfc3339_from_ms(1500), "1970-01-01T00:00:01.5Z");
  EXPECT_EQ(*rfc3339_from_ms(1'704'067'200'123), "2024-01-01T00:00:00.123Z");
  EXPECT_EQ(*rfc3339_from_ms(120), "1970-01-01T00:00:00.12Z");
  EXPECT_EQ(*rfc3339_from_ms(253'402'300'799'999), "9999-12-31T23:59:59.999Z");
  // One millisecond more would need a five-digit year.
  EXPECT_EQ(rfc3339_from_ms(253'402'300'800'000).error(), CalendarSyncError::malformed());

  EXPECT_EQ(ms_from_rfc3339("2024-05-01T09:30:00+02:00"), ms_from_rfc3339("2024-05-01T07:30:00Z"));
  EXPECT_EQ(ms_from_rfc3339("2024-05-01T07:30:00.1234567Z"), *ms_from_rfc3339("2024-05-01T07:30:00Z") + 123);
  EXPECT_EQ(ms_from_date("2024-05-01"), 1'714'521'600'000ull);
  EXPECT_EQ(ms_from_utc_local("2024-05-01T00:00:00.5"), 1'714'521'600'500ull);
  // In order: no time, no zone, month 13, a leap day in a common year, empty text, no seconds, and
  // a one-digit offset hour.
  for (const char* bad : {"2024-05-01", "2024-05-01T07:30:00", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "",
                          "2024-05-01T07:30Z", "2024-05-01T07:30:00+2:00"}) {
    EXPECT_EQ(ms_from_rfc3339(bad), std::nullopt) << bad;
  }
  // Each parser takes only its own form, so a zoned text is refused here and a date-time is
  // refused by ms_from_date.
  EXPECT_EQ(ms_from_utc_local("2024-05-01T07:30:00Z"), std::nullopt);
  EXPECT_EQ(ms_from_date("2024-05-01T00:00:00Z"), std::nullopt);
}

TEST(CalendarValues, ErrorTextNeverCarriesTheCalendarId) {
  EXPECT_EQ(to_text(CalendarSyncError::calendar_removed("secret@group")), "CalendarRemoved { .. }");
  EXPECT_EQ(to_text(CalendarSyncError::offline(30)), "Offline { retry_after: 30s }");
  EXPECT_EQ(to_text(CalendarSyncError::offline()), "Offline { retry_after: none }");
  EXPECT_EQ(non_blank_text(std::string(" \t ")), std::nullopt);
  EXPECT_EQ(non_blank_text(std::string("  Ann  ")), "Ann");
}

TEST(CalendarContext, HtmlToText) {
  struct Case {
    std::string html;
    std::string want;
  };
  // Entities are decoded once and the result is not read as markup again: "&amp;lt;" stops at
  // "&lt;", and an escaped tag survives as text. What cannot be decoded stays as written, such as
  // an unknown name, a missing semicolon or the surrogate code D800. An unclosed comment swallows
  // the rest, while an unclosed tag is kept.
  const Case cases[] = {
      {"<p>First point</p><h2>Agenda</h2><ol><li>1. Budget</li></ol>", "First point\nAgenda\n1. Budget"},
      {"one<br>two", "one\ntwo"},
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
      {"a < b", "a < b"},
      {"keep <!-- gone", "keep"},
      {"x<style>p{}</style>y<SCRIPT>z()</script >w", "xyw"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "ab"},
      {"&amp;lt;", "&lt;"},
      {"&#65;&#x42;&#X43;&#+68;&nbsp;&bogus; &#xD800;", "ABCD &bogus; &#xD800;"},
      {"fish &amp chips", "fish &amp chips"},
      {"<unclosed tag", "<unclosed tag"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.want) << c.html;
}

TEST(CalendarContext, DescriptionContextDropsBoilerplate) {
  const std::string description =
      "Agenda: plan Q3 https://x.example/doc see docs.example.com/a and www.foo.com\n"
      "Call +1 555 123 4567\n"
      "Short +12 ok\n"
      "Meeting ID: 123\n"
      "Write to (ann@example.com), please. Or mailto:bob@example.org.\n"
      "a/b stays, c.d/e stays, v1.2/x stays\n"
      "________________\n"
      "Join Zoom Meeting\n"
      "after the line";
  // Links and addresses vanish from within a line, together with the brackets around them, while a
  // line with a full phone number or a meeting ID goes as a whole. From the row of underscores on
  // nothing is kept, not even the ordinary last line. Words with a slash but no link form stay.
  EXPECT_EQ(event_description_context(description),
            "Agenda: plan Q3 see and\nShort +12 ok\nWrite to, please. Or\na/b stays, c.d/e stays, v1.2/x stays");
  EXPECT_EQ(event_description_context("Notes\nMicrosoft Teams meeting\nJoin"), "Notes");
}

TEST(CalendarContext, ClipByCharactersAndWords) {
  const std::string exact(1000, 'a');
  EXPECT_EQ(clip_context_text(exact), exact);
  // One character over the limit forces a cut, and a single long word offers no word end to cut
  // at, so nothing is left.
  EXPECT_EQ(clip_context_text(exact + "b"), "");
  std::string many;
  for (int i = 0; i < 200; ++i) many += "w ";
  std::string first150;
  for (int i = 0; i < 150; ++i) first150 += i ? " w" : "w";
  // The text is well under 1,000 characters here, so it is the limit of 150 words that cuts it.
  EXPECT_EQ(clip_context_text(many), first150 + "\u2026");
  // 1,001 characters in words of 10: cut at a word end with at most 999 characters.
  std::string words;
  while (words.size() < 1001) words += "abcdefghi ";
  // This leaves 100 whole words with their spaces and one letter of the next.
  words.resize(1001);
  const std::string clipped = clip_context_text(words);
  EXPECT_TRUE(clipped.ends_with("\u2026"));
  // The ellipsis takes three bytes in UTF-8 but counts as one character, so 999 before it make
  // 1,000 at most.
  EXPECT_LE(clipped.size() - 3, 999u);
  // A title that is nothing but an address leaves no text, and then the "Title:" label is dropped
  // too.
  EXPECT_EQ(calendar_context_text(std::string("ann@example.com"), ""), "");
  EXPECT_EQ(calendar_context_text(std::string("  Weekly   sync "), ""), "Title: Weekly sync");
  EXPECT_EQ(calendar_context_text(std::nullopt, " Attendees: Ann "), "Attendees: Ann");
}

// A long line is cleaned a stretch at a time: wherever a stretch would end, an address still
// takes its brackets and the space before its comma, and words are kept as the whole line
// keeps them.
TEST(CalendarContext, ALongLineCleansAsOneWhereverItsStretchesEnd) {
  // Steps of one byte place the words at 120 successive offsets, so a stretch ending near these
  // lengths falls in turn on different parts of the address, the brackets and the comma.
  for (std::size_t pad = 1990; pad < 2110; ++pad) {
    // Addresses, which go, filling `pad` bytes before the words.
    std::string line;
    while (pad - line.size() >= 28) line += "p@example.com ";
    // The loop stops with 14 to 27 bytes to fill. Twelve go to "@example.com" and the other 2 to
    // 15 to the name, so the line is exactly `pad` bytes long and the name is never empty.
    line += std::string(pad - line.size() - 12, 'q') + "@example.com";
    EXPECT_EQ(event_description_context(line + " w ( ( ann@example.com ) ) , end"), "w, end") << pad;
    EXPECT_EQ(event_description_context(line + " w ann@example.com, more"), "w, more") << pad;
  }
  // Past the clip's limits the rest of the line is not read, and the clip is the same.
  std::string words;
  // Each address goes and its comma moves back to the word before, so every pair cleans to "ask,"
  // and 150 of them fill the clip.
  for (int i = 0; i < 2000; ++i) words += "ask bo" + std::to_string(i) + "@example.com, ";
  const auto clipped = event_description_context(words);
  std::string first;
  for (int i = 0; i < 150; ++i) first += i ? " ask," : "ask,";
  EXPECT_EQ(clipped, first + "\u2026");
}

TEST(CalendarInvite, FromEventKeepsPeopleNotRooms) {
  CalendarEvent e;
  e.provider = CalendarProvider::Microsoft;
  e.id = "ev";
  e.series_id = "s";
  e.title = "   ";
  e.start_ms = 5;
  e.end_ms = 9;
  e.attendees_omitted = true;
  e.description = "<p>Plan</p>";
  for (int i = 0; i < 130; ++i) {
    EventPerson p;
    p.name = "P" + std::to_string(i);
    // The rooms are entries 5, 11 and so on up to 119.
    p.resource = i % 6 == 5 && i < 120;  // 20 rooms among the first 120
    e.attendees.push_back(p);
  }
  const auto invite = invite_from_event(e);
  EXPECT_EQ(invite.title, std::nullopt);
  // Without the 20 rooms 110 people remain, so the 100 returned show that the list is capped.
  ASSERT_EQ(invite.attendees.size(), 100u);
  EXPECT_EQ(invite.attendees.front().name, "P0");
  // P5 is a room, so the person after it takes its place and the order is otherwise kept.
  EXPECT_EQ(invite.attendees[5].name, "P6");
  EXPECT_TRUE(invite.attendees_omitted);
  EXPECT_EQ(invite.description_context, "Plan");
  EXPECT_EQ(invite.series_id, "s");
  EXPECT_EQ(invite.provider, CalendarProvider::Microsoft);
  // The blank title counted as absent, so no "Title:" line comes before the attendees.
  EXPECT_EQ(invite_context_text(invite).substr(0, 11), "Attendees: ");
}

}  // namespace
}  // namespace velto_core::calendar
