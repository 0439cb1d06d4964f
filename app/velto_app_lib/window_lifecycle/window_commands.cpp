/*
 * Makes the overlay, material and quit functions callable by name through the command registry.
 * Each handler passes the call on and turns the outcome into a reply or an error text.
 */
#include "velto_app_lib/window_lifecycle/window_commands.hpp"

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/window_records.hpp"
#include "velto_app_lib/window_lifecycle/meeting_windows.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"

namespace velto_app_lib::window_lifecycle {
namespace {

namespace json = velto_base::json;
using commands::Done;
// What a handler returns: the reply value, or the error as plain text.
template <class T>
using Outcome = std::expected<T, std::string>;

// A window missing at start-up has no recorded material: the interface is told so rather than
// drawing for a guessed one.
template <class Applied>
Outcome<std::string> material_reply(const shell::OptionalState<Applied>& recorded, std::string_view command) {
  auto applied = recorded.get();
  // The command's name is part of the error, so callers pass the same name they registered under.
  if (!applied) return std::unexpected(commands::state_not_managed("state", command));
  return std::string(shell::window_material_name(applied->material));
}

// Turns a window call without a result into a reply: Done on success, otherwise the shell's error
// unchanged.
Outcome<Done> done_or(const std::expected<void, ShellError>& r) {
  if (!r) return std::unexpected(r.error());
  return Done{};
}

}  // namespace

void add_window_commands(commands::Registry& registry) {
  registry.add<Done>("show_overlay", [](shell::App& app) { return done_or(show_overlay_window(app)); });
  registry.add<Done>("hide_overlay", [](shell::App& app) { return done_or(hide_overlay_window(app)); });
  registry.add<std::string>("get_applied_window_material", [](shell::App& app) {
    return material_reply(app.states().window_material, "get_applied_window_material");
  });
  registry.add<std::string>("get_applied_overlay_material", [](shell::App& app) {
    return material_reply(app.states().overlay_material, "get_applied_overlay_material");
  });
  // Done means the request was handled, not that Velto will quit: during a meeting the user may
  // still choose to keep recording.
  registry.add<Done>("quit_velto", [](shell::App& app) -> Outcome<Done> {
    quit_velto(app);
    return Done{};
  });
}

}  // namespace velto_app_lib::window_lifecycle
