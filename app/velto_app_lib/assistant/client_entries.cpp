/*
 * Turns the relay's path and variables into the forms the assistant clients take, and reads the
 * relay's entry back out of their configurations. The inspect functions reduce a JSON or TOML file
 * to a ConfigInspection, whose entry points_at_relay and hands_relay_its_folder then compare with
 * what is wanted, while relay_entry merges the wanted one with the user's variables. The writing
 * side yields argument lists, install links and texts to paste. Both sides take the arguments from
 * relay_args, so what is written also compares as equal. Nothing here writes a file or starts a
 * program, and no state is kept between calls.
 */
#include "velto_app_lib/assistant/client_entries.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <fmt/format.h>
#include <optional>

#include "velto_app_lib/assistant/toml_reader.hpp"
#include "velto_base/files/read_whole.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_app_lib::assistant {

namespace fs = std::filesystem;
namespace json = velto_base::json;

namespace {

// Independent of the locale; bytes of multi-byte UTF-8 characters pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "/OPT/velto" equals "/opt/velto", but accented letters that differ in case stay different, since
// only A to Z are folded.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The whole file; ENOENT for a missing one, another errno for any other failure (a folder or a
// file past the bound among them).
std::expected<std::string, int> read_file(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  // This test comes before the one on ec because a missing file may set ec as well; the other way
  // round it would be reported as a failure and not as ENOENT. A link whose target is gone also
  // counts as missing.
  if (status.type() == fs::file_type::not_found) return std::unexpected(ENOENT);
  if (ec) return std::unexpected(ec.value());
  // Stands for everything that is not a regular file, pipes and devices included, which are thus
  // turned away before being opened. Callers tell only ENOENT apart from the rest.
  if (!fs::is_regular_file(status)) return std::unexpected(EISDIR);
  auto text = velto_base::files::read_whole_file(file, kMaxClientConfigBytes);
  if (!text) return std::unexpected(text.error().value());
  return std::move(*text);
}

ConfigInspection unreadable_at(std::string error, const fs::path& file) {
  return {ConfigInspection::Kind::Unreadable, std::move(error), file.string(), {}};
}

void write_args(json::Writer& w, std::string_view relay) {
  w.key("args");
  w.begin_array();
  for (const auto& a : relay_args(relay)) w.string(a);
  w.end_array();
}

// Uses the writer up: close every object and array before the call and do not touch w after it.
std::string finish(json::Writer& w) { return *std::move(w).finish(); }

void write_env(json::Writer& w, const ServerEnv& env) {
  if (env.empty()) return;
  w.key("env");
  w.begin_object();
  for (const auto& [name, value] : env) {
    w.key(name);
    w.string(value);
  }
  w.end_object();
}

// The first variable of that name wins. No value means the name is absent, which differs from a
// variable set to an empty text. The view points into env and must not outlive it.
std::optional<std::string_view> env_value(const ServerEnv& env, std::string_view name) {
  for (const auto& [key, value] : env) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// {"args": [...], "command": relay, "env": {...}} and, for VS Code, "name"; keys in sorted order.
std::string compact_entry(std::string_view relay, const ServerEnv& env, bool named) {
  json::Writer w;
  w.begin_object();
  write_args(w, relay);
  w.key("command");
  w.string(relay);
  write_env(w, env);
  if (named) {
    w.key("name");
    w.string("velto");
  }
  w.end_object();
  return finish(w);
}

// Standard base64 with padding. Three bytes form a 24-bit number that is cut into four 6-bit
// indices: "Man" is 0x4D616E, giving 19, 22, 5, 46 and so "TWFu". The casts to unsigned char keep
// bytes from 0x80 up from being sign-extended over their neighbours.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for texts shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  if (i < bytes.size()) {
    // One or two bytes are left. The missing bits are zero and "=" fills up to four characters:
    // "Ma" gives "TWE=", "M" gives "TQ==".
    const bool two = i + 1 < bytes.size();
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(two ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Leaves the same characters alone as JavaScript's encodeURIComponent and writes every other byte
// as % and two upper-case hex digits. It works byte by byte, so a two-byte UTF-8 letter becomes
// two escapes, as in %C3%A9.
std::string percent_encode(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    // std::isalnum is undefined for negative values, which a plain char can hold.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

}  // namespace

// Variables are not compared here; hands_relay_its_folder looks at the runtime folder separately.
bool points_at_relay(const ServerEntry& entry, std::string_view relay) {
  return equal_ignoring_ascii_case(entry.command, relay) && entry.args == relay_args(relay);
}

// Compares two optionals, so both being absent counts as equal. An entry that still sets a folder
// when none is needed does not match, nor does one with another folder.
bool hands_relay_its_folder(const ServerEnv& entry, const ServerEnv& needed) {
  return env_value(entry, velto_relay::kRuntimeDirVariable) == env_value(needed, velto_relay::kRuntimeDirVariable);
}

// Merges in the order of `current`. With current A=1, DIR=/old, B=2, where DIR stands for the
// runtime folder variable, and needed DIR=/new, the result is A=1, DIR=/new, B=2. With nothing
// needed it is A=1, B=2.
ServerEntry relay_entry(std::string_view relay, const ServerEnv& needed, const ServerEnv& current) {
  // The runtime folder counts as ours even when `needed` lacks it; that is what makes a stale one
  // disappear. Any other name in `needed` is ours as well.
  const auto ours = [&needed](std::string_view name) {
    return name == velto_relay::kRuntimeDirVariable || env_value(needed, name).has_value();
  };
  ServerEnv env;
  for (const auto& [name, value] : current) {
    if (!ours(name)) {
      env.emplace_back(name, value);
    } else if (auto set = env_value(needed, name); set && !env_value(env, name)) {
      // The new value takes the place of the old one. A name of ours that occurs twice in
      // `current` is written only once, thanks to the look into env.
      env.emplace_back(name, std::string(*set));
    }
  }
  // Whatever `current` did not mention goes at the end, in the order of `needed`.
  for (const auto& [name, value] : needed) {
    if (!env_value(env, name)) env.emplace_back(name, value);
  }
  return {std::string(relay), relay_args(relay), std::move(env)};
}

// Decides by the last part of the path, ignoring ASCII case: "/opt/velto/velto-mcp" needs no
// arguments, "/opt/velto/velto" gets "--mcp". A path without a slash is compared whole.
std::vector<std::string> relay_args(std::string_view relay) {
  const auto slash = relay.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? relay : relay.substr(slash + 1);
  if (equal_ignoring_ascii_case(last, "velto-mcp")) return {};
  return {"--mcp"};
}

std::expected<std::string, std::string> relay_exe_path(const fs::path& program) {
  std::error_code ec;
  // Links are resolved first, so the relay is looked for beside the real program file and not
  // beside a link to it.
  const fs::path resolved = fs::canonical(program, ec);
  if (ec || program.empty()) return std::unexpected(std::string("Velto could not find its own program file."));
  const fs::path sibling = resolved.parent_path() / "velto-mcp";
  // A link or a folder of that name is not taken for the relay.
  const fs::path chosen = fs::symlink_status(sibling, ec).type() == fs::file_type::regular ? sibling : resolved;
  // A path here is bytes in no fixed encoding, but it ends up in JSON, which must be Unicode text.
  return velto_base::text::utf8_lossy(chosen.string());
}

// On Linux /proc/self/exe is a link to the file of the running program.
std::expected<std::string, std::string> relay_exe_path() { return relay_exe_path("/proc/self/exe"); }

// A missing file, or one without the entry, gives the default NoEntry; any other failure to read
// or parse gives Unreadable with a sentence for the user.
ConfigInspection inspect_json_config(const fs::path& file) {
  const std::string shown = file.string();
  auto text = read_file(file);
  if (!text && text.error() == ENOENT) return {};
  // The UTF-8 check comes before parsing, so bad bytes are reported as a file that could not be
  // read and not as a syntax error at some column.
  if (!text || !velto_base::text::is_valid_utf8(*text)) return unreadable_at(fmt::format("Velto could not read {}.", shown), file);
  auto config = read_jsonc_config(*text, shown);
  if (!config) return unreadable_at(std::move(config.error()), file);
  if (!config->entry) return {};
  return {ConfigInspection::Kind::Entry, {}, {}, std::move(*config->entry)};
}

// The TOML counterpart of inspect_json_config. Apart from a missing file, every failure gives the
// same sentence, without a position.
ConfigInspection inspect_codex_config(const fs::path& file) {
  const std::string error = fmt::format("{} has an error.", file.string());
  auto text = read_file(file);
  if (!text && text.error() == ENOENT) return {};
  if (!text) return unreadable_at(error, file);
  auto doc = read_toml(*text);
  if (!doc) return unreadable_at(error, file);
  const json::Value* servers = doc->find("mcp_servers");
  if (!servers) return {};
  if (!servers->is_object()) return unreadable_at(error, file);
  const json::Value* velto = servers->find("velto");
  if (!velto) return {};
  ConfigInspection found{ConfigInspection::Kind::Entry, {}, {}, {}};
  // A "velto" that is not a table is still an entry, just with an empty command, so it compares as
  // different from the relay and not as absent.
  if (!velto->is_object()) return found;
  if (const json::Value* command = velto->find("command"); command && command->is_string()) found.entry.command = command->as_string();
  if (const json::Value* args = velto->find("args"); args && args->is_array()) {
    for (const auto& a : args->items()) {
      if (!a.is_string()) {
        // One argument that is not text voids the whole list: ["--mcp", 1] reads as no arguments,
        // not as "--mcp" alone.
        found.entry.args.clear();
        break;
      }
      found.entry.args.push_back(a.as_string());
    }
  }
  if (const json::Value* env = velto->find("env"); env && env->is_object()) {
    for (const auto& m : env->members()) {
      // Unlike the arguments, variables are judged singly: one that is not text is skipped and the
      // others stay.
      if (m.value.is_string()) found.entry.env.emplace_back(m.key, m.value.as_string());
    }
  }
  return found;
}

// Looks at root property names only, with exact case. False covers a missing, unreadable or
// malformed file too, so it does not prove that the file was read.
bool json_config_has_key(const fs::path& file, std::string_view key) {
  auto text = read_file(file);
  if (!text || !velto_base::text::is_valid_utf8(*text)) return false;
  auto config = read_jsonc_config(*text, file.string());
  if (!config) return false;
  for (const auto& k : config->root_keys) {
    if (k == key) return true;
  }
  return false;
}

// Gives a single property without the braces of an enclosing object, so the result is not a JSON
// document by itself; mcp_servers_snippet builds the complete one.
std::string render_server_entry(const ServerEntry& entry) {
  std::string out = "\"velto\": {\n  \"command\": " + json::quoted(entry.command) + ",\n  \"args\": ";
  if (entry.args.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < entry.args.size(); ++i) {
      // JSON allows no comma after the last element, hence the look ahead; the variables below
      // follow the same rule.
      out += "    " + json::quoted(entry.args[i]) + (i + 1 < entry.args.size() ? ",\n" : "\n");
    }
    out += "  ]";
  }
  if (!entry.env.empty()) {
    out += ",\n  \"env\": {\n";
    for (std::size_t i = 0; i < entry.env.size(); ++i) {
      out += "    " + json::quoted(entry.env[i].first) + ": " + json::quoted(entry.env[i].second) + (i + 1 < entry.env.size() ? ",\n" : "\n");
    }
    out += "  }";
  }
  return out + "\n}";
}

namespace {

std::vector<std::string> with_relay(std::vector<std::string> head, std::string_view relay) {
  head.emplace_back(relay);
  for (auto& a : relay_args(relay)) head.push_back(std::move(a));
  return head;
}

}  // namespace

namespace {

// "-e NAME=value" (Claude Code) or "--env NAME=value" (Codex) for each variable the relay must be
// handed, after the server's name so that no variadic option takes the name for a value.
std::vector<std::string> with_env(std::vector<std::string> head, std::string_view flag, const ServerEnv& env) {
  for (const auto& [name, value] : env) {
    head.emplace_back(flag);
    head.push_back(name + "=" + value);
  }
  // Ends the client's own options, so that the "--mcp" which may follow the relay's path goes to
  // the relay and is not read as an option of the client. It is needed with no variables too.
  head.emplace_back("--");
  return head;
}

}  // namespace

// The lists are to be run in the order given. A repair removes first and then adds; reversed, the
// removal would take out the new entry.
std::vector<std::vector<std::string>> claude_code_commands(AssistantAction action, std::string_view relay, const ServerEnv& env) {
  auto add = [&] { return with_relay(with_env({"mcp", "add", "--scope", "user", "velto"}, "-e", env), relay); };
  const std::vector<std::string> remove{"mcp", "remove", "velto", "--scope", "user"};
  switch (action) {
    case AssistantAction::Connect:
    case AssistantAction::Reconnect: return {add()};
    case AssistantAction::Remove: return {remove};
    case AssistantAction::Repair: return {remove, add()};
    case AssistantAction::Forget: return {};
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new action is not handled.
  return {};
}

// A repair is the same single add as a connect here, with no removal before it as for Claude Code.
std::vector<std::vector<std::string>> codex_commands(AssistantAction action, std::string_view relay, const ServerEnv& env) {
  switch (action) {
    case AssistantAction::Connect:
    case AssistantAction::Reconnect:
    case AssistantAction::Repair: return {with_relay(with_env({"mcp", "add", "velto"}, "--env", env), relay)};
    case AssistantAction::Remove: return {{"mcp", "remove", "velto"}};
    case AssistantAction::Forget: return {};
  }
  return {};
}

// Meant for the two clients driven from a terminal: anything but Codex gets the "claude" commands.
// Each run has its own line, and Forget gives an empty text.
std::string command_text(AssistantClient client, AssistantAction action, std::string_view relay, const ServerEnv& env) {
  const bool codex = client == AssistantClient::Codex;
  const auto lists = codex ? codex_commands(action, relay, env) : claude_code_commands(action, relay, env);
  // Recognises a variable by rebuilding its "NAME=value" form, because the lists carry plain
  // strings with no mark of their origin.
  auto variable = [&env](std::string_view arg) {
    return std::ranges::any_of(env, [arg](const auto& v) { return arg == v.first + "=" + v.second; });
  };
  std::string out;
  for (const auto& list : lists) {
    if (!out.empty()) out += '\n';
    out += codex ? "codex" : "claude";
    // Only the path and the variables can hold spaces or characters special to the shell; the
    // other arguments are fixed words. A connect reads: claude mcp add --scope user velto --
    // '/opt/velto/velto-mcp'.
    for (const auto& a : list) out += ' ' + (a == relay || variable(a) ? shell_single_quote(a) : a);
  }
  return out;
}

std::string cursor_install_link(std::string_view relay, const ServerEnv& env) {
  // Base64 can contain +, / and =, which have meanings of their own in a query, so it is
  // percent-encoded on top. The server's name is a parameter of the link and is therefore left out
  // of the JSON.
  return "cursor://anysphere.cursor-deeplink/mcp/install?name=velto&config=" + percent_encode(base64(compact_entry(relay, env, false)));
}

std::string vscode_install_link(std::string_view relay, const ServerEnv& env) {
  // No base64 here: the JSON itself is percent-encoded, and it carries the name because the link
  // has no parameter for it.
  return "vscode:mcp/install?" + percent_encode(compact_entry(relay, env, true));
}

// A complete document, laid out by hand with its keys in sorted order like compact_entry. Paths
// and values go through json::quoted, so a quote or backslash in them keeps the JSON valid.
std::string mcp_servers_snippet(std::string_view relay, const ServerEnv& env) {
  std::string args = "[]";
  if (auto list = relay_args(relay); !list.empty()) {
    args = "[\n";
    for (std::size_t i = 0; i < list.size(); ++i) args += "        " + json::quoted(list[i]) + (i + 1 < list.size() ? ",\n" : "\n");
    args += "      ]";
  }
  std::string vars;
  if (!env.empty()) {
    // The comma belongs to this optional part, so without variables none is left dangling after
    // "command".
    vars = ",\n      \"env\": {\n";
    for (std::size_t i = 0; i < env.size(); ++i) {
      vars += "        " + json::quoted(env[i].first) + ": " + json::quoted(env[i].second) + (i + 1 < env.size() ? ",\n" : "\n");
    }
    vars += "      }";
  }
  return "{\n  \"mcpServers\": {\n    \"velto\": {\n      \"args\": " + args + ",\n      \"command\": " + json::quoted(relay) + vars +
         "\n    }\n  }\n}";
}

// Pairs the client's label with the place where the text goes and the text itself. The two
// file-based clients share one JSON snippet, the others get a command line.
SetupSnippet setup_snippet(std::string_view relay, AssistantClient client, const ServerEnv& env) {
  const std::string label(client_label(client));
  switch (client) {
    case AssistantClient::ClaudeDesktop:
      return {label, "claude_desktop_config.json (Settings \u203a Developer \u203a Edit Config)", mcp_servers_snippet(relay, env)};
    case AssistantClient::ClaudeCode:
    case AssistantClient::Codex: return {label, "a terminal", command_text(client, AssistantAction::Connect, relay, env)};
    case AssistantClient::Cursor: return {label, "~/.cursor/mcp.json", mcp_servers_snippet(relay, env)};
    // The JSON is full of double quotes and braces, so it is single-quoted to reach the program as
    // one argument.
    case AssistantClient::VsCode: return {label, "a terminal", "code --add-mcp " + shell_single_quote(compact_entry(relay, env, true))};
  }
  return {};
}

}  // namespace velto_app_lib::assistant
