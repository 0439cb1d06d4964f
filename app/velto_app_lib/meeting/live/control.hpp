#pragma once
// Starting a meeting from any of its five origins. A start decides whether it may go ahead, prepares what the session is given, records the live
// meeting, and starts its levels thread and event forwarder; a refusal says why in a sentence.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velto_app_lib/meeting/state/session_source.hpp"
#include "velto_app_lib/meeting/live/forwarder.hpp"
#include "velto_app_lib/meeting/live/live_events.hpp"
#include "velto_core/meeting/store/invite.hpp"

namespace velto_app_lib::meeting::live {

using MeetingStartOrigin = velto_core::trace::MeetingStartSource;
using velto_core::meeting::store::MeetingInvite;

std::string_view origin_name(MeetingStartOrigin origin);
// The levels thread's key of a track's device: its entry and name; none before one is chosen.
std::optional<std::string> device_label(const velto_core::capture::ResolvedDeviceSlot& slot);
// What the live meeting reports of the device it holds: its name, else its entry.
std::vector<std::string> device_names(const velto_core::capture::ResolvedDeviceSlot& slot);

using ForwarderSpawner = std::function<std::optional<ForwarderThread>(shell::App&, const meeting::LiveMeetingHandle&, msession::EventReceiver,
                                                                      std::uint64_t, SavedHandler)>;

// What a start hands the meeting's end to, and how it starts the forwarder.
struct StartHooks {
  SavedHandler saved = meeting::on_meeting_saved;
  ForwarderSpawner spawn_forwarder = spawn_meeting_event_forwarder;
};

// Ends the live meeting's threads before the application goes: the session is stopped and
// given its stop to end, then the event forwarder is joined; each within its bound.
void end_live_meeting_threads(meeting::MeetingState& state);

// Nothing once the meeting records, else why it does not.
// The project a starting meeting is filed under: the one held for the next meeting, else the
// latest of its calendar series, else none.
std::optional<std::string> series_project_for_start(velto_core::meeting::store::MeetingStore& store, const std::optional<std::string>& held,
                                                    const std::optional<MeetingInvite>& invite);
[[nodiscard]] std::expected<void, MeetingStartRefusal> start_meeting_from(shell::App& app, MeetingStartOrigin origin,
                                                                          std::optional<MeetingInvite> invite,
                                                                          const StartHooks& hooks = {});
// Whether a dictation runs now.
std::function<bool()> meeting_dictation_probe(shell::App& app);
// A session over the program's workers: the streaming model in the inputs' folder, both tracks
// from the dictation side's audio host.
velto_core::meeting::session::MeetingSessionConfig live_session_config(shell::App& app, meeting::MeetingSessionInputs inputs);
// The program's session source: the streaming model from the model cache, the audio host's
// tracks.
std::shared_ptr<const meeting::MeetingSessionSource> live_session_source();

}  // namespace velto_app_lib::meeting::live
