#include "velto_app_lib/commands/dispatch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/context/access_grants.hpp"
#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/parse_tree.hpp"

namespace velto_app_lib::commands {

namespace desk = velto_platform::desktop;
using Result = desk::ShellResult<std::string>;

namespace {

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

void dispatch(std::shared_ptr<const Registry> commands, shell::App& app, desk::PageCall call, desk::PageReply reply) {
  app.runtime().spawn("command", [commands = std::move(commands), &app, call = std::move(call), reply = std::move(reply)] {
    if (context::is_shell_operation(call.command)) {
      auto args = velto_base::json::parse_tree(call.args_json);
      if (args.is_discarded() || !args.is_object()) {
        reply(std::unexpected(std::string("the arguments are not a JSON object")));
        return;
      }
      reply(run_shell_operation(app, call, args));
      return;
    }
    // Arguments that are not JSON read as none: the command's required keys are then missing.
    auto args = velto_base::json::parse(call.args_json);
    reply(commands->run(app, call.command, args ? *args : velto_base::json::Value{}));
  });
}

}  // namespace velto_app_lib::commands
