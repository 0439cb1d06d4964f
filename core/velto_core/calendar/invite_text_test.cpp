// Calendar texts without their addresses, attendee names and the attendees line.
#include "velto_core/calendar/invite_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velto_core::calendar {
namespace {

// Each case pins one rule: the "mailto:" prefix, brackets, the comma that moves up to the word
// before, a last label too short for an address, a closing full stop, and white space that
// collapses while line feeds stay.
TEST(InviteText, AddressesLeaveTheText) {
  struct Case {
    const char* text;
    const char* cleaned;
  } cases[] = {
      {"Write to mailto:ann@example.com today", "Write to today"},
      {"Ann (ann@example.com) joins", "Ann joins"},
      {"Ask bo@example.com, then go", "Ask, then go"},
      {"one-letter x@example.c stays", "one-letter x@example.c stays"},
      {"end ann@example.com.", "end."},
      {"  two \n\n  lines  ", "two\n\nlines"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_event_text(c.text), c.cleaned) << c.text;
}

// Anyone can send an invite: tens of thousands of addresses, each in brackets behind a long run
// of white space or before a comma, clean to the words around them.
TEST(InviteText, AHostileDescriptionCleansWhole) {
  // The 5000 spaces must shrink to one, or each search for an opening bracket would have to look
  // past them.
  std::string bracketed = "Agenda" + std::string(5000, ' ');
  std::string listed = "Ask";
  std::string expected_list = "Ask";
  for (int i = 0; i < 20000; ++i) {
    // Nested brackets with spaces between them check that pairs are removed one after another,
    // from the inside out.
    bracketed += "( [ann" + std::to_string(i) + "@example.com] )\t ";
    listed += " bo" + std::to_string(i) + "@example.com, then";
    expected_list += ", then";
  }
  // U+3000 is white space outside ASCII, and the "\r" must vanish with the line's end.
  EXPECT_EQ(clean_event_text(bracketed + "\u3000end\r\n  next "), "Agenda end\nnext");
  EXPECT_EQ(clean_event_text(listed), expected_list);
}

TEST(InviteText, NamesAndTheAttendeesLine) {
  EXPECT_EQ(person_display_name(std::nullopt, "jane.doe@example.com"), "Jane Doe");
  // A name that is itself an address is split like one, and its capitals are evened out.
  EXPECT_EQ(person_display_name("j.r.SMITH@example.com", std::nullopt), "J R Smith");
  EXPECT_EQ(person_display_name(std::nullopt, "jane@example.com"), std::nullopt);
  EXPECT_EQ(person_display_name(std::nullopt, "a.b.c.d@example.com"), std::nullopt);
  EXPECT_EQ(person_display_name("Ann <ann@example.com>", std::nullopt), "Ann");
  meeting::store::MeetingInvite invite;
  // "Other Ann" drops out by the shared address, "ANN" by a name match that ignores ASCII case,
  // and "Me" as the user.
  invite.attendees = {{"Ann", "a@example.com", false, meeting::store::InviteResponse::Accepted},
                      {"Other Ann", "a@example.com", false, meeting::store::InviteResponse::Accepted},
                      {"ANN", "b@example.com", false, meeting::store::InviteResponse::Accepted},
                      {"Me", "me@example.com", true, meeting::store::InviteResponse::Accepted}};
  EXPECT_EQ(invite_attendees_line(invite), "Attendees: Ann");
  invite.attendees.clear();
  // Without addresses only the names tell these twenty apart; 15 are listed and 20 - 15 = 5 are
  // counted.
  for (int i = 0; i < 20; ++i) invite.attendees.push_back({"Person " + std::to_string(i), std::nullopt, false, {}});
  const std::string line = invite_attendees_line(invite);
  EXPECT_TRUE(line.starts_with("Attendees: Person 0, Person 1, "));
  EXPECT_TRUE(line.ends_with("Person 14 and 5 more"));
  invite.attendees = {{"Me", std::nullopt, true, {}}};
  EXPECT_EQ(invite_attendees_line(invite), "");
}

}  // namespace
}  // namespace velto_core::calendar
