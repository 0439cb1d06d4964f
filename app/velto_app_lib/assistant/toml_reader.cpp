#include "velto_app_lib/assistant/toml_reader.hpp"

#include <cctype>
#include <optional>
#include <vector>

#include "velto_base/text/utf8.hpp"

namespace velto_app_lib::assistant {

namespace json = velto_base::json;

namespace {

using Path = std::vector<std::string>;

json::Value* table_member(json::Value& table, std::string_view key) {
  for (auto& m : table.mutable_members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

class TomlParser {
 public:
  explicit TomlParser(std::string_view s) : s_(s) {}

  std::expected<json::Value, std::string> parse() {
    if (!velto_base::text::is_valid_utf8(s_)) return std::unexpected(std::string("the text is not UTF-8"));
    json::Value root = json::Value::object({});
    Path current;
    while (true) {
      skip_blank_lines();
      if (i_ >= s_.size()) break;
      if (s_[i_] == '[') {
        const bool many = i_ + 1 < s_.size() && s_[i_ + 1] == '[';
        i_ += many ? 2 : 1;
        auto path = key_path();
        if (!path) return std::unexpected(path.error());
        if (!eat(']') || (many && !eat(']'))) return fail("a table header is not closed");
        if (!line_end()) return fail("a table header is followed by more");
        auto ok = many ? append_table(root, *path) : define_table(root, *path);
        if (!ok) return std::unexpected(ok.error());
        current = std::move(*path);
        continue;
      }
      auto path = key_path();
      if (!path) return std::unexpected(path.error());
      skip_space();
      if (!eat('=')) return fail("a key has no value");
      auto v = value(0);
      if (!v) return std::unexpected(v.error());
      if (!line_end()) return fail("a value is followed by more");
      auto table = resolve(root, current);
      if (!table) return std::unexpected(table.error());
      if (auto ok = put(**table, *path, std::move(*v)); !ok) return std::unexpected(ok.error());
    }
    return root;
  }

 private:
  std::unexpected<std::string> fail(std::string_view what) const { return std::unexpected(std::string(what)); }

  bool eat(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  void skip_comment() {
    if (i_ < s_.size() && s_[i_] == '#') {
      while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    }
  }
  // White space, comments and line ends, as between the entries of an array.
  void skip_all() {
    while (true) {
      skip_space();
      skip_comment();
      if (i_ < s_.size() && (s_[i_] == '\n' || (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n'))) {
        ++i_;
        continue;
      }
      return;
    }
  }
  void skip_blank_lines() { skip_all(); }
  bool line_end() {
    skip_space();
    skip_comment();
    if (i_ >= s_.size()) return true;
    if (s_[i_] == '\n') {
      ++i_;
      return true;
    }
    if (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
      i_ += 2;
      return true;
    }
    return false;
  }

  std::expected<Path, std::string> key_path() {
    Path path;
    do {
      skip_space();
      if (i_ >= s_.size()) return fail("a key is missing");
      if (s_[i_] == '"' || s_[i_] == '\'') {
        auto k = string();
        if (!k) return std::unexpected(k.error());
        path.push_back(std::move(*k));
      } else {
        const std::size_t from = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' || s_[i_] == '-')) ++i_;
        if (i_ == from) return fail("a key is missing");
        path.emplace_back(s_.substr(from, i_ - from));
      }
      skip_space();
    } while (eat('.'));
    return path;
  }

  // A basic, literal or multi-line string whose opening quote is at i_.
  std::expected<std::string, std::string> string() {
    const char q = s_[i_];
    const bool multi = s_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''");
    i_ += multi ? 3 : 1;
    if (multi && i_ < s_.size() && s_[i_] == '\n') ++i_;
    if (multi && i_ + 1 < s_.size() && s_[i_] == '\r' && s_[i_ + 1] == '\n') i_ += 2;
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == q) {
        if (!multi) {
          ++i_;
          return out;
        }
        if (s_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
          // Up to two quotes may stand right before the closing three.
          std::size_t run = 0;
          while (i_ + run < s_.size() && s_[i_ + run] == q) ++run;
          if (run > 5) return fail("a string has too many quotes");
          out.append(run - 3, q);
          i_ += run;
          return out;
        }
      }
      if ((c == '\n' || c == '\r') && !multi) return fail("a string is not closed");
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') return fail("a string holds a control character");
      if (c == '\\' && q == '"') {
        auto ok = escape(out, multi);
        if (!ok) return std::unexpected(ok.error());
        continue;
      }
      out.push_back(c);
      ++i_;
    }
    return fail("a string is not closed");
  }

  std::expected<void, std::string> escape(std::string& out, bool multi) {
    ++i_;
    if (i_ >= s_.size()) return fail("a string is not closed");
    const char e = s_[i_++];
    switch (e) {
      case 'b': out.push_back('\b'); return {};
      case 't': out.push_back('\t'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'r': out.push_back('\r'); return {};
      case 'e': out.push_back('\x1b'); return {};
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case 'u':
      case 'U': {
        const std::size_t n = e == 'u' ? 4 : 8;
        if (i_ + n > s_.size()) return fail("an escape is cut");
        char32_t cp = 0;
        for (std::size_t k = 0; k < n; ++k) {
          const int d = hex(s_[i_ + k]);
          if (d < 0) return fail("an escape is not hexadecimal");
          cp = cp * 16 + static_cast<char32_t>(d);
        }
        i_ += n;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("an escape is not a character");
        velto_base::text::append_utf8(out, cp);
        return {};
      }
      default:
        if (multi && (e == ' ' || e == '\t' || e == '\n' || e == '\r')) {
          // A backslash at a line's end joins the lines, leaving out the white space between.
          --i_;
          std::size_t j = i_;
          while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t')) ++j;
          if (j >= s_.size() || (s_[j] != '\n' && s_[j] != '\r')) return fail("a string has an unknown escape");
          while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\n' || s_[j] == '\r')) ++j;
          i_ = j;
          return {};
        }
        return fail("a string has an unknown escape");
    }
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::expected<json::Value, std::string> value(int depth) {
    if (depth > 64) return fail("the nesting is too deep");
    skip_space();
    if (i_ >= s_.size()) return fail("a value is missing");
    const char c = s_[i_];
    if (c == '"' || c == '\'') {
      auto str = string();
      if (!str) return std::unexpected(str.error());
      return json::Value::string(std::move(*str));
    }
    if (c == '[') {
      ++i_;
      std::vector<json::Value> items;
      while (true) {
        skip_all();
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return json::Value::array(std::move(items));
        }
        auto item = value(depth + 1);
        if (!item) return item;
        items.push_back(std::move(*item));
        skip_all();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
        } else if (!(i_ < s_.size() && s_[i_] == ']')) {
          return fail("an array is not closed");
        }
      }
    }
    if (c == '{') {
      ++i_;
      json::Value table = json::Value::object({});
      skip_space();
      if (eat('}')) return table;
      while (true) {
        auto path = key_path();
        if (!path) return std::unexpected(path.error());
        if (!eat('=')) return fail("a key has no value");
        auto v = value(depth + 1);
        if (!v) return v;
        if (auto ok = put(table, *path, std::move(*v)); !ok) return std::unexpected(ok.error());
        if (eat('}')) return table;
        if (!eat(',')) return fail("an inline table is not closed");
      }
    }
    return scalar();
  }

  // Numbers, booleans and dates: checked for their characters only; their values are not needed.
  std::expected<json::Value, std::string> scalar() {
    const std::size_t from = i_;
    auto word = [&] {
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' || s_[i_] == '-' ||
                                s_[i_] == '+' || s_[i_] == '.' || s_[i_] == ':')) {
        ++i_;
      }
    };
    word();
    const std::string_view token = s_.substr(from, i_ - from);
    if (token.empty()) return fail("a value is missing");
    // A date and a time may stand apart with one space.
    if (token.size() == 10 && token[4] == '-' && i_ + 1 < s_.size() && s_[i_] == ' ' && std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))) {
      ++i_;
      word();
    }
    const char f = token.front();
    const bool number_like = std::isdigit(static_cast<unsigned char>(f)) || f == '+' || f == '-';
    if (!(number_like || token == "true" || token == "false" || token == "inf" || token == "nan")) return fail("a value is not TOML");
    return json::Value::null();
  }

