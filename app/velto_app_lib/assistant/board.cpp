/*
 * Keeps the set of live assistant connections behind one mutex and turns it into the record the
 * pages show. A connection is added, given a client from its reported name, touched on each read
 * and removed. Each change that counts ends in publish(), which builds the whole record and hands
 * it to the sink while the lock is still held, so the sink sees changes in order. Connections are
 * grouped into rows by client label. The second half maps the record to and from JSON.
 */
#include "velto_app_lib/assistant/board.hpp"

#include "velto_base/json/codec.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_app_lib::assistant {

namespace text = velto_base::text;

std::string_view client_text(AssistantClient client) {
  switch (client) {
    case AssistantClient::ClaudeDesktop: return "claude_desktop";
    case AssistantClient::ClaudeCode: return "claude_code";
    case AssistantClient::Codex: return "codex";
    case AssistantClient::Cursor: return "cursor";
    case AssistantClient::VsCode: return "vs_code";
  }
  // Reached only by a value that has no case above; callers then get an empty text instead of
  // undefined behaviour.
  return "";
}

std::string_view client_label(AssistantClient client) {
  switch (client) {
    case AssistantClient::ClaudeDesktop: return "Claude Desktop";
    case AssistantClient::ClaudeCode: return "Claude Code";
    case AssistantClient::Codex: return "Codex";
    case AssistantClient::Cursor: return "Cursor";
    case AssistantClient::VsCode: return "VS Code";
  }
  return "";
}

// Looks for known words anywhere in the lower-cased name, so the order of the tests decides names
// that hold several. "CLAUDE CODE in vscode" must meet the Claude Code test before the plain
// "claude" and "vscode" ones, and "cursor-vscode" must meet "cursor" before "vscode".
std::optional<AssistantClient> assistant_client_from_name(std::string_view name) {
  const std::string low = text::lower(name);
  auto has = [&](std::string_view s) { return low.find(s) != std::string::npos; };
  if (has("claude-code") || has("claude code")) return AssistantClient::ClaudeCode;
  if (has("claude")) return AssistantClient::ClaudeDesktop;
  if (has("codex")) return AssistantClient::Codex;
  if (has("cursor")) return AssistantClient::Cursor;
  if (has("visual studio code") || has("vscode")) return AssistantClient::VsCode;
  return std::nullopt;
}

std::uint64_t AssistantConnectionBoard::add_connection() {
  velto_base::sync::LockGuard lock(mutex_);
  const std::uint64_t id = next_id_.fetch_add(1);
  live_.emplace(id, LiveConnection{});
  publish();
  return id;
}

void AssistantConnectionBoard::remove_connection(std::uint64_t id) {
  velto_base::sync::LockGuard lock(mutex_);
  // A second removal of the same id erases nothing and so sends no record.
  if (live_.erase(id) > 0) publish();
}

// An absent name leaves the client as it was, while a name that maps to no client resets it to
// none. A new connection starts with none, so an unknown name on it changes nothing and is not
// published.
void AssistantConnectionBoard::set_connection_client(std::uint64_t id, const std::optional<std::string>& name) {
  if (!name) return;
  const auto client = assistant_client_from_name(*name);
  velto_base::sync::LockGuard lock(mutex_);
  auto it = live_.find(id);
  if (it == live_.end() || it->second.client == client) return;
  it->second.client = client;
  publish();
}

void AssistantConnectionBoard::touch_connection(std::uint64_t id) {
  const std::uint64_t now = velto_base::clock::unix_ms(clock_);
  velto_base::sync::LockGuard lock(mutex_);
  auto it = live_.find(id);
  if (it == live_.end()) return;
  it->second.last_read_unix_ms = now;
  // Published on every touch, even when the clock gives the same millisecond as before.
  publish();
}

void AssistantConnectionBoard::set_listener_status(ListenerStatus status) {
  velto_base::sync::LockGuard lock(mutex_);
  // Equality covers the error text too, so a second failure with another sentence is still
  // published.
  if (listener_ == status) return;
  listener_ = std::move(status);
  publish();
}

