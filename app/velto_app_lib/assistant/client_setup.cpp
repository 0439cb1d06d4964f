/*
 * Works out which clients are present, where their configuration lies and what may be done about
 * each. A snapshot of the environment feeds the path and program lookups; inspect_client turns
 * those into an inspection, and connection_view combines that with the relay path, the recorded
 * flag and the mark into a state, its actions and a snippet. The repair lists and check_offered
 * are built on such views. Nothing is cached between calls, so each view reflects the files at the
 * moment it is made.
 */
#include "velto_app_lib/assistant/client_setup.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>


namespace velto_app_lib::assistant {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset. The text is copied because the pointer from getenv may stop
// being valid once the environment changes.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// The error_code overload does not throw for a missing or unreachable path; it just answers false.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// "v" and dot-separated numbers: the numbers; none for any other name.
std::optional<std::vector<unsigned long>> node_version(std::string_view name) {
  if (name.size() < 2 || name[0] != 'v') return std::nullopt;
  std::vector<unsigned long> parts;
  unsigned long n = 0;
  bool digits = false;
  // The loop runs one step past the end so that the last number is stored by the same branch as
  // those before a dot. The size test comes first, so name[i] is not read there. "v20.9" gives
  // {20, 9}.
  for (std::size_t i = 1; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      // A part without digits rejects the whole name, as in "v20." or "v1..2".
      if (!digits) return std::nullopt;
      parts.push_back(n);
      n = 0;
      digits = false;
    } else if (name[i] >= '0' && name[i] <= '9') {
      // The test comes before the multiplication. The largest n let through, 100,000,000, grows to
      // at most 1,000,000,009, which fits even a 32-bit unsigned long.
      if (n > 100'000'000) return std::nullopt;
      n = n * 10 + static_cast<unsigned long>(name[i] - '0');
      digits = true;
    } else {
      return std::nullopt;
    }
  }
  return parts;
}

// The bin folder of the newest node under nvm: the highest numbers, a longer list winning over
// its own beginning, and the later path among equals.
std::optional<fs::path> newest_nvm_bin(const fs::path& home) {
  std::error_code ec;
  std::optional<std::pair<std::vector<unsigned long>, fs::path>> best;
  // If the folder cannot be opened, the iterator starts at its end and the loop does not run, so a
  // home without nvm gives none.
  for (const auto& e : fs::directory_iterator(home / ".nvm" / "versions" / "node", ec)) {
    auto v = node_version(e.path().filename().string());
    if (!v) continue;
    // Vectors compare number by number, so {20, 10, 0} beats {20, 10}, which beats {20, 9, 0}.
    // "v20.9" and "v20.09" give equal numbers; the path then decides, because directory order is
    // unspecified and the result would otherwise vary.
    if (!best || *v > best->first || (*v == best->first && e.path() > best->second)) best.emplace(std::move(*v), e.path());
  }
  if (!best) return std::nullopt;
  return best->second / "bin";
}

}  // namespace

// HOME wins over the password database, which is asked only when HOME is unset or empty. With
// neither, home stays empty, and config_home is then set only by an absolute XDG_CONFIG_HOME.
AssistantEnvSnapshot assistant_env_snapshot() {
  AssistantEnvSnapshot env;
  if (auto home = env_text("HOME")) {
    env.home = fs::path(*home);
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    env.home = fs::path(pw->pw_dir);
  }
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config. The two client variables further
  // down are taken as given, relative or not.
  if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    env.config_home = fs::path(*xdg);
  } else if (env.home) {
    env.config_home = *env.home / ".config";
  }
  env.path = env_text("PATH");
  if (auto v = env_text("CLAUDE_CONFIG_DIR")) env.claude_config_dir = fs::path(*v);
  if (auto v = env_text("CODEX_HOME")) env.codex_home = fs::path(*v);
  return env;
}

// The way chosen here also decides in offered_actions whether an action needs confirmation and
// whether Remove can be offered at all.
SetupWay setup_way(AssistantClient client) {
  switch (client) {
    case AssistantClient::ClaudeDesktop: return SetupWay::File;
    case AssistantClient::ClaudeCode:
    case AssistantClient::Codex: return SetupWay::Command;
    case AssistantClient::Cursor:
    case AssistantClient::VsCode: return SetupWay::Link;
  }
  // Reached only by a value outside the enumerators. Leaving out a default label lets the compiler
  // warn when a new client has no case.
  return SetupWay::Link;
}

std::optional<fs::path> claude_desktop_folder(const AssistantEnvSnapshot& env) {
  if (!env.config_home) return std::nullopt;
  fs::path folder = *env.config_home / "Claude";
  if (!is_folder(folder)) return std::nullopt;
  return folder;
}