  // The table at `path`, made on the way where missing; the last table of an array of tables.
  std::expected<json::Value*, std::string> resolve(json::Value& root, const Path& path) {
    json::Value* at = &root;
    for (const auto& key : path) {
      json::Value* next = table_member(*at, key);
      if (!next) {
        at->mutable_members().push_back({key, json::Value::object({}), {}});
        next = &at->mutable_members().back().value;
      }
      if (next->is_array() && !next->items().empty() && next->items().back().is_object()) next = &next->mutable_items().back();
      if (!next->is_object()) return fail("a key is used for a table and a value");
      at = next;
    }
    return at;
  }

  std::expected<void, std::string> define_table(json::Value& root, const Path& path) {
    std::string name;
    for (const auto& k : path) name += k + '\0';
    for (const auto& d : defined_) {
      if (d == name) return fail("a table is defined twice");
    }
    defined_.push_back(std::move(name));
    auto t = resolve(root, path);
    if (!t) return std::unexpected(t.error());
    return {};
  }

  std::expected<void, std::string> append_table(json::Value& root, const Path& path) {
    Path parent(path.begin(), path.end() - 1);
    auto t = resolve(root, parent);
    if (!t) return std::unexpected(t.error());
    json::Value* list = table_member(**t, path.back());
    if (!list) {
      (*t)->mutable_members().push_back({path.back(), json::Value::array({}), {}});
      list = &(*t)->mutable_members().back().value;
    }
    if (!list->is_array()) return fail("a key is used for a table and a value");
    list->mutable_items().push_back(json::Value::object({}));
    return {};
  }

  // key = value inside `table`, with dotted keys making the tables between.
  std::expected<void, std::string> put(json::Value& table, const Path& path, json::Value value) {
    json::Value* at = &table;
    for (std::size_t k = 0; k + 1 < path.size(); ++k) {
      json::Value* next = table_member(*at, path[k]);
      if (!next) {
        at->mutable_members().push_back({path[k], json::Value::object({}), {}});
        next = &at->mutable_members().back().value;
      }
      if (!next->is_object()) return fail("a key is used for a table and a value");
      at = next;
    }
    if (table_member(*at, path.back())) return fail("a key is defined twice");
    at->mutable_members().push_back({path.back(), std::move(value), {}});
    return {};
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<std::string> defined_;
};

}  // namespace

std::expected<json::Value, std::string> read_toml(std::string_view text) { return TomlParser(text).parse(); }

}  // namespace velto_app_lib::assistant
