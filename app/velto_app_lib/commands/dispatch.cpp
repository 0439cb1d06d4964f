#include "velto_app_lib/commands/dispatch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <exception>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/context/access_grants.hpp"
#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/parse_tree.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::commands {

namespace desk = velto_platform::desktop;
using Result = desk::ShellResult<std::string>;

namespace {

constexpr std::string_view kOverlayWindow = "overlay";
constexpr std::array<std::string_view, 5> kOverlayCommands = {
    "get_applied_overlay_material", "get_reduce_transparency_preferred", "hide_overlay", "keep_recording",
    "get_app_info",
};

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

// Runs one command to its reply. Nothing a body throws leaves here: the caller gets a sentence
// and the log the reason, and the program goes on.
void run_command(const Registry& registry, shell::App& app, std::size_t index, const desk::PageCall& call,
                 const desk::PageReply& reply) {
  Reply out;
  try {
    // Arguments that are not JSON read as none: the command's required keys are then missing.
    auto args = velto_base::json::parse(call.args_json);
    CommandArgs in;
    if (args) in.json = std::move(*args);
    out = registry.run(app, index, in);
  } catch (const std::exception& e) {
    velto_base::logging::error("velto_app::commands", "a command failed unexpectedly",
                               {{"command", call.command}, {"err", e.what()}});
    out = std::unexpected(fmt::format("The command {} failed unexpectedly.", call.command));
  } catch (...) {
    velto_base::logging::error("velto_app::commands", "a command failed unexpectedly", {{"command", call.command}});
    out = std::unexpected(fmt::format("The command {} failed unexpectedly.", call.command));
  }
  reply(std::move(out));
}

}  // namespace

bool window_may_call(std::string_view window, std::string_view command) {
  if (window != kOverlayWindow) return true;
  return std::find(kOverlayCommands.begin(), kOverlayCommands.end(), command) != kOverlayCommands.end();
}

Dispatcher::Dispatcher(std::shared_ptr<const Registry> registry) : registry_(std::move(registry)) {}

void Dispatcher::dispatch(shell::App& app, desk::PageCall call, desk::PageReply reply) {
  if (context::is_shell_operation(call.command)) {
    app.runtime().spawn("shell operation", [&app, call = std::move(call), reply = std::move(reply)] {
      auto args = velto_base::json::parse_tree(call.args_json);
      if (args.is_discarded() || !args.is_object()) {
        reply(std::unexpected(std::string("the arguments are not a JSON object")));
        return;
      }
      reply(run_shell_operation(app, call, args));
    });
    return;
  }
  auto index = find_command(call.command);
  if (!index) {
    reply(std::unexpected(command_not_found(call.command)));
    return;
  }
  if (!window_may_call(call.window_label, call.command)) {
    reply(std::unexpected(fmt::format("Command {} not allowed by ACL", call.command)));
    return;
  }
  auto job = [registry = registry_, &app, index = *index, call = std::move(call), reply = std::move(reply)] {
    run_command(*registry, app, index, call, reply);
  };
  // Both kinds run on the blocking pool: a body may wait on the network or the disk (a
  // download, a probe of a server that never answers), and the pool gives the next call a
  // thread of its own rather than a place behind it.
  if (command_table()[*index].kind == Kind::Sync) {
    lane_.post(app.runtime(), std::move(job));
  } else {
    app.runtime().spawn_blocking("command", std::move(job));
  }
}

}  // namespace velto_app_lib::commands