// Order is precedence, since find_program takes the first match: the user's PATH, then the usual
// install folders, then the newest node under nvm. Folders are listed without checking that they
// exist, and duplicates are kept.
std::vector<fs::path> program_search_folders(const AssistantEnvSnapshot& env) {
  std::vector<fs::path> out;
  if (env.path) {
    std::string_view rest = *env.path;
    while (true) {
      const auto colon = rest.find(':');
      // Without a further colon, the count is npos and substr takes all that is left, so the last
      // entry is handled before the break.
      const fs::path entry(rest.substr(0, colon));
      // Drops empty and relative entries, whose meaning would depend on the current folder.
      // "relative/bin:/x/bin" yields only /x/bin.
      if (entry.is_absolute()) out.push_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (env.home) {
    out.push_back(*env.home / ".local" / "bin");
    out.push_back(*env.home / ".claude" / "local");
  }
  out.emplace_back("/home/linuxbrew/.linuxbrew/bin");
  out.emplace_back("/usr/local/bin");
  if (env.home) {
    out.push_back(*env.home / ".npm-global" / "bin");
    out.push_back(*env.home / ".volta" / "bin");
    if (auto nvm = newest_nvm_bin(*env.home)) out.push_back(std::move(*nvm));
  }
  return out;
}

// The name must be relative, because joining an absolute path would replace the folder. A file
// without execute permission is passed over and the search goes on in later folders.
std::optional<fs::path> find_program(const AssistantEnvSnapshot& env, std::string_view name) {
  for (const auto& folder : program_search_folders(env)) {
    const fs::path candidate = folder / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The path is returned whether or not the file exists, except that Claude Desktop needs its
// folder. An override variable wins over the home, so a client can have a known file even when
// home is empty.
std::optional<fs::path> client_config_file(AssistantClient client, const AssistantEnvSnapshot& env) {
  switch (client) {
    case AssistantClient::ClaudeDesktop:
      if (auto folder = claude_desktop_folder(env)) return *folder / "claude_desktop_config.json";
      return std::nullopt;
    case AssistantClient::ClaudeCode:
      if (env.claude_config_dir) return *env.claude_config_dir / ".claude.json";
      if (env.home) return *env.home / ".claude.json";
      return std::nullopt;
    case AssistantClient::Codex:
      if (env.codex_home) return *env.codex_home / "config.toml";
      if (env.home) return *env.home / ".codex" / "config.toml";
      return std::nullopt;
    case AssistantClient::Cursor:
      if (env.home) return *env.home / ".cursor" / "mcp.json";
      return std::nullopt;
    case AssistantClient::VsCode: return std::nullopt;
  }
  return std::nullopt;
}

bool client_installed(AssistantClient client, const AssistantEnvSnapshot& env) {
  switch (client) {
    case AssistantClient::ClaudeDesktop: return claude_desktop_folder(env).has_value();
    case AssistantClient::ClaudeCode: return find_program(env, "claude").has_value();
    case AssistantClient::Codex: return find_program(env, "codex").has_value();
    case AssistantClient::Cursor: return env.home && is_folder(*env.home / ".cursor");
    case AssistantClient::VsCode: return env.config_home && is_folder(*env.config_home / "Code");
  }
  return false;
}

ConfigInspection inspect_client(AssistantClient client, const AssistantEnvSnapshot& env) {
  // This comes first so that a configuration file left behind by a removed program does not count
  // as a connection.
  if (!client_installed(client, env)) return {ConfigInspection::Kind::NotInstalled, {}, {}, {}};
  const auto file = client_config_file(client, env);
  if (!file) return {ConfigInspection::Kind::Unchecked, {}, {}, {}};
  return client == AssistantClient::Codex ? inspect_codex_config(*file) : inspect_json_config(*file);
}

// For the Link way, states that would call for Remove, Reconnect or Forget offer nothing. Opened
// is the reverse: only Link has an action there, Connect again.
std::vector<OfferedAction> offered_actions(SetupWay way, ConnectionState state, bool installed) {
  using S = ConnectionState;
  using A = AssistantAction;
  const bool link = way == SetupWay::Link;
  std::vector<A> actions;
  switch (state) {
    case S::NotInstalled:
    case S::Unreadable: break;
    case S::NotConnected:
    case S::Unchecked: actions = {A::Connect}; break;
    case S::NeedsRestart:
    case S::Connected:
      if (!link) actions = {A::Remove};
      break;
    case S::StalePath: actions = {A::Repair}; break;
    case S::Missing:
      if (!link) actions = {A::Reconnect, A::Forget};
      break;
    case S::Opened:
      if (link) actions = {A::Connect};
      break;
  }
  std::vector<OfferedAction> out;
  for (const A a : actions) {
    // Without the client only Forget remains, so Missing shrinks from Reconnect and Forget to
    // Forget alone.
    if (!installed && a != A::Forget) continue;
    // The second field is the confirm flag. Links go without it, and so does Forget.
    out.push_back({a, !link && a != A::Forget});
  }
  return out;
}

AssistantConnectionView connection_view(AssistantClient client, const AssistantSetupContext& context, bool recorded,
                                        std::optional<ConnectMark> mark) {
  using K = ConfigInspection::Kind;
  using S = ConnectionState;
  AssistantConnectionView view;
  view.client = client;
  view.name = std::string(client_label(client));
  const ConfigInspection found = inspect_client(client, context.env);
  // A reference into the view, so assignments below land in the result and offered_actions later
  // reads the final value.
  S& state = view.state.state;
  switch (found.kind) {
    case K::NotInstalled: state = S::NotInstalled; break;
    case K::Unreadable:
      state = S::Unreadable;
      view.state.error = found.error;
      view.state.file = found.file;
      break;
    case K::Entry:
      // An entry that does not hand the relay the folder it needs starts a relay that cannot find
      // the program.
      if (!points_at_relay(found.entry, context.relay) || !hands_relay_its_folder(found.entry.env, context.relay_env)) {
        state = S::StalePath;
      } else {
        // A pending restart shows only while the desktop client is not connected; once it is, the
        // mark no longer counts.
        state = mark == ConnectMark::RestartPending && !context.desktop_connected ? S::NeedsRestart : S::Connected;
      }
      break;
    case K::NoEntry:
    case K::Unchecked:
      // An opened link outranks both the recorded flag and the missing entry. Once a real entry is
      // found, the Entry case decides and this mark has no effect.
      if (mark == ConnectMark::LinkOpened) {
        state = S::Opened;
      } else if (found.kind == K::NoEntry) {
        state = recorded ? S::Missing : S::NotConnected;
      } else {
        state = S::Unchecked;
      }
      break;
  }
  view.actions = offered_actions(setup_way(client), state, client_installed(client, context.env));
  view.snippet = setup_snippet(context.relay, client, context.relay_env);
  return view;
}

namespace {

bool recorded(const AssistantSetupContext& context, AssistantClient client) {
  return std::find(context.connected.begin(), context.connected.end(), client) != context.connected.end();
}

std::optional<ConnectMark> mark_of(const ConnectMarks& marks, AssistantClient client) {
  auto it = marks.find(client);
  if (it == marks.end()) return std::nullopt;
  return it->second;
}

// Finds the one action that mends a connection, or none. A StalePath view yields Repair and a
// Missing one yields Reconnect, provided the action was offered.
std::optional<AssistantAction> repair_action(const AssistantConnectionView& view) {
  for (const auto& a : view.actions) {
    if (a.action == AssistantAction::Repair || a.action == AssistantAction::Reconnect) return a.action;
  }
  return std::nullopt;
}

// recorded_client_repairs emits its pairs in this order without sorting, while merge_repairs sorts
// by enumerator value, so both orders must agree.
constexpr std::array<AssistantClient, 5> kClients{AssistantClient::ClaudeDesktop, AssistantClient::ClaudeCode, AssistantClient::Codex,
                                                  AssistantClient::Cursor, AssistantClient::VsCode};

}  // namespace

// The view is built again from the files, so an action is refused if its basis has gone. If an
// entry appeared after the page offered Connect, the state is now Connected, only Remove is
// offered and Connect fails. With confirm_needed, an action offered without confirmation, such as
// Forget, is refused as well.
std::expected<void, std::string> check_offered(const AssistantSetupContext& context, const ConnectMarks& marks, AssistantClient client,
                                               AssistantAction action, bool confirm_needed) {
  const auto view = connection_view(client, context, recorded(context, client), mark_of(marks, client));
  for (const auto& a : view.actions) {
    if (a.action == action && (!confirm_needed || a.confirm)) return {};
  }
  return std::unexpected(std::string(client_label(client)) + " changed since this page read it. Try again.");
}

AssistantRepairs recorded_client_repairs(const AssistantSetupContext& context) {
  AssistantRepairs out;
  for (const AssistantClient client : kClients) {
    if (!recorded(context, client)) continue;
    AssistantSetupContext fresh = context;
    fresh.desktop_connected = false;
    // Recorded is passed as true because the loop has already skipped the others; it makes an
    // absent entry read as Missing, which gives Reconnect, and not as NotConnected, which gives
    // nothing.
    if (auto action = repair_action(connection_view(client, fresh, true, std::nullopt))) out.emplace_back(client, *action);
  }
  return out;
}

// A pair whose client has a fresh view is dropped first, then added again only if that client is
// connected and its view still offers a repair. A healthy view therefore clears an old repair,
// while pairs without a fresh view stay even if their client is not in connected.
AssistantRepairs merge_repairs(const AssistantRepairs& current, const std::vector<AssistantConnectionView>& views,
                               const std::vector<AssistantClient>& connected) {
  AssistantRepairs out;
  for (const auto& pair : current) {
    const bool replaced = std::any_of(views.begin(), views.end(), [&](const auto& v) { return v.client == pair.first; });
    if (!replaced) out.push_back(pair);
  }
  for (const auto& view : views) {
    if (std::find(connected.begin(), connected.end(), view.client) == connected.end()) continue;
    if (auto action = repair_action(view)) out.emplace_back(view.client, *action);
  }
  // Kept and new pairs are mixed at this point, so client order has to be restored.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::optional<std::string> claude_desktop_notes(bool quit_first, bool team_settings) {
  if (!quit_first && !team_settings) return std::nullopt;
  std::string out;
  if (quit_first) out = "Quit Claude Desktop first.";
  // The space is added only after a first sentence, so the caution on its own does not start with
  // a blank.
  if (team_settings) out += std::string(out.empty() ? "" : " ") + "Claude's team settings can replace servers added here.";
  return out;
}

}  // namespace velto_app_lib::assistant
