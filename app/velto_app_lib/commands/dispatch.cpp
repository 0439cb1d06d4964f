#include "velto_app_lib/commands/dispatch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velto_app_lib/context/access_grants.hpp"
#include "velto_app_lib/hotkey/dictation_platform.hpp"
#include "velto_app_lib/level_meter/level_meter.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/window_lifecycle/meeting_windows.hpp"
#include "velto_app_lib/shell/window_records.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/json/parse_tree.hpp"
#include "velto_base/json/writer.hpp"

namespace velto_app_lib::commands {

namespace desk = velto_platform::desktop;
using Result = desk::ShellResult<std::string>;

namespace {

Result material_response(const std::optional<shell::WindowMaterial>& m, std::string_view which) {
  if (!m) return std::unexpected(fmt::format("the {} material is not known: its window was missing at start-up", which));
  return velto_base::json::quoted(shell::window_material_name(*m));
}

Result run_command(shell::App& app, const std::string& name, const nlohmann::json& args) {
  namespace wl = window_lifecycle;
  if (name == "show_overlay") {
    if (auto r = wl::show_overlay_window(app); !r) return std::unexpected(r.error());
    return "null";
  }
  if (name == "hide_overlay") {
    if (auto r = wl::hide_overlay_window(app); !r) return std::unexpected(r.error());
    return "null";
  }
  if (name == "get_applied_window_material") {
    auto s = app.states().window_material.get();
    return material_response(s ? std::optional(s->material) : std::nullopt, "window");
  }
  if (name == "get_applied_overlay_material") {
    auto s = app.states().overlay_material.get();
    return material_response(s ? std::optional(s->material) : std::nullopt, "overlay");
  }
  if (name == "set_show_in_dock_while_open") {
    auto v = args.find("value");
    if (v == args.end() || !v->is_boolean()) return std::unexpected(std::string("invalid args `value` for command `set_show_in_dock_while_open`"));
    auto state = app.states().settings;
    if (!state) return std::unexpected(std::string("Settings are not available this session."));
    const bool value = v->get<bool>();
    auto saved = settings::change_settings(*state, [value](auto& c) { c.show_in_dock_while_open = value; });
    if (!saved) return std::unexpected(saved.error());
    bool visible = false;
    if (auto main = app.shell().window("main")) {
      auto shown = main->is_visible();
      visible = shown && *shown;
    }
    wl::apply_taskbar_presence(app, visible);
    return "null";
  }
  if (name == "start_level_monitor") {
    auto platform = app.states().dictation_platform.get();
    if (!platform || !platform->audio) return std::unexpected(std::string("the mic level monitor is not available this session"));
    if (auto r = level_meter::start_level_monitor(app, platform->audio); !r) return std::unexpected(r.error());
    return "null";
  }
  if (name == "stop_level_monitor") {
    (void)level_meter::take_level_monitor(app);
    return "null";
  }
  if (name == "quit_velto") {
    window_lifecycle::quit_velto(app);
    return "null";
  }
  return std::unexpected(fmt::format("command {} not found", name));
}

Result run_shell_operation(shell::App& app, const desk::PageCall& call, const nlohmann::json& args) {
  // Calls reach us only from our own pages' top frame (the shell checks), so the origin is local.
  context::Caller caller{call.window_label, context::ExecutionContext::Local, {}};
  auto scopes = context::authorize(app.context().grants, call.command, caller);
  if (!scopes) return std::unexpected(scopes.error());
  if (call.command == context::kEventListen || call.command == context::kEventUnlisten) return "null";
  if (call.command == context::kOpenUrl) {
    auto url = args.find("url");
    if (url == args.end() || !url->is_string()) return std::unexpected(std::string("invalid args `url` for command `open_url`"));
    auto with = args.find("with");
    std::optional<std::string> app_name;
    if (with != args.end() && with->is_string()) app_name = with->get<std::string>();
    if (auto ok = context::check_open_url(*scopes, url->get<std::string>(), app_name); !ok) {
      return std::unexpected(ok.error());
    }
    if (!app.services().opener) return std::unexpected(std::string("no opener on this desktop"));
    if (auto r = app.services().opener->open_url(url->get<std::string>()); !r) return std::unexpected(r.error());
    return "null";
  }
  return std::unexpected(fmt::format("Command {} not allowed by ACL", call.command));
}

}  // namespace

void dispatch(shell::App& app, desk::PageCall call, desk::PageReply reply) {
  app.runtime().spawn("command", [&app, call = std::move(call), reply = std::move(reply)] {
    auto args = velto_base::json::parse_tree(call.args_json);
    if (args.is_discarded() || !args.is_object()) {
      reply(std::unexpected(std::string("the arguments are not a JSON object")));
      return;
    }
    reply(context::is_shell_operation(call.command) ? run_shell_operation(app, call, args)
                                                    : run_command(app, call.command, args));
  });
}

}  // namespace velto_app_lib::commands
