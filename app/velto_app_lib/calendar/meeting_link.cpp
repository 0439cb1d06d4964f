/*
 * Links the meeting being recorded to a calendar invite, or clears the link, as the command
 * link_meeting_invite. The chosen event is resolved first, then the meeting is checked to be live,
 * and the record is changed in one store update that checks again. The outer function reports each
 * outcome as a signal, refusals included.
 */
#include "velto_app_lib/calendar/calendar_commands.hpp"

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/meeting/library/library_views.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/records/meeting_views.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_core/calendar/invite.hpp"
#include "velto_core/meeting/meeting_context.hpp"
#include "velto_core/telemetry/signals.hpp"

namespace velto_app_lib::calendar {

namespace {

namespace mstore = velto_core::meeting::store;
namespace tel = velto_core::telemetry;

template <class T>
using Answer = std::expected<T, std::string>;

// Without a choice_id the command removes the link instead of setting one.
struct LinkInviteArgs {
  std::string meeting_id;
  std::optional<std::string> choice_id;
};
constexpr auto kLinkInviteArgs = velto_base::json::Fields{velto_base::json::req("meetingId", &LinkInviteArgs::meeting_id),
                                                          velto_base::json::opt("choiceId", &LinkInviteArgs::choice_id)};

Answer<records::InviteChoice> link_invite(shell::App& app, const LinkInviteArgs& args) {
  std::optional<mstore::MeetingInvite> invite;
  if (args.choice_id) {
    const auto now = velto_base::clock::unix_ms(app.clock());
    auto calendar = app.states().calendar;
    std::optional<CalendarSnapshot> snapshot;
    if (calendar) snapshot = calendar_snapshot(app, *calendar);
    // A missing calendar state, a missing snapshot and an unknown choice all end in the same
    // refusal.
    const CalendarEvent* event = snapshot ? find_invite_event(*snapshot, *args.choice_id, now) : nullptr;
    if (!event) return std::unexpected(std::string("That meeting can't be linked now."));
    invite = velto_core::calendar::invite_from_event(*event);
  }
  auto state = app.states().meetings;
  // An early check that avoids opening the store; the one inside the update decides.
  if (!state || meeting::live_meeting_id(*state) != args.meeting_id) {
    return std::unexpected(std::string("This meeting has stopped, so it was not linked."));
  }
  auto store = meeting::open_meeting_store(*state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  // The update callback returns nothing, so it reports a stopped meeting through this flag.
  // changed can hold a value even then, which is why the flag is tested after it.
  bool stopped = false;
  // The recording state is checked inside the update, so a meeting that stops meanwhile is refused.
  auto changed = (*store)->update_meeting(args.meeting_id, [&](mstore::MeetingRecord& row) {
    if (row.state.kind != mstore::MeetingState::Kind::Recording) {
      stopped = true;
      return;
    }
    // The invite's own title or none: a made-up one would read as the meeting's name later.
    row.title = invite ? invite->title : std::nullopt;
    // A description the user has not written yet comes from the invite.
    if (invite && row.context.text.empty()) (void)velto_core::meeting::set_text_if_changed(row.context, invite->description_context);
    row.invite = invite;
  });
  if (!changed) {
    // A meeting gone from the store gets its own message; other store errors use the library's
    // texts.
    if (changed.error().kind == mstore::MeetingStoreError::Kind::NoMeeting) {
      return std::unexpected(meeting::missing_meeting_message(*state, args.meeting_id));
    }
    return std::unexpected(meeting::library::meeting_store_error_text(changed.error()));
  }
  if (stopped) return std::unexpected(std::string("This meeting has stopped, so it was not linked."));
  return meeting::library::invite_view(*changed);
}

Answer<records::InviteChoice> link_meeting_invite(shell::App& app, LinkInviteArgs args) {
  auto reply = link_invite(app, args);
  // Any error counts as Refused, a failed store write as well. For a success, the presence of
  // choice_id separates Linked from Cleared.
  const auto result = !reply ? tel::PickResult::Refused : args.choice_id ? tel::PickResult::Linked : tel::PickResult::Cleared;
  record_calendar_signal(app, tel::CalendarSignal{tel::CalendarSignal::Pick{tel::PickSurface::Link, result}});
  return reply;
}

}  // namespace

void add_meeting_link_command(commands::Registry& registry) {
  registry.add<LinkInviteArgs, records::InviteChoice>("link_meeting_invite", kLinkInviteArgs, link_meeting_invite);
}

}  // namespace velto_app_lib::calendar
