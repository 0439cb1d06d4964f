/*
 * Classifies JSON-RPC lines and builds the answers the relay can give from its cached document.
 * `read_envelope` sorts a line by its method and id, and `remember_handshake` uses that result to
 * keep the lines of the opening exchange. The cached document is parsed on first use and then
 * shared by `initialize_answer` and `cached_answer`, which return bare results; `result_line` puts
 * a result and its id into one complete line, as `error_line` does for a failure.
 */
#include "velto_relay/messages.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"
#include "velto_relay/cached_server.hpp"

namespace velto_relay {

namespace json = velto_base::json;

namespace {

constexpr std::array<std::string_view, 4> kRelayVersions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const nlohmann::json& cached_document() {
  // Built once; the shipped document always parses, so a failure is a build defect.
  static const nlohmann::json doc = [] {
    auto r = json::parse_tree_or_message(cached_server_json());
    if (!r) {
      std::fputs("cached_server.json is JSON\n", stderr);
      std::abort();
    }
    return std::move(*r);
  }();
  return doc;
}

}  // namespace

std::string_view cached_server_json() {
  auto b = cached_server_bytes();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

Envelope read_envelope(std::string_view line) {
  Envelope out;
  std::size_t i = 0;
  while (i < line.size() && (json_space(line[i]) || line[i] == '\f')) ++i;
  // An array or bare value ends here without being parsed. The form feed passed above is not JSON
  // white space, so parsing starts at the brace.
  if (i == line.size() || line[i] != '{') return out;
  auto v = json::parse(line.substr(i));
  if (!v || !v->is_object()) return out;
  bool seen_method = false, seen_id = false;
  for (const auto& m : v->members()) {
    if (m.key == "method") {
      if (seen_method) return out;
      seen_method = true;
      if (m.value.is_string()) {
        out.method = m.value.as_string();
      } else if (!m.value.is_null()) {
        return out;
      }
    } else if (m.key == "id") {
      if (seen_id) return out;
      seen_id = true;
      // A null id counts as absent, so {"method":"x","id":null} is a notification and not a
      // request.
      if (!m.value.is_null()) out.id = m.value;
    }
  }
  if (out.method && out.id) {
    out.kind = EnvelopeKind::Request;
  } else if (out.method) {
    out.kind = EnvelopeKind::Notification;
  } else if (out.id) {
    out.kind = EnvelopeKind::Response;
  } else {
    out = Envelope{};
  }
  if (out.kind == EnvelopeKind::Other) out = Envelope{};
  return out;
}

// A repeated message replaces the earlier one, so the record holds the latest of each. The line is
// copied because the view does not own its bytes. A request always has an id, which makes the
// dereference valid.
void remember_handshake(HandshakeRecord& record, const Envelope& envelope, std::string_view line) {
  if (envelope.kind == EnvelopeKind::Notification && envelope.method == "notifications/initialized") {
    record.initialized = std::string(line);
  } else if (envelope.kind == EnvelopeKind::Request && envelope.method == "initialize") {
    record.initialize = std::make_pair(*envelope.id, std::string(line));
  }
}

namespace {

// The one member of that key, or null when it is missing; `dup` when it is given twice.
const json::Value* only_member(const json::Value& obj, std::string_view key, bool& dup) {
  const json::Value* found = nullptr;
  for (const auto& m : obj.members()) {
    if (m.key != key) continue;
    // `dup` is only ever set, never cleared, so a caller can use one flag across several lookups.
    if (found) dup = true;
    found = &m.value;
  }
  return found;
}

}  // namespace

// Parameters are also taken by position, with an array's first item standing in for the named
// member at both levels. {"params":{"protocolVersion":"2025-06-18"}} and [["2025-06-18"]] both
// give 2025-06-18. A duplicate or a version that is not a string gives none.
std::optional<std::string> read_initialize(std::string_view line) {
  auto v = json::parse(line);
  if (!v) return std::nullopt;
  const json::Value* params = nullptr;
  bool dup = false;
  if (v->is_object()) {
    params = only_member(*v, "params", dup);
  } else if (v->is_array() && !v->items().empty()) {
    params = &v->items()[0];
  }
  if (!params || dup) return std::nullopt;
  const json::Value* version = nullptr;
  if (params->is_object()) {
    version = only_member(*params, "protocolVersion", dup);
  } else if (params->is_array() && !params->items().empty()) {
    version = &params->items()[0];
  }
  if (!version || dup || !version->is_string()) return std::nullopt;
  return version->as_string();
}

std::string initialize_answer(const std::optional<std::string>& requested) {
  std::string version(kDefaultProtocolVersion);
  // A listed version is echoed: a request for 2025-03-26 is answered with 2025-03-26. An unlisted
  // or absent one gets the default.
  if (requested && std::ranges::find(kRelayVersions, *requested) != kRelayVersions.end()) version = *requested;
  const auto& doc = cached_document();
  // This is a copy, so the changes below do not reach the shared document. Without an "initialize"
  // entry it starts as null, which the first keyed assignment turns into an object.
  nlohmann::json answer = doc.is_object() && doc.contains("initialize") ? doc["initialize"] : nlohmann::json();
  answer["protocolVersion"] = version;
  answer["serverInfo"]["version"] = std::string(kRelayVersion);
  return json::dump_tree(answer);
}

// No value means that the method is not answered from the cache; the text "null" means that it is,
// but the document has no entry for it.
std::optional<std::string> cached_answer(std::string_view method) {
  if (method != "tools/list" && method != "resources/list" && method != "resources/templates/list" && method != "prompts/list") {
    return std::nullopt;
  }
  const auto& doc = cached_document();
  const std::string key(method);
  if (!doc.is_object() || !doc.contains(key)) return std::string("null");
  return json::dump_tree(doc[key]);
}

std::string value_text(const json::Value& v) {
  json::Writer w;
  json::write_parsed(w, v);
  auto t = std::move(w).finish();
  return t ? *t : std::string("null");
}

bool same_value(const json::Value& a, const json::Value& b) {
  // Kinds are compared before values, so an integer 1 and a float 1.0 are different.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Value::Kind::Null: return true;
    case json::Value::Kind::Bool: return a.as_bool() == b.as_bool();
    case json::Value::Kind::Unsigned: return a.as_unsigned() == b.as_unsigned();
    case json::Value::Kind::Signed: return a.as_signed() == b.as_signed();
    case json::Value::Kind::Float: return a.as_float() == b.as_float();
    case json::Value::Kind::String: return a.as_string() == b.as_string();
    case json::Value::Kind::Array:
      return std::ranges::equal(a.items(), b.items(), same_value);
    case json::Value::Kind::Object: {
      if (a.members().size() != b.members().size()) return false;
      // Members are looked up by key, so their order does not matter; the size check above catches
      // members that only `b` has.
      for (const auto& m : a.members()) {
        const json::Value* other = b.find(m.key);
        if (!other || !same_value(m.value, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

std::string result_line(const json::Value& id, std::string_view result_json) {
  json::Writer w;
  w.begin_object();
  w.key("id");
  json::write_parsed(w, id);
  w.key("jsonrpc");
  w.string("2.0");
  w.key("result");
  // The result goes in as it stands, so it must already be valid JSON without line feeds, or the
  // answer would not stay one line.
  w.raw(result_json);
  w.end_object();
  auto t = std::move(w).finish();
  return (t ? *t : std::string()) + "\n";
}

std::string error_line(const json::Value& id, int code, std::string_view message) {
  json::Writer w;
  w.begin_object();
  w.key("error");
  w.begin_object();
  w.key("code");
  w.signed_number(code);
  w.key("message");
  w.string(message);
  w.end_object();
  w.key("id");
  json::write_parsed(w, id);
  w.key("jsonrpc");
  w.string("2.0");
  w.end_object();
  auto t = std::move(w).finish();
  return (t ? *t : std::string()) + "\n";
}

// JSON-RPC leaves -32000 to -32099 to implementations for server errors of their own.
std::string not_running_line(const json::Value& id) { return error_line(id, -32000, kNotRunningText); }

}  // namespace velto_relay
