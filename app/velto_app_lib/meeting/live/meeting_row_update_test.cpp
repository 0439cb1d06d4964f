// The two update steps the meeting side applies to a meeting row.
#include "velto_app_lib/meeting/live/meeting_track.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velto_app_lib::meeting::live {
namespace {

using velto_core::meeting::store::MeetingInvite;
using velto_core::meeting::store::MeetingRecord;
using velto_core::meeting::store::MeetingState;
using velto_core::meeting::store::CalendarProvider;

// Fields not named here keep their defaults, so two invites built from the same arguments compare
// equal.
MeetingInvite invite(CalendarProvider provider, std::string event_id, std::optional<std::string> title, std::string context) {
  MeetingInvite i;
  i.provider = provider;
  i.event_id = std::move(event_id);
  i.title = std::move(title);
  i.description_context = std::move(context);
  return i;
}

// The row starts with an old title and an old invite, so a test can tell a cleared or replaced
// value from one left alone.
MeetingRecord row(MeetingState state, std::string context_text = "", std::uint32_t rev = 0) {
  MeetingRecord r;
  r.id = "m1";
  r.state = state;
  r.title = "Old title";
  r.context = {std::move(context_text), rev};
  r.invite = invite(CalendarProvider::Google, "old-event", "Old", "");
  return r;
}

// Linking takes effect only while the meeting is recording. It then replaces the title and the
// invite, even with nothing, but fills the context only if that is empty: an empty one at rev 0
// takes the agenda and becomes rev 1, while "mine" at rev 4 stays as it is.
TEST(MeetingRowUpdates, LinkingAnInvite) {
  const MeetingInvite standup = invite(CalendarProvider::Google, "evt-1", "Standup", "Agenda: demos");
  const MeetingInvite untitled = invite(CalendarProvider::Microsoft, "evt-2", std::nullopt, "Notes");
  struct Case {
    const char* name;
    MeetingRecord before;
    std::optional<MeetingInvite> invite;
    bool linked;
    MeetingRecord after;
  };
  // Builds the expected row from a fresh one, changing only the three fields that linking may
  // touch.
  auto with = [](MeetingRecord r, std::optional<std::string> title, velto_core::meeting::MeetingContext ctx,
                 std::optional<MeetingInvite> inv) {
    r.title = std::move(title);
    r.context = std::move(ctx);
    r.invite = std::move(inv);
    return r;
  };
  const std::vector<Case> cases = {
      {"not recording: unchanged even with an invite", row(MeetingState::complete()), standup, false, row(MeetingState::complete())},
      {"recording, empty context: title, context and invite", row(MeetingState::recording()), standup, true,
       with(row(MeetingState::recording()), "Standup", {"Agenda: demos", 1}, standup)},
      {"recording with a context: context and rev kept", row(MeetingState::recording(), "mine", 4), standup, true,
       with(row(MeetingState::recording()), "Standup", {"mine", 4}, standup)},
      {"an invite without a title clears the title", row(MeetingState::recording()), untitled, true,
       with(row(MeetingState::recording()), std::nullopt, {"Notes", 1}, untitled)},
      {"no invite clears title and invite, keeps context", row(MeetingState::recording(), "mine", 2), std::nullopt, true,
       with(row(MeetingState::recording()), std::nullopt, {"mine", 2}, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.before;
    // The flag starts as the opposite of the expected answer, so the update has to write it in
    // every case, including when it links nothing.
    bool linked = !c.linked;
    InviteLinkUpdate{linked, c.invite}(r);
    EXPECT_EQ(linked, c.linked);
    // Comparing the whole record also catches a change to a field that linking should leave alone.
    EXPECT_EQ(r, c.after);
  }
}

// Unlike linking, a description is stored on a completed meeting too.
TEST(MeetingRowUpdates, StoringADescriptionCountsOnlyRealChanges) {
  struct Case {
    std::string held;
    std::uint32_t rev;
    std::string text;
    std::string stored;
    std::uint32_t rev_after;
  };
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Storing the same text keeps rev 3, and clearing a text counts as a change, from 5 to 6. At the
  // largest value rev stays put, since wrapping to 0 would make a changed context look new.
  for (const Case& c : {Case{"same", 3, "same", "same", 3}, Case{"", 0, "new", "new", 1}, Case{"old", kMax, "new", "new", kMax},
                        Case{"old", 5, "", "", 6}}) {
    auto r = row(MeetingState::complete(), c.held, c.rev);
    DescriptionUpdate{c.text}(r);
    EXPECT_EQ(r.context.text, c.stored);
    EXPECT_EQ(r.context.rev, c.rev_after);
    EXPECT_EQ(r.title, "Old title") << "whatever the state, only the context changes";
  }
}

}  // namespace
}  // namespace velto_app_lib::meeting::live
