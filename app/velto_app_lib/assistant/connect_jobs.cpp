/*
 * Lists the assistant clients, previews an action on one of them and carries it out. Each of the
 * three jobs holds `connect_lock` throughout, builds a fresh context of relay path, environment
 * and recorded clients, and reads client settings anew rather than relying on what the page last
 * saw. An action edits a file, runs commands or opens a link, depending on the client; only once
 * it succeeds do the saved record, the client's mark and the repair list follow, in that order.
 * The repair list has its own lock and is stored as pairs of text.
 */
#include "velto_app_lib/assistant/connect_jobs.hpp"

#include <algorithm>
#include <array>

#include "velto_app_lib/assistant/app_hooks.hpp"
#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"
#include "velto_relay/endpoint.hpp"

// POSIX leaves this declaration to the program; `run_client_command` copies the child's variables
// from it.
extern char** environ;

namespace velto_app_lib::assistant {

namespace fs = std::filesystem;
namespace json = velto_base::json;
namespace log = velto_base::logging;

namespace {

// The refusal for an action that no longer fits what is on disk, such as removing an entry the
// user has already deleted.
std::string changed_since(AssistantClient client) {
  return std::string(client_label(client)) + " changed since this page read it. Try again.";
}

// The child's PATH: the user's, then the folders it needs that are not already on it.
std::string child_path(const fs::path& program, const std::vector<fs::path>& extra) {
  const char* inherited = std::getenv("PATH");
  std::string path = inherited ? inherited : "";
  std::vector<fs::path> have;
  // Splits at each colon; without one, `substr` takes the whole rest and the loop ends. The pieces
  // are copied into `have`, so appending to `path` below cannot leave them dangling.
  for (std::string_view rest = path; !rest.empty();) {
    const auto colon = rest.find(':');
    have.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  std::vector<fs::path> wanted{program.parent_path()};
  std::error_code ec;
  // The program may be a symbolic link, so the folder of its real file is wanted too. If it cannot
  // be resolved, only the folder of the given path is used.
  if (auto real = fs::canonical(program, ec); !ec) wanted.push_back(real.parent_path());
  wanted.insert(wanted.end(), extra.begin(), extra.end());
  for (const auto& folder : wanted) {
    const std::string text = folder.lexically_normal().string();
    // A folder with a colon cannot be written into PATH at all.
    if (!folder.is_absolute() || text.find(':') != std::string::npos) continue;
    if (std::find(have.begin(), have.end(), folder.lexically_normal()) != have.end()) continue;
    // Added to `have` as well, so a folder wanted twice is written once: for a program that is no
    // link, both of its folders are usually the same.
    have.push_back(folder.lexically_normal());
    // No colon before the first folder: an empty PATH element stands for the current directory.
    // With PATH `/usr/bin` and a program in `/opt/x`, the result is `/usr/bin:/opt/x`.
    path += (path.empty() ? "" : ":") + text;
  }
  return path;
}


}  // namespace

RunOutcome run_client_command(const fs::path& program, const std::vector<std::string>& args, const std::vector<fs::path>& extra_folders,
                              std::chrono::milliseconds limit) {
  velto_platform::child_process::SpawnSpec spec;
  spec.program = program;
  spec.args = args;
  // Splits at the first `=`, so `A=b=c` gives the name `A` and the value `b=c`. PATH is left out
  // here because the extended one is added after the loop, and the child must not get two.
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || entry.substr(0, eq) == "PATH") continue;
    spec.env.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  spec.env.emplace_back("PATH", child_path(program, extra_folders));
  // Nothing here reads the child's output, and a pipe that nobody empties could fill up and stall
  // the child until `limit`.
  spec.pipe_stdout = false;
  spec.pipe_stderr = false;
  // The child runs in its own process group, so a run out of time is ended with everything it started.
  auto child = velto_platform::child_process::linux_process_spawner()->spawn(spec);
  if (!child) return {RunOutcome::Kind::NotStarted, child.error()};
  auto status = (*child)->wait_for(limit);
  if (!status) return {RunOutcome::Kind::Failed, status.error()};
  // The result has two layers: the outer one says whether waiting worked, the inner one is empty
  // while the child still runs. The second wait, after the kill, is bounded so that a child that
  // will not end cannot hold the job for good; the outcome is TimedOut whatever those two calls
  // return.
  if (!*status) {
    (void)(*child)->kill();
    (void)(*child)->wait_for(std::chrono::seconds(5));
    return {RunOutcome::Kind::TimedOut, {}};
  }
  // Only exit status 0 counts as success; a status of 3, for instance, is Failed with an empty
  // error text.
  return {**status == 0 ? RunOutcome::Kind::Succeeded : RunOutcome::Kind::Failed, {}};
}

namespace {

// Returns a copy made under `settings_lock`, so callers can go on without that lock. Without
// settings the list is empty, as if no client had been recorded.
std::vector<AssistantClient> connected_clients(settings::AppState* settings) {
  if (!settings) return {};
  velto_base::sync::LockGuard lock(settings->settings_lock);
  return settings->config.meeting_assistant_connected;
}

// The context of one job; the caller holds `connect_lock`.
std::expected<AssistantSetupContext, std::string> setup_context(AssistantState& state, settings::AppState* settings,
                                                                const ConnectServices& services) VELTO_REQUIRES(state.connect_lock) {
  // The relay's path comes first because entries, commands and links all name it; without it the
  // job ends here with the service's own message. `relay` and `env` are called unchecked, so they
  // have to be set, while `relay_env` may be left empty.
  auto relay = services.relay();
  if (!relay) return std::unexpected(std::move(relay.error()));
  AssistantSetupContext context;
  context.relay = std::move(*relay);
  if (services.relay_env) context.relay_env = services.relay_env();
  // The pointer is copied under `state.lock` and used after its release; the shared ownership
  // keeps the board alive should another thread replace it meanwhile.
  std::shared_ptr<AssistantConnectionBoard> board;
  {
    velto_base::sync::LockGuard lock(state.lock);
    board = state.board;
  }
  if (board && board->client_connected(AssistantClient::ClaudeDesktop)) {
    context.desktop_connected = true;
    // Claude Desktop has restarted and reached the pipe.
    if (auto it = state.connect_markers.find(AssistantClient::ClaudeDesktop);
        it != state.connect_markers.end() && it->second == ConnectMark::RestartPending) {
      // Only a pending restart is cleared. The erased mark does not come back when the client
      // later leaves the pipe; it takes another connect or repair to set it.
      state.connect_markers.erase(it);
    }
  }
  context.env = services.env();
  context.connected = connected_clients(settings);
  return context;
}

// Uses `find` because `operator[]` would insert a default mark for a client that has none.
std::optional<ConnectMark> current_mark(AssistantState& state, AssistantClient client) VELTO_REQUIRES(state.connect_lock) {
  auto it = state.connect_markers.find(client);
  if (it == state.connect_markers.end()) return std::nullopt;
  return it->second;
}

bool is_recorded(const std::vector<AssistantClient>& connected, AssistantClient client) {
  return std::find(connected.begin(), connected.end(), client) != connected.end();
}

// Folds the new views into the stored repairs and reports a change only when the stored list
// really differs, so listing the same state twice notifies once. Snapshot and store each take
// `repairs_lock` on their own; the `connect_lock` that both callers hold keeps another job from
// coming in between, and it is still held while `repairs_changed` runs.
void note_repairs(AssistantState& state, const ConnectServices& services, const std::vector<AssistantConnectionView>& views,
                  const std::vector<AssistantClient>& connected) {
  const auto merged = merge_repairs(assistant_repairs_snapshot(state), views, connected);
  if (set_assistant_repairs(state, merged) && services.repairs_changed) services.repairs_changed();
}

// Builds the preview from the settings as they are now and changes nothing. Clients that are set
// up through a link get no plan.
std::expected<ConnectPlan, std::string> plan_for(const AssistantSetupContext& context, AssistantClient client, AssistantAction action) {
  ConnectPlan plan{client, action, true, {}, {}, std::nullopt, std::nullopt};
  switch (setup_way(client)) {
    case SetupWay::File: {
      const auto file = client_config_file(client, context.env);
      if (!file) return std::unexpected(changed_since(client));
      const ConfigInspection found = inspect_json_config(*file);
      std::optional<std::string> current;
      // Stays empty for every other kind of finding, so Remove is refused below and a repair shows
      // nothing as replaced.
      if (found.kind == ConfigInspection::Kind::Entry) current = render_server_entry(found.entry);
      // Starts from the environment of the entry already there, so variables the user added live
      // on: an entry with `DEBUG=1` still has it after a repair.
      const ServerEntry wanted =
          relay_entry(context.relay, context.relay_env, found.kind == ConfigInspection::Kind::Entry ? found.entry.env : ServerEnv{});
      plan.target = file->string();
      if (action == AssistantAction::Remove) {
        if (!current) return std::unexpected(changed_since(client));
        // For Remove the text shown is the entry that will go, not the one Velto would write.
        plan.text = *current;
        plan.warning = "Quit Claude Desktop first.";
        return plan;
      }
      plan.text = render_server_entry(wanted);
      if (action == AssistantAction::Repair) plan.replaces = current;
      // The second argument says whether the file holds that key, which decides if the warning
      // also mentions team settings.
      plan.warning = claude_desktop_notes(true, json_config_has_key(*file, "remoteToolsDeviceName"));
      return plan;
    }
    case SetupWay::Command: {
      // Forget only changes Velto's own record, so there is no command to show.
      if (action == AssistantAction::Forget) return std::unexpected(std::string("Nothing to confirm here."));
      const auto program = find_program(context.env, client == AssistantClient::Codex ? "codex" : "claude");
      if (!program) return std::unexpected(changed_since(client));
      plan.edits_file = false;
      plan.target = program->string();
      plan.text = command_text(client, action, context.relay, context.relay_env);
      if (action == AssistantAction::Repair) {
        // If the entry cannot be read any more, `replaces` stays empty and the plan is still
        // given.
        if (auto found = inspect_client(client, context.env); found.kind == ConfigInspection::Kind::Entry) {
          plan.replaces = render_server_entry(found.entry);
        }
      }
      return plan;
    }
    case SetupWay::Link: break;
  }
  return std::unexpected(std::string("Nothing to confirm here."));
}

// Carries the action out and says whether it took hold, as far as that can be known: a file by the
// outcome of the write, a command by reading the settings back, a link only by whether it could be
// opened.
std::expected<void, std::string> apply_action(const AssistantSetupContext& context, const ConnectServices& services, AssistantClient client,
                                       AssistantAction action) {
  const std::string label(client_label(client));
  switch (setup_way(client)) {
    case SetupWay::File: {
      const auto folder = claude_desktop_folder(context.env);
      if (!folder) return std::unexpected(changed_since(client));
      const ConfigInspection found = inspect_json_config(*folder / "claude_desktop_config.json");
      // Worked out again rather than taken from the plan, so a variable the user added since the
      // preview is kept as well.
      const ServerEntry wanted =
          relay_entry(context.relay, context.relay_env, found.kind == ConfigInspection::Kind::Entry ? found.entry.env : ServerEnv{});
      // The file is written only inside Claude's own folder, also through a link.
      const auto outcome = write_client_entry(*folder / "claude_desktop_config.json",
                                              action == AssistantAction::Remove ? std::nullopt : std::optional(wanted), *folder);
      using K = ConfigWriteOutcome::Kind;
      // An entry that was already right counts as success, so the caller still records the client.
      if (outcome.kind == K::Written || outcome.kind == K::AlreadySet) return {};
      if (outcome.kind == K::Busy) return std::unexpected(std::string("Quit Claude Desktop, including from the tray, and try again."));
      return std::unexpected(outcome.message);
    }
    case SetupWay::Link: {
      // A link can only ask the editor to add the entry, so the other actions are refused.
      if (action != AssistantAction::Connect && action != AssistantAction::Repair) return std::unexpected(changed_since(client));
      const std::string link =
          client == AssistantClient::Cursor ? cursor_install_link(context.relay, context.relay_env)
                                            : vscode_install_link(context.relay, context.relay_env);
      // A missing opener and a failed one give the same message; the opener's own reason is not
      // passed on.
      if (!services.opener || !services.opener(link)) return std::unexpected("Velto could not open " + label + ".");
      return {};
    }
    case SetupWay::Command: break;
  }
  if (action == AssistantAction::Forget) return {};
  const bool codex = client == AssistantClient::Codex;
  const auto program = find_program(context.env, codex ? "codex" : "claude");
  if (!program) return std::unexpected(changed_since(client));
  const auto folders = program_search_folders(context.env);
  // The commands run in order and the first failure ends the job. A repair is a remove followed by
  // an add, so when the remove fails the add is not tried.
  for (const auto& args : codex ? codex_commands(action, context.relay, context.relay_env)
                                 : claude_code_commands(action, context.relay, context.relay_env)) {
    const RunOutcome run = services.runner(*program, args, folders, context.command_timeout);
    if (run.kind == RunOutcome::Kind::TimedOut) return std::unexpected(label + " did not answer. Try again.");
    if (run.kind != RunOutcome::Kind::Succeeded) return std::unexpected(label + " could not change its settings. Use Copy instead.");
  }
  // Exit status 0 does not prove the change, so the settings are read again. Remove needs a clear
  // NoEntry, and a finding of another kind does not pass; the other actions need an entry with
  // this relay's path and the environment it must be handed.
  const ConfigInspection after = inspect_client(client, context.env);
  const bool kept = action == AssistantAction::Remove
                        ? after.kind == ConfigInspection::Kind::NoEntry
                        : after.kind == ConfigInspection::Kind::Entry && points_at_relay(after.entry, context.relay) &&
                              hands_relay_its_folder(after.entry.env, context.relay_env);
  if (!kept) return std::unexpected(label + " did not keep the change. Use Copy instead.");
  return {};
}

// Takes the client out of the saved list and puts it back unless the action was Remove or Forget.
// Link clients are left out, since opening a link does not show that the entry was added.
void record_connected_clients(settings::AppState* settings, AssistantClient client, AssistantAction action) {
  if (!settings || setup_way(client) == SetupWay::Link) return;
  const auto current = connected_clients(settings);
  const bool keep = action != AssistantAction::Remove && action != AssistantAction::Forget;
  std::vector<AssistantClient> next;
  for (const AssistantClient c : current) {
    if (c != client) next.push_back(c);
  }
  if (keep) next.push_back(client);
  // Sorting gives the same set one stored order, so repairing a client that is already recorded
  // compares equal below and writes no settings.
  std::sort(next.begin(), next.end());
  next.erase(std::unique(next.begin(), next.end()), next.end());
  if (next == current) return;
  auto saved = settings::change_settings(*settings, [&](velto_core::config::AppConfig& c) { c.meeting_assistant_connected = next; });
  // The client's own settings have changed by now, so a failed save is logged and the job still
  // succeeds.
  if (!saved) log::warn("velto_app::assistant", "assistant connect not recorded", {{"error", saved.error()}});
}

// The order here is the order of the views, and a client left out would be neither listed nor
// found again in the stored repairs.
constexpr std::array<AssistantClient, 5> kAllClients{AssistantClient::ClaudeDesktop, AssistantClient::ClaudeCode, AssistantClient::Codex,
                                                     AssistantClient::Cursor, AssistantClient::VsCode};

}  // namespace

// Listing is not purely a read: building the context can clear Claude Desktop's restart mark, and
// the views update the repair list.
std::expected<std::vector<AssistantConnectionView>, std::string> assistant_clients_job(AssistantState& state, settings::AppState* settings,
                                                                                     const ConnectServices& services) {
  velto_base::sync::LockGuard lock(state.connect_lock);
  auto context = setup_context(state, settings, services);
  if (!context) return std::unexpected(std::move(context.error()));
  std::vector<AssistantConnectionView> views;
  for (const AssistantClient client : kAllClients) {
    views.push_back(connection_view(client, *context, is_recorded(context->connected, client), current_mark(state, client)));
  }
  note_repairs(state, services, views, context->connected);
  return views;
}

std::expected<ConnectPlan, std::string> connect_plan_job(AssistantState& state, settings::AppState* settings, const ConnectServices& services,
                                                         AssistantClient client, AssistantAction action) {
  velto_base::sync::LockGuard lock(state.connect_lock);
  auto context = setup_context(state, settings, services);
  if (!context) return std::unexpected(std::move(context.error()));
  // The last argument marks a preview. It matters for links: connecting Cursor is refused here but
  // accepted by `assistant_connect_job`, which passes false.
  if (auto offered = check_offered(*context, state.connect_markers, client, action, true); !offered) {
    return std::unexpected(std::move(offered.error()));
  }
  return plan_for(*context, client, action);
}

std::expected<AssistantConnectionView, std::string> assistant_connect_job(AssistantState& state, settings::AppState* settings,
                                                                          const ConnectServices& services, AssistantClient client,
                                                                          AssistantAction action) {
  velto_base::sync::LockGuard lock(state.connect_lock);
  if (settings) {
    // Asked before anything is touched, so that settings which refuse writes leave the client's
    // file alone too. The guard ends with this block and serves only as a check.
    auto guard = settings::settings_write_guard(*settings);
    if (!guard) return std::unexpected(std::move(guard.error()));
  }
  auto context = setup_context(state, settings, services);
  if (!context) return std::unexpected(std::move(context.error()));
  // Checked again although a plan may have been shown, because the client's settings can have
  // changed since then.
  if (auto offered = check_offered(*context, state.connect_markers, client, action, false); !offered) {
    return std::unexpected(std::move(offered.error()));
  }
  if (action != AssistantAction::Forget) {
    if (auto done = apply_action(*context, services, client, action); !done) return std::unexpected(std::move(done.error()));
  }
  record_connected_clients(settings, client, action);
  // The mark remembers what the client's settings cannot show: a restart still to come, or a link
  // opened with its result unknown. Command clients get none, as their change has already been
  // read back.
  if (action == AssistantAction::Remove || action == AssistantAction::Forget) {
    state.connect_markers.erase(client);
  } else if (setup_way(client) == SetupWay::File) {
    state.connect_markers[client] = ConnectMark::RestartPending;
  } else if (setup_way(client) == SetupWay::Link) {
    state.connect_markers[client] = ConnectMark::LinkOpened;
  }
  // Read again because the context's list dates from before the record changed; if the save
  // failed, the view shows what is really stored.
  context->connected = connected_clients(settings);
  auto view = connection_view(client, *context, is_recorded(context->connected, client), current_mark(state, client));
  note_repairs(state, services, {view}, context->connected);
  return view;
}

// Works without `connect_lock`, since it looks at neither the marks nor the pipe. It gives an
// empty list when there are no settings or no relay path to compare the entries with.
AssistantRepairs startup_repairs(AssistantState&, settings::AppState* settings, const ConnectServices& services) {
  if (!settings) return {};
  {
    // The lock ends with this block, because `connected_clients` below takes it again.
    velto_base::sync::LockGuard lock(settings->settings_lock);
    if (settings->config.meeting_assistant_access == velto_core::config::MeetingAssistantAccess::Off) return {};
  }
  auto relay = services.relay();
  if (!relay) return {};
  AssistantSetupContext context;
  context.relay = std::move(*relay);
  if (services.relay_env) context.relay_env = services.relay_env();
  context.env = services.env();
  context.connected = connected_clients(settings);
  return recorded_client_repairs(context);
}

namespace {

// The stored form that the attention items read.
std::vector<std::pair<std::string, std::string>> stored_repairs(const AssistantRepairs& repairs) {
  std::vector<std::pair<std::string, std::string>> out;
  // Anything but Repair is stored as "missing" and comes back from the snapshot as Reconnect.
  for (const auto& [client, action] : repairs) out.emplace_back(client_text(client), action == AssistantAction::Repair ? "stale" : "missing");
  return out;
}

}  // namespace

// Turns the stored text back into clients and actions; a name that matches no client in
// `kAllClients` is dropped.
AssistantRepairs assistant_repairs_snapshot(AssistantState& state) {
  velto_base::sync::LockGuard lock(state.repairs_lock);
  AssistantRepairs out;
  for (const auto& [client, problem] : state.repairs) {
    for (const AssistantClient c : kAllClients) {
      if (client_text(c) == client) out.emplace_back(c, problem == "stale" ? AssistantAction::Repair : AssistantAction::Reconnect);
    }
  }
  return out;
}

bool set_assistant_repairs(AssistantState& state, const AssistantRepairs& repairs) {
  auto stored = stored_repairs(repairs);
  velto_base::sync::LockGuard lock(state.repairs_lock);
  // Order counts in this comparison: the same repairs in another order are a change.
  if (stored == state.repairs) return false;
  state.repairs = std::move(stored);
  return true;
}

ServerEnv relay_env_for_clients() {
  ServerEnv env;
  if (auto dir = velto_relay::runtime_dir_for_relay()) env.emplace_back(velto_relay::kRuntimeDirVariable, std::move(*dir));
  return env;
}

// Several of these functions hold `app` by reference, so it must outlive the services; the program
// path is copied. The opener is looked up at each call, not when the services are built.
ConnectServices app_connect_services(shell::App& app) {
  ConnectServices s;
  s.relay = [program = app.paths().program]() -> std::expected<std::string, std::string> {
    return program.empty() ? relay_exe_path() : relay_exe_path(program);
  };
  s.relay_env = relay_env_for_clients;
  s.env = [] { return assistant_env_snapshot(); };
  s.runner = run_client_command;
  s.opener = [&app](std::string_view link) -> std::expected<void, std::string> {
    if (!app.services().opener) return std::unexpected(std::string("no opener"));
    return app.services().opener->open_url(link);
  };
  s.repairs_changed = [&app] { assistant_repairs_changed(app); };
  return s;
}

// Only returns the list; `state.repairs` is left as it was.
std::vector<std::pair<std::string, std::string>> scan_assistant_repairs(shell::App& app) {
  auto state = app.states().assistant;
  if (!state) return {};
  return stored_repairs(startup_repairs(*state, app.states().settings.get(), app_connect_services(app)));
}

}  // namespace velto_app_lib::assistant

