/*
 * Reads and changes the "velto" entry under "mcpServers" in a client's JSON-with-comments settings
 * file, leaving the user's other text as it stands. The Jsonc scanner finds byte ranges,
 * parse_config checks the whole text and locates the entry, and edit_mcp_servers splices the new
 * text into those ranges. write_client_entry wraps this in file handling: it takes a snapshot,
 * edits, writes a temporary file, compares a second snapshot and renames. It then runs the same
 * edit on the result, which must find nothing left to do.
 */
#include "velto_app_lib/assistant/client_config.hpp"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "velto_base/json/value.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_app_lib::assistant {

namespace fs = std::filesystem;
namespace json = velto_base::json;

namespace {

// A JSON-with-comments reader that keeps byte positions, so that an edit touches only the
// bytes of the property it changes.
struct JsoncProp {
  // The key is decoded, while the positions are raw offsets into the source: `key_begin` is the
  // opening quote and `value_end` is one past the value's last byte.
  std::string key;
  std::size_t key_begin = 0;
  std::size_t value_begin = 0, value_end = 0;
  std::size_t comma = std::string_view::npos;  // the comma after the value, if any
};

struct JsoncObject {
  std::size_t open = 0, close = 0;
  std::vector<JsoncProp> props;
};

// Holds only a view, so the text must outlive it. object() and strict() dereference results
// without checking them, which is sound only on text that value_end() has accepted: object() runs
// that check itself, but strict() relies on its caller.
class Jsonc {
 public:
  explicit Jsonc(std::string_view text) : s_(text) {}

  // Skips white space and comments from `i`; an unterminated block comment is an error.
  std::expected<std::size_t, std::string> skip(std::size_t i) const {
    while (i < s_.size()) {
      const char c = s_[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
      } else if (c == '/' && i + 1 < s_.size() && s_[i + 1] == '/') {
        while (i < s_.size() && s_[i] != '\n') ++i;
      } else if (c == '/' && i + 1 < s_.size() && s_[i + 1] == '*') {
        const auto end = s_.find("*/", i + 2);
        if (end == std::string_view::npos) return std::unexpected(std::string("a comment is not closed"));
        i = end + 2;
      } else {
        break;
      }
    }
    return i;
  }

