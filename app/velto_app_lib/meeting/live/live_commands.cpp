/*
 * Registers the page's live meeting commands by name. Each handler receives the app, makes one
 * call into the meeting code and turns the outcome into either an answer value or a failure
 * string. Start is the one command whose refusal is a record rather than text; the others pass
 * their error string on unchanged. The handlers capture nothing, so whatever lasts between two
 * commands lives in the app.
 */
#include "velto_app_lib/meeting/live/live_commands.hpp"

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/permissions/permission_commands.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/live/control.hpp"
#include "velto_app_lib/meeting/live/audio_check.hpp"
#include "velto_app_lib/meeting/live/level_check.hpp"
#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::meeting::live {

void add_live_meeting_commands(commands::Registry& r) {
  using commands::Done;
  // A refusal reaches the page as {"sentence":…,"exit":…}, so that it can offer the way out.
  r.add<Done>("start_meeting", [](shell::App& app) -> std::expected<Done, std::string> {
    // The refusal has to become text here, because the handler's failure type is std::string and
    // the record would not fit.
    auto started = start_meeting_from(app, MeetingStartOrigin::Window, std::nullopt);
    if (!started) return std::unexpected(meeting_start_refused_json(started.error()));
    return Done{};
  });
  r.add<Done>("stop_meeting", [](shell::App& app) -> std::expected<Done, std::string> {
    // The call's success carries no value, so Done stands in as the answer the registry was told
    // to expect.
    if (auto done = meeting::stop_live_meeting(app); !done) return std::unexpected(done.error());
    return Done{};
  });
  r.add<Done>("pause_meeting", [](shell::App& app) -> std::expected<Done, std::string> {
    if (auto done = meeting::request_meeting_pause(app); !done) return std::unexpected(done.error());
    return Done{};
  });
  r.add<Done>("resume_meeting", [](shell::App& app) -> std::expected<Done, std::string> {
    if (auto done = meeting::request_meeting_resume(app); !done) return std::unexpected(done.error());
    return Done{};
  });
  // A meeting's audio that works stands in the way of nothing.
  r.add<permissions::PermissionGuidance>("test_meeting_audio",
                                         [](shell::App& app) -> std::expected<permissions::PermissionGuidance, std::string> {
                                           // A failed check travels as plain error text, and a
                                           // passed one answers with default guidance.
                                           if (auto done = test_meeting_audio(app); !done) return std::unexpected(done.error());
                                           return permissions::PermissionGuidance{};
                                         });
  r.add<Done>("test_meeting_levels", [](shell::App& app) -> std::expected<Done, std::string> {
    // Done is the answer both when the test starts and when it stops, so the page can't tell the
    // two apart from it.
    if (auto done = test_meeting_levels(app); !done) return std::unexpected(done.error());
    return Done{};
  });
}

}  // namespace velto_app_lib::meeting::live
