/*
 * Registers the commands through which the interface checks for updates, installs one and handles
 * the release notes. Each handler works from the app it is given and keeps nothing between calls;
 * what must last goes through the updater state, changed by modify_updater_state. Replies that the
 * updater has already written as JSON travel in UpdaterReply, whose codec passes them on without
 * encoding them again.
 */
#include "velto_app_lib/updater/updater_commands.hpp"

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/updater/release_notes.hpp"
#include "velto_app_lib/updater/update_check.hpp"
#include "velto_app_lib/updater/update_install.hpp"
#include "velto_app_lib/updater/updater_state.hpp"

namespace velto_app_lib::updater {

// A reply that is already JSON text, written as it stands.
struct UpdaterReply {
  std::string json;
};

struct ReleaseNotesSeenArgs {
  std::string version;
};

}  // namespace velto_app_lib::updater

// The text goes out raw, so it must be one complete JSON value; plain text here would break the
// reply around it.
template <>
struct velto_base::json::Codec<velto_app_lib::updater::UpdaterReply> {
  static void write(Writer& w, const velto_app_lib::updater::UpdaterReply& r) { w.raw(r.json); }
};

namespace velto_app_lib::updater {

namespace {
namespace json = velto_base::json;
constexpr auto kSeenArgs = json::Fields{json::req("version", &ReleaseNotesSeenArgs::version)};
}  // namespace

void register_updater_commands(commands::Registry& registry) {
  using commands::Done;
  using Result = std::expected<UpdaterReply, std::string>;
  registry.add<UpdaterReply>("check_for_updates", [](shell::App& app) -> Result {
    return UpdaterReply{write_update_check_outcome(run_update_check(app, updater_settings(app)))};
  });
  registry.add<UpdaterReply>("get_updater_check_status",
                             [](shell::App& app) -> Result { return UpdaterReply{write_updater_status(updater_status(app))}; });
  // The plan comes first: when there is none, its error is the reply and no download begins.
  registry.add<Done>("install_update", [](shell::App& app) -> std::expected<Done, std::string> {
    auto plan = install_plan(app);
    if (!plan) return std::unexpected(plan.error());
    if (auto r = download_and_install_update(app, updater_settings(app), *plan); !r) return std::unexpected(r.error());
    return Done{};
  });
  // Reading the view marks nothing as seen; that takes mark_release_notes_seen.
  registry.add<UpdaterReply>("get_release_notes", [](shell::App& app) -> Result {
    auto state = load_updater_state(app);
    return UpdaterReply{
        write_release_notes_view(release_notes_view(whats_new_manifest(), state.seen_notes_version, updater_settings(app).running))};
  });
  registry.add<ReleaseNotesSeenArgs, Done>(
      "mark_release_notes_seen", kSeenArgs, [](shell::App& app, ReleaseNotesSeenArgs args) -> std::expected<Done, std::string> {
        modify_updater_state(app, [&](UpdaterState& s) { note_release_notes_seen(s, args.version); });
        return Done{};
      });
  // Answers true for the version now running and clears the request in the same locked change.
  // With "2.11.0" stored and 2.11.0 running, it replies true and the stored value goes, so the
  // next call replies false. A request for another version stays stored. Without a data folder the
  // change is not run and the reply is false.
  registry.add<bool>("take_whats_new_reopen", [](shell::App& app) -> std::expected<bool, std::string> {
    const std::string running = updater_settings(app).running_text;
    bool open = false;
    modify_updater_state(app, [&](UpdaterState& s) {
      if (s.reopen_whats_new && *s.reopen_whats_new == running) {
        open = true;
        s.reopen_whats_new.reset();
      }
    });
    return open;
  });
}

}  // namespace velto_app_lib::updater
