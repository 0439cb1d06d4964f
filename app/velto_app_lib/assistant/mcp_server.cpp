/*
 * Turns one received JSON-RPC line into at most one answer line for a single MCP connection. The
 * line's shape is checked first, then initialize is handled, then the manner of the request is
 * worked out from its _meta, and only after that is the method matched. Results travel as ready
 * JSON text in an Answer and are wrapped with the request's id at the end, so fixed answers from
 * the relay go in without being parsed. The client name read at initialize stays in the tool
 * context for later tool calls.
 */
#include "velto_app_lib/assistant/mcp_server.hpp"

#include <algorithm>
#include <array>

#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_relay/messages.hpp"

namespace velto_app_lib::assistant {

namespace json = velto_base::json;

namespace {

// Dates written year first sort as text in date order, which the comparison in initialize relies
// on. Discover results and the unsupported version error list them in this order.
constexpr std::array<std::string_view, 5> kVersions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";

// A set result means success, and then the other fields are not written. Otherwise code and
// message make the error, with data added when present.
struct Answer {
  std::optional<std::string> result;  // JSON text
  int code = 0;
  std::string message;
  std::optional<std::string> data;  // JSON text
};

Answer error(int code, std::string message, std::optional<std::string> data = std::nullopt) {
  return Answer{std::nullopt, code, std::move(message), std::move(data)};
}
Answer ok(std::string result) { return Answer{std::move(result), 0, {}, std::nullopt}; }

std::string answer_line(const json::Value& id, const Answer& a) {
  json::Writer w;
  w.begin_object();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("id");
  velto_base::json::write_parsed(w, id);
  if (a.result) {
    w.key("result");
    // Inserted as it stands, so the text must already be one complete JSON value.
    w.raw(*a.result);
  } else {
    w.key("error");
    w.begin_object();
    w.key("code");
    w.signed_number(a.code);
    w.key("message");
    w.string(a.message);
    if (a.data) {
      w.key("data");
      w.raw(*a.data);
    }
    w.end_object();
  }
  w.end_object();
  auto t = std::move(w).finish();
  return (t ? *t : std::string()) + "\n";
}

bool supported(std::string_view v) { return std::ranges::find(kVersions, v) != kVersions.end(); }

std::string supported_list() {
  json::Writer w;
  w.begin_array();
  for (auto v : kVersions) w.string(v);
  w.end_array();
  return *std::move(w).finish();
}

// The server description with the given protocol version (the same as the relay's cached one).
std::string description(std::optional<std::string> requested) { return velto_relay::initialize_answer(requested); }

std::string discover_result() {
  // The description carries the newest version; the versions list comes first in name order.
  std::string d = description(std::nullopt);
  const std::string from = R"("protocolVersion":"2025-11-25")";
  if (auto at = d.find(from); at != std::string::npos) d.replace(at, from.size(), R"("protocolVersion":"2026-07-28")");
  // Drops the closing brace so that one more member can be added to the finished text: {"a":1}
  // becomes {"a":1 and then {"a":1,"supportedVersions":[...]}.
  d.pop_back();
  return d + R"(,"supportedVersions":)" + supported_list() + "}";
}

// A refusal by a tool is still a JSON-RPC result, with isError true. JSON-RPC errors are kept for
// unknown tools and bad arguments.
std::string tool_result(const ToolResult& r) {
  json::Writer w;
  w.begin_object();
  w.key("content");
  w.begin_array();
  w.begin_object();
  w.key("type");
  w.string("text");
  w.key("text");
  w.string(r.text);
  w.end_object();
  w.end_array();
  w.key("isError");
  w.boolean(r.is_error);
  w.end_object();
  return *std::move(w).finish();
}

}  // namespace

std::optional<std::string> AssistantServer::handle_line(std::string_view line) {
  // Stands in for the id in answers to lines whose own id is absent or cannot be used.
  static const json::Value kNullId;
  auto parsed = json::parse(line);
  if (!parsed) return answer_line(kNullId, error(-32700, "Parse error"));
  const json::Value& msg = *parsed;
  if (!msg.is_object()) return answer_line(kNullId, error(-32600, "Invalid Request"));
  const json::Value* id = msg.find("id");
  const json::Value* method = msg.find("method");
  // A null id counts as no id, so such a request is treated as a notification and gets no answer.
  if (id && id->is_null()) id = nullptr;
  if (!method || method->is_null()) {
    // A response from the client (or nothing usable); this server asks nothing of clients.
    return std::nullopt;
  }
  // Tested before the missing id, so a method that is not a string is answered even without an id,
  // and with a null one.
  if (!method->is_string()) return answer_line(id ? *id : kNullId, error(-32600, "Invalid Request"));
  if (!id) return std::nullopt;  // notifications need no answer
  if (!id->is_string() && !id->is_integer()) return answer_line(kNullId, error(-32600, "Invalid Request"));
  const std::string& name = method->as_string();
  const json::Value* params = msg.find("params");
  // Params of another type, such as an array, are treated as absent and not refused.
  if (params && !params->is_object()) params = nullptr;

  if (name == "initialize") {
    std::optional<std::string> requested;
    if (params) {
      if (const json::Value* v = params->find("protocolVersion"); v && v->is_string()) requested = v->as_string();
      if (const json::Value* info = params->find("clientInfo"); info && info->is_object()) {
        if (const json::Value* n = info->find("name"); n && n->is_string()) ctx_.client_name = n->as_string();
      }
    }
    // The version must be listed and older than the modern one. "2025-06-18" passes; "2025-01-01"
    // is older but not listed, and "2026-07-28" is listed but not older, so both fall back to the
    // default.
    const bool direct = requested && *requested < kModernVersion && supported(*requested);
    if (!direct) {
      velto_base::logging::info("velto_app::assistant",
                                "client requested a protocol version unavailable over initialize; falling back to a supported version");
    }
    negotiated_ = direct ? *requested : std::string(velto_relay::kDefaultProtocolVersion);
    return answer_line(*id, ok(description(negotiated_)));
  }

  // The manner of every other request.
  const json::Value* meta = params ? params->find("_meta") : nullptr;
  if (meta && !meta->is_object()) meta = nullptr;
  const json::Value* version = meta ? meta->find(kVersionKey) : nullptr;
  // Comes before the modern check, so a client with an unknown version learns which ones it can
  // use, not which fields it left out.
  if (version && version->is_string() && !supported(version->as_string())) {
    json::Writer w;
    w.begin_object();
    w.key("requested");
    w.string(version->as_string());
    w.key("supported");
    w.raw(supported_list());
    w.end_object();
    return answer_line(*id, error(-32022, "Unsupported protocol version", *std::move(w).finish()));
  }
  // server/discover is held to the modern rules whatever version it names, even none.
  const bool modern = name == "server/discover" || (version && version->is_string() && version->as_string() == kModernVersion);
  if (modern) {
    std::string missing;
    if (!version || !version->is_string()) missing = std::string(kVersionKey);
    const json::Value* caps = meta ? meta->find(kCapabilitiesKey) : nullptr;
    // Both names can be missing at once, and the comma is added only when the first is already
    // there.
    if (!caps || !caps->is_object()) missing += (missing.empty() ? "" : ", ") + std::string(kCapabilitiesKey);
    if (!missing.empty()) return answer_line(*id, error(-32602, "request _meta is missing or has malformed required fields: " + missing));
  }

  if (name == "ping") return answer_line(*id, modern ? error(-32601, "ping") : ok("{}"));
  if (name == "tools/list") return answer_line(*id, ok(velto_relay::cached_answer("tools/list").value_or("null")));
  if (name == "prompts/list" || name == "resources/list" || name == "resources/templates/list") {
    return answer_line(*id, ok(velto_relay::cached_answer(name).value_or("null")));
  }
  if (name == "completion/complete") return answer_line(*id, ok(R"({"completion":{"values":[]}})"));
  if (name == "server/discover") return answer_line(*id, ok(discover_result()));
  if (name == "tools/call") {
    const json::Value* tool = params ? params->find("name") : nullptr;
    if (!tool || !tool->is_string()) return answer_line(*id, error(-32602, "tool not found"));
    // There are three outcomes: an empty optional for an unknown tool, an error inside it for bad
    // arguments, and otherwise a result. Params cannot be null here, since the tool name was found
    // in them.
    auto r = call_tool(tool->as_string(), params->find("arguments"), ctx_);
    if (!r) return answer_line(*id, error(-32602, "tool not found"));
    if (!*r) return answer_line(*id, error(-32602, r->error()));
    return answer_line(*id, ok(tool_result(**r)));
  }
  return answer_line(*id, error(-32601, name));
}

}  // namespace velto_app_lib::assistant