  // The end of the value that starts at `i` (after white space).
  std::expected<std::size_t, std::string> value_end(std::size_t i, int depth = 0) const {
    // Each nested object or list is one more recursive call, so this limit keeps a deeply nested
    // file from exhausting the stack.
    if (depth > 128) return std::unexpected(std::string("the nesting is too deep"));
    if (i >= s_.size()) return std::unexpected(std::string("the text ends where a value should be"));
    const char c = s_[i];
    if (c == '"') return string_end(i);
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      auto at = skip(i + 1);
      if (!at) return at;
      std::size_t j = *at;
      while (j < s_.size() && s_[j] != close) {
        // An object member is its key and colon followed by a value; after that, objects and lists
        // share the code below.
        if (c == '{') {
          if (s_[j] != '"') return unexpected(j);
          auto k = string_end(j);
          if (!k) return k;
          auto colon = skip(*k);
          if (!colon) return colon;
          if (*colon >= s_.size() || s_[*colon] != ':') return unexpected(*colon);
          auto v = skip(*colon + 1);
          if (!v) return v;
          j = *v;
        }
        auto e = value_end(j, depth + 1);
        if (!e) return e;
        auto after = skip(*e);
        if (!after) return after;
        j = *after;
        if (j < s_.size() && s_[j] == ',') {
          // After a comma the loop condition runs again, so a closing bracket here ends the value
          // and a trailing comma is accepted. A doubled comma, as in `[1,,2]`, fails because no
          // value starts at the second one.
          auto next = skip(j + 1);
          if (!next) return next;
          j = *next;
        } else if (j < s_.size() && s_[j] != close) {
          return unexpected(j);
        }
      }
      if (j >= s_.size()) return std::unexpected(std::string("the text ends inside ") + (c == '{' ? "an object" : "a list"));
      return j + 1;
    }
    // Takes a run of characters that numbers and literals can hold, then lets the strict parser
    // judge it: `true` and `-1.5e3` pass, `abc` does not.
    std::size_t j = i;
    while (j < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '-' || s_[j] == '+' || s_[j] == '.')) ++j;
    if (j == i || !json::parse(s_.substr(i, j - i))) return unexpected(i);
    return j;
  }

  // The properties of the object whose '{' is at `i`.
  std::expected<JsoncObject, std::string> object(std::size_t i) const {
    JsoncObject o;
    o.open = i;
    // This pass proves the object well formed, so the unchecked dereferences below cannot meet an
    // error.
    auto end = value_end(i);
    if (!end) return std::unexpected(end.error());
    o.close = *end - 1;
    auto at = skip(i + 1);
    std::size_t j = *at;
    while (j < o.close) {
      JsoncProp p;
      p.key_begin = j;
      const std::size_t key_end = *string_end(j);
      auto key = json::parse(s_.substr(j, key_end - j));
      if (!key || !key->is_string()) return unexpected(j);
      p.key = key->as_string();
      // The inner skip lands on the colon, and the outer one starts after it and lands on the
      // value.
      p.value_begin = *skip(*skip(key_end) + 1);
      p.value_end = *value_end(p.value_begin);
      j = *skip(p.value_end);
      if (j < o.close && s_[j] == ',') {
        p.comma = j;
        j = *skip(j + 1);
      }
      o.props.push_back(std::move(p));
    }
    return o;
  }

  // The text of a value with its comments and trailing commas left out: strict JSON.
  std::string strict(std::size_t begin, std::size_t end) const {
    std::string out;
    std::size_t i = begin;
    while (i < end) {
      const char c = s_[i];
      // Strings are copied whole, so a "//" or a comma inside one is not taken for syntax.
      if (c == '"') {
        const std::size_t e = *string_end(i);
        out.append(s_.substr(i, e - i));
        i = e;
      } else if (c == '/' && i + 1 < end && (s_[i + 1] == '/' || s_[i + 1] == '*')) {
        i = *skip(i);
      } else if (c == ',') {
        const std::size_t next = *skip(i + 1);
        if (next < end && s_[next] != '}' && s_[next] != ']') out.push_back(',');
        i = next;
      } else {
        out.push_back(c);
        ++i;
      }
    }
    return out;
  }

 private:
  // Takes the position of the opening quote and gives the one after the closing quote.
  std::expected<std::size_t, std::string> string_end(std::size_t i) const {
    for (std::size_t j = i + 1; j < s_.size(); ++j) {
      if (s_[j] == '\\') {
        // Steps over the escaped character, so `\"` does not end the string.
        ++j;
      } else if (s_[j] == '"') {
        return j + 1;
      } else if (static_cast<unsigned char>(s_[j]) < 0x20) {
        return unexpected(j);
      }
    }
    return std::unexpected(std::string("a string is not closed"));
  }
  std::unexpected<std::string> unexpected(std::size_t at) const {
    if (at >= s_.size()) return std::unexpected(std::string("the text ends too early"));
    std::size_t line = 1, col = 1;
    for (std::size_t k = 0; k < at; ++k) {
      if (s_[k] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return std::unexpected(fmt::format("unexpected character at line {} column {}", line, col));
  }

  std::string_view s_;
};

std::string entry_text(const ServerEntry& e) {
  json::Writer w;
  w.begin_object();
  w.key("command");
  w.string(e.command);
  w.key("args");
  w.begin_array();
  for (const auto& a : e.args) w.string(a);
  w.end_array();
  if (!e.env.empty()) {
    w.key("env");
    w.begin_object();
    for (const auto& [name, value] : e.env) {
      w.key(name);
      w.string(value);
    }
    w.end_object();
  }
  w.end_object();
  // One space after each separator, as people write it by hand.
  std::string compact = *std::move(w).finish(), out;
  // Spaces go only after separators outside strings: `{"command":"a:b","args":[]}` becomes
  // `{"command": "a:b", "args": []}`. An escape is copied as a pair, so `\"` does not flip the
  // flag.
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    out.push_back(c);
    if (c == '\\' && in_string) {
      out.push_back(compact[++i]);
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (!in_string && (c == ':' || c == ',')) out.push_back(' ');
  }
  return out;
}

// Used to decide whether an entry already equals the wanted one. A missing command or a non-string
// item gives no entry, which never equals a wanted one, so the edit replaces it. Keys other than
// these three are not compared.
std::optional<ServerEntry> read_entry(std::string_view strict_text) {
  auto v = json::parse(strict_text);
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* command = v->find("command");
  if (!command || !command->is_string()) return std::nullopt;
  ServerEntry e{command->as_string(), {}, {}};
  if (const json::Value* args = v->find("args"); args && args->is_array()) {
    for (const auto& a : args->items()) {
      if (!a.is_string()) return std::nullopt;
      e.args.push_back(a.as_string());
    }
  }
  if (const json::Value* env = v->find("env")) {
    if (!env->is_object()) return std::nullopt;
    for (const auto& m : env->members()) {
      if (!m.value.is_string()) return std::nullopt;
      e.env.emplace_back(m.key, m.value.as_string());
    }
  }
  return e;
}

// The white space that starts the line holding `at`, and whether only white space comes before it.
std::pair<std::string, bool> line_indent(std::string_view s, std::size_t at) {
  std::size_t start = s.rfind('\n', at == 0 ? 0 : at - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::size_t i = start;
  while (i < at && (s[i] == ' ' || s[i] == '\t')) ++i;
  return {std::string(s.substr(start, i - start)), i == at};
}

// Adds `"key": value` as the last property of the object.
std::string add_property(std::string_view s, const JsoncObject& o, std::string_view key, std::string_view value) {
  const std::string prop = json::quoted(key) + ": " + std::string(value);
  // New lines end the way the file's own lines do.
  const std::string eol = s.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string out(s);
  if (o.props.empty()) {
    const auto [indent, alone] = line_indent(s, o.open);
    // In an unindented `{}` this yields the property on its own line, two spaces in, with the
    // closing brace on the next line.
    out.insert(o.open + 1, eol + indent + "  " + prop + eol + indent);
    // The white space that stood between the braces goes with our new lines.
    const std::size_t after = o.open + 1 + 2 * (eol.size() + indent.size()) + 2 + prop.size();
    std::size_t close = after;
    while (close < out.size() && out[close] != '}') ++close;
    bool only_space = true;
    for (std::size_t k = after; k < close; ++k) only_space &= (out[k] == ' ' || out[k] == '\t' || out[k] == '\n' || out[k] == '\r');
    if (only_space) out.erase(after, close - after);
    return out;
  }
  const JsoncProp& last = o.props.back();
  const auto [indent, alone] = line_indent(s, last.key_begin);
  // Follows the layout of the last property: a new line with the same indent if that one starts
  // its line, otherwise a space, as in `{"a": 1, "velto": …}`.
  const std::string lead = alone ? eol + indent : std::string(" ");
  if (last.comma != std::string_view::npos) {
    out.insert(last.comma + 1, lead + prop);
  } else {
    // The comma goes directly after the value, because behind a following `//` comment it would be
    // part of that comment.
    out.insert(last.value_end, "," + lead + prop);
  }
  return out;
}

// Sets `twice` on a repeated key but never clears it, so the caller must start with false and
// check it before using the result. The pointer is good only while `props` is unchanged.
const JsoncProp* only(const std::vector<JsoncProp>& props, std::string_view key, bool& twice) {
  const JsoncProp* found = nullptr;
  for (const auto& p : props) {
    if (p.key != key) continue;
    if (found) twice = true;
    found = &p;
  }
  return found;
}

}  // namespace

namespace {

// The parts of a configuration that an edit or a read looks at.
struct ParsedConfig {
  // May point to a literal "{}" instead of the caller's text, so the offsets in this struct are
  // valid only against `source`.
  std::string_view source;
  JsoncObject root;
  std::optional<JsoncObject> list;  // "mcpServers"
  // An index survives copying or moving the struct, where a stored pointer into a copied list
  // would not follow.
  std::optional<std::size_t> velto;  // its index among the list's properties
  const JsoncProp* velto_prop() const { return velto ? &list->props[*velto] : nullptr; }
};

std::expected<ParsedConfig, std::string> parse_config(std::string_view text, std::string_view name) {
  ParsedConfig c;
  c.source = text;
  bool blank = true;
  for (char ch : text) blank &= (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r');
  // An empty or blank file, or a missing one read as empty text, is treated as an empty object.
  if (blank) c.source = "{}";
  const std::string_view source = c.source;
  Jsonc parser(source);
  auto start = parser.skip(0);
  if (!start) return std::unexpected(fmt::format("{} has an error: {}.", name, start.error()));
  auto end = parser.value_end(*start);
  if (!end) return std::unexpected(fmt::format("{} has an error: {}.", name, end.error()));
  // value_end() stops after the first value, so anything but space and comments behind it has to
  // be refused here.
  if (auto rest = parser.skip(*end); !rest || *rest != source.size()) {
    return std::unexpected(fmt::format("{} has an error: {}.", name, "there is more after the settings"));
  }
  if (source[*start] != '{') return std::unexpected(fmt::format("{} is not a settings object.", name));
  auto root = parser.object(*start);
  if (!root) return std::unexpected(fmt::format("{} has an error: {}.", name, root.error()));
  c.root = std::move(*root);
  bool twice = false;
  const JsoncProp* servers = only(c.root.props, "mcpServers", twice);
  // Refused because an edit would touch just one of the two, and JSON readers differ in which
  // duplicate they use.
  if (twice) return std::unexpected(fmt::format("{} has {} more than once.", name, "mcpServers"));
  if (servers) {
    if (source[servers->value_begin] != '{') return std::unexpected(fmt::format("{} in {} is not a list of servers.", "mcpServers", name));
    auto list = parser.object(servers->value_begin);
    if (!list) return std::unexpected(fmt::format("{} has an error: {}.", name, list.error()));
    c.list = std::move(*list);
    if (const JsoncProp* v = only(c.list->props, "velto", twice)) c.velto = static_cast<std::size_t>(v - c.list->props.data());
    if (twice) return std::unexpected(fmt::format("{} has {} more than once.", name, "velto"));
  }
  return c;
}

}  // namespace

// More lenient than read_entry(): a velto property of any shape gives an entry, with an empty
// command if none can be read, so the caller can tell a damaged entry from an absent one.
std::expected<JsoncConfig, std::string> read_jsonc_config(std::string_view text, std::string_view name) {
  auto parsed = parse_config(text, name);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  JsoncConfig out;
  for (const auto& p : parsed->root.props) out.root_keys.push_back(p.key);
  const JsoncProp* velto = parsed->velto_prop();
  if (!velto) return out;
  const Jsonc parser(parsed->source);
  auto v = json::parse(parser.strict(velto->value_begin, velto->value_end));
  ServerEntry e;
  if (v && v->is_object()) {
    if (const json::Value* command = v->find("command"); command && command->is_string()) e.command = command->as_string();
    if (const json::Value* args = v->find("args"); args && args->is_array()) {
      for (const auto& a : args->items()) {
        if (!a.is_string()) {
          // One non-string argument empties the whole list, since a partial list would look like a
          // different command line.
          e.args.clear();
          break;
        }
        e.args.push_back(a.as_string());
      }
    }
    if (const json::Value* env = v->find("env"); env && env->is_object()) {
      for (const auto& m : env->members()) {
        if (m.value.is_string()) e.env.emplace_back(m.key, m.value.as_string());
      }
    }
  }
  out.entry = std::move(e);
  return out;
}

// Has three outcomes: an error, an empty optional when the text already fits, or the complete new
// text. Without `wanted` the entry is removed.
std::expected<std::optional<std::string>, std::string> edit_mcp_servers(std::string_view text, std::string_view name,
                                                                        const std::optional<ServerEntry>& wanted) {
  auto parsed = parse_config(text, name);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string_view source = parsed->source;
  const Jsonc parser(source);
  const JsoncObject& root = parsed->root;
  const std::optional<JsoncObject>& list = parsed->list;
  const JsoncProp* velto = parsed->velto_prop();
  std::string out(source);
  if (wanted) {
    const std::string value = entry_text(*wanted);
    if (velto) {
      if (read_entry(parser.strict(velto->value_begin, velto->value_end)) == wanted) return std::optional<std::string>();
      // Only the value's bytes change; the key, its comma and the comments around it stay.
      out.replace(velto->value_begin, velto->value_end - velto->value_begin, value);
    } else if (list) {
      out = add_property(source, *list, "velto", value);
    } else {
      out = add_property(source, root, "mcpServers", "{ " + json::quoted("velto") + ": " + value + " }");
    }
    return std::optional<std::string>(std::move(out));
  }
  if (!velto) return std::optional<std::string>();
  const auto& props = list->props;
  const std::size_t at = static_cast<std::size_t>(velto - props.data());
  if (at > 0) {
    // From the end of the value before it: that value's comma goes, and a comma after ours
    // stays (a trailing comma is allowed here).
    out.erase(props[at - 1].value_end, velto->value_end - props[at - 1].value_end);
  } else if (props.size() > 1) {
    // As the first of several, the entry goes together with everything up to the next key, so no
    // comma is left in front.
    out.erase(velto->key_begin, props[1].key_begin - velto->key_begin);
  } else {
    // As the only property it takes its own comma along, because `{,}` would not parse. The
    // emptied "mcpServers" object remains.
    const std::size_t to = velto->comma != std::string_view::npos ? velto->comma + 1 : velto->value_end;
    out.erase(velto->key_begin, to - velto->key_begin);
  }
  return std::optional<std::string>(std::move(out));
}

namespace {

struct Snapshot {
  bool missing = true;
  std::string text;
  struct timespec mtime{};
  mode_t mode = 0;
  bool same(const Snapshot& o) const {
    return missing == o.missing && text == o.text && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && mode == o.mode;
  }
};

std::optional<Snapshot> snapshot(const fs::path& p) {
  Snapshot s;
  // O_NOFOLLOW refuses a link in the last path part, so the caller must resolve links first.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A file that does not exist is a normal snapshot with `missing` set; other failures give no
    // snapshot.
    if (errno == ENOENT) return s;
    return std::nullopt;
  }
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[8192];
  for (ssize_t n; ok && (n = ::read(fd, buf, sizeof(buf))) != 0;) {
    if (n < 0) {
      // An interrupted read is tried again, and any other error ends the loop through `ok`.
      ok = errno == EINTR;
      continue;
    }
    s.text.append(buf, static_cast<std::size_t>(n));
    ok = s.text.size() <= kMaxClientConfigBytes;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  s.missing = false;
  s.mtime = st.st_mtim;
  s.mode = st.st_mode & 07777;
  return s;
}

ConfigWriteOutcome failed(std::string message) { return {ConfigWriteOutcome::Kind::Failed, std::move(message)}; }
ConfigWriteOutcome unreadable(std::string message) { return {ConfigWriteOutcome::Kind::Unreadable, std::move(message)}; }

// Compares path text alone, so both paths must already be resolved. "/home/u2/x" against "/home/u"
// gives "../u2/x" and is refused, where a plain prefix test would let it through.
bool inside(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

ConfigWriteOutcome write_client_entry(const fs::path& path, const std::optional<ServerEntry>& wanted, const fs::path& home) {
  const std::string name = path.has_filename() ? path.filename().string() : path.string();
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    // Works on the file behind the link, since the rename below would otherwise replace the link
    // itself with a plain file. A dangling link fails here.
    target = fs::canonical(path, ec);
    if (ec) return failed(fmt::format("Velto could not save {}.", name));
  }
  const fs::path folder = target.parent_path();
  if (!fs::is_directory(folder, ec)) return failed(fmt::format("Velto did not find the folder for {}.", name));
  // Only a file of the user's own home is ever written.
  const fs::path real_home = fs::weakly_canonical(home, ec);
  if (ec || !inside(fs::weakly_canonical(target, ec), real_home)) return failed(fmt::format("Velto could not save {}.", name));

  // If the file changes between the snapshot and the rename, the edit is dropped and made again
  // from the new contents, once.
  for (int pass = 0; pass < 2; ++pass) {
    auto before = snapshot(target);
    if (!before || !velto_base::text::is_valid_utf8(before->text)) return unreadable(fmt::format("Velto could not read {}.", name));
    auto edited = edit_mcp_servers(before->text, name, wanted);
    if (!edited) return unreadable(edited.error());
    if (*edited) {
      // A rename needs write permission on the folder, not on the file, so a read-only file would
      // be replaced without this test.
      if (!before->missing && ::access(target.c_str(), W_OK) != 0) return failed(fmt::format("{} is read-only.", name));
      const fs::path backup = target.string() + ".velto.bak";
      // An existing backup is never overwritten, so it keeps the contents from before the change
      // that created it.
      if (!before->missing && !fs::exists(backup, ec)) {
        fs::copy_file(target, backup, fs::copy_options::none, ec);
        if (ec) return failed(fmt::format("Velto could not back up {}.", name));
      }
      // The temporary file lies in the same folder because a rename is atomic only within one file
      // system.
      std::string tmp = (folder / (target.filename().string() + ".velto-XXXXXX")).string();
      const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
      if (fd < 0) return failed(fmt::format("Velto could not save {}.", name));
      const std::string& text = **edited;
      // A file that holds our entry is the user's alone; otherwise it keeps its mode.
      const mode_t mode = before->missing ? 0600 : wanted ? (before->mode & 07700) : before->mode;
      bool ok = ::fchmod(fd, mode) == 0;
      for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the text, so the loop goes on from `done`; zero bytes
        // counts as failure and cannot loop forever.
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
      }
      // The data must reach the disk before the rename, or a crash could leave the file's name on
      // incomplete contents.
      ok = ok && ::fsync(fd) == 0;
      ::close(fd);
      if (!ok) {
        ::unlink(tmp.c_str());
        return failed(fmt::format("Velto could not save {}.", name));
      }
      auto again = snapshot(target);
      if (!again) {
        ::unlink(tmp.c_str());
        return unreadable(fmt::format("Velto could not read {}.", name));
      }
      if (!again->same(*before)) {
        ::unlink(tmp.c_str());
        continue;
      }
      if (::rename(tmp.c_str(), target.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return failed(fmt::format("Velto could not save {}.", name));
      }
    }
    // Read back: the file must now hold exactly what was wanted.
    auto after = snapshot(target);
    auto check = after ? edit_mcp_servers(after->text, name, wanted) : std::unexpected(std::string());
    // A value in `check` means the edit would still change something, so the file does not hold
    // what was wanted.
    if (!check || *check) return failed("Velto could not read its change back.");
    return {*edited ? ConfigWriteOutcome::Kind::Written : ConfigWriteOutcome::Kind::AlreadySet, {}};
  }
  // Reached only when both passes found the file changed.
  return failed(fmt::format("{} changed while Velto was writing it. Try again.", name));
}

}  // namespace velto_app_lib::assistant