namespace velto_app_lib::assistant {
namespace {

// Maps the flag `edits_file` to the strings "file" and "command", so true is written as "file".
// Another name is an error that carries its position in the input.
struct WayCodec {
  [[nodiscard]] static json::Result<bool> read(const json::Value& v) {
    static constexpr std::string_view kNames[] = {"file", "command"};
    auto tag = json::read_variant_tag(v, "enum ConnectWay");
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (tag->name == kNames[0]) return true;
    if (tag->name == kNames[1]) return false;
    return std::unexpected(json::unknown_variant(tag->name, kNames, tag->pos));
  }
  static void write(json::Writer& w, bool edits_file) { w.string(edits_file ? "file" : "command"); }
};

// The fields are written in this order, and the tests compare the whole text. An empty `replaces`
// or `warning` is written as null.
constexpr auto kConnectPlan = json::Fields{
    json::req("client", &ConnectPlan::client),
    json::req<records::ChoiceCodec<AssistantAction>>("action", &ConnectPlan::action),
    json::req<WayCodec>("way", &ConnectPlan::edits_file),
    json::req("target", &ConnectPlan::target),
    json::req("text", &ConnectPlan::text),
    json::req("replaces", &ConnectPlan::replaces),
    json::req("warning", &ConnectPlan::warning),
};

}  // namespace
}  // namespace velto_app_lib::assistant

VELTO_JSON_RECORD(velto_app_lib::assistant::ConnectPlan, "struct AssistantConnectPlan", velto_app_lib::assistant::kConnectPlan)