bool AssistantConnectionBoard::client_connected(AssistantClient client) {
  velto_base::sync::LockGuard lock(mutex_);
  for (const auto& [id, c] : live_) {
    if (c.client == client) return true;
  }
  return false;
}

AssistantConnections AssistantConnectionBoard::connections_snapshot() {
  velto_base::sync::LockGuard lock(mutex_);
  return record();
}

// Builds the rows afresh from the live connections; the caller must hold the lock.
AssistantConnections AssistantConnectionBoard::record() const {
  AssistantConnections out{listener_, {}};
  // One row a label, in the labels' byte order ("An assistant" first), the latest read winning.
  std::map<std::string, ConnectionRow> by_label;
  for (const auto& [id, c] : live_) {
    const std::string label = c.client ? std::string(client_label(*c.client)) : std::string("An assistant");
    auto [it, fresh] = by_label.try_emplace(label, ConnectionRow{c.client, label, c.last_read_unix_ms});
    // A connection that has not read yet never replaces a time. With reads at none, 1000 and 900
    // under one label, the row goes from none to 1000 and stays there.
    if (!fresh && c.last_read_unix_ms && (!it->second.last_read_unix_ms || *c.last_read_unix_ms > *it->second.last_read_unix_ms)) {
      it->second.last_read_unix_ms = c.last_read_unix_ms;
    }
  }
  for (auto& [label, row] : by_label) out.rows.push_back(std::move(row));
  return out;
}

void AssistantConnectionBoard::publish() {
  // Under the board lock, so records leave in the order of the changes.
  if (sink_) sink_(record());
}

}  // namespace velto_app_lib::assistant

// Stands at global scope and before the field lists, because a specialization must be declared
// before the first use that would instantiate it.
template <>
struct velto_base::json::Codec<velto_app_lib::assistant::ListenerStatus::State>
    : velto_base::json::EnumCodec<velto_app_lib::assistant::ListenerStatus::State> {
  using E = velto_app_lib::assistant::ListenerStatus::State;
  static constexpr std::string_view expecting = "enum ListenerState";
  static constexpr velto_base::json::Name<E> names[] = {{"off", E::Off}, {"listening", E::Listening}, {"failed", E::Failed}};
};

namespace velto_app_lib::assistant {
namespace {

namespace json = velto_base::json;

// The listener as the pages read it: its state, and the failure's sentence when it failed.
struct ListenerView {
  ListenerStatus::State state = ListenerStatus::State::Off;
  std::optional<std::string> error;
};
constexpr auto kListenerView =
    json::Fields{json::req("state", &ListenerView::state), json::opt_omit("error", &ListenerView::error)};

struct ListenerCodec {
  [[nodiscard]] static json::Result<ListenerStatus> read(const json::Value& v) {
    auto view = json::read_record<ListenerView>(v, "struct ListenerStatus", kListenerView);
    if (!view) return std::unexpected(std::move(view.error()));
    // The error is optional in the JSON, and a missing one is read as an empty text, whatever the
    // state.
    return ListenerStatus{view->state, view->error.value_or("")};
  }
  static void write(json::Writer& w, const ListenerStatus& s) {
    ListenerView view{s.state, std::nullopt};
    // An error text left in a status that is not Failed is dropped here, so the pages see "error"
    // only with "failed".
    if (s.state == ListenerStatus::State::Failed) view.error = s.error;
    json::write_record(w, view, kListenerView);
  }
};

constexpr auto kConnectionRow = json::Fields{json::req("client", &ConnectionRow::client), json::req("name", &ConnectionRow::name),
                                             json::req("lastReadUnixMs", &ConnectionRow::last_read_unix_ms)};

constexpr auto kAssistantConnections = json::Fields{json::req<ListenerCodec>("listener", &AssistantConnections::listener),
                                                    json::req("rows", &AssistantConnections::rows)};

}  // namespace
}  // namespace velto_app_lib::assistant

VELTO_JSON_RECORD(velto_app_lib::assistant::ConnectionRow, "struct AssistantConnectionRow", velto_app_lib::assistant::kConnectionRow)
VELTO_JSON_RECORD(velto_app_lib::assistant::AssistantConnections, "struct AssistantConnections",
                  velto_app_lib::assistant::kAssistantConnections)
