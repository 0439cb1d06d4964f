#pragma once
// What the relay reads of a JSON-RPC line (its envelope), the client's handshake it keeps for
// replaying to the application, and the answers it writes itself while the application is away.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velto_base/json/value.hpp"
#include "velto_base/json/writer.hpp"

namespace velto_relay {

inline constexpr std::string_view kNotRunningText = "Velto is not running, or assistant access is off. Open Velto, then try again.";
inline constexpr std::string_view kRefusedText = "Velto's assistant connection belongs to another user.";
// The product version the relay reports as the server's, the same as the application's.
inline constexpr std::string_view kRelayVersion = "2.10.4";
inline constexpr std::string_view kDefaultProtocolVersion = "2025-11-25";

enum class EnvelopeKind { Request, Notification, Response, Other };

struct Envelope {
  EnvelopeKind kind = EnvelopeKind::Other;
  std::optional<std::string> method;
  std::optional<velto_base::json::Value> id;
};

// Never fails: whatever cannot be read is Other.
Envelope read_envelope(std::string_view line);

struct HandshakeRecord {
  std::optional<std::pair<velto_base::json::Value, std::string>> initialize;  // id and line
  std::optional<std::string> initialized;                                     // the notification's line
};

void remember_handshake(HandshakeRecord& record, const Envelope& envelope, std::string_view line);

// The protocolVersion an initialize request asks for, or none when it cannot be read.
std::optional<std::string> read_initialize(std::string_view line);
// The result of the relay's own answer to initialize, as compact JSON.
std::string initialize_answer(const std::optional<std::string>& requested);
// The cached result of one of the four listing methods, as compact JSON; none for any other.
std::optional<std::string> cached_answer(std::string_view method);
// The compiled-in description of the in-app server, as shipped.
std::string_view cached_server_json();

std::string result_line(const velto_base::json::Value& id, std::string_view result_json);
std::string not_running_line(const velto_base::json::Value& id);
// A JSON-RPC error answer with the given code and message, members in name order.
std::string error_line(const velto_base::json::Value& id, int code, std::string_view message);

// JSON value equality: kinds and values alike, object members regardless of order.
bool same_value(const velto_base::json::Value& a, const velto_base::json::Value& b);
std::string value_text(const velto_base::json::Value& v);

}  // namespace velto_relay
