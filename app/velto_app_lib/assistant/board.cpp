#include "velto_app_lib/assistant/board.hpp"

#include "velto_base/json/writer.hpp"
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

std::string assistant_connections_payload(const AssistantConnections& record) {
  velto_base::json::Writer w;
  w.begin_object();
  w.key("listener");
  w.begin_object();
  w.key("state");
  switch (record.listener.state) {
    case ListenerStatus::State::Off: w.string("off"); break;
    case ListenerStatus::State::Listening: w.string("listening"); break;
    case ListenerStatus::State::Failed:
      w.string("failed");
      w.key("error");
      w.string(record.listener.error);
      break;
  }
  w.end_object();
  w.key("rows");
  w.begin_array();
  for (const auto& row : record.rows) {
    w.begin_object();
    w.key("client");
    row.client ? w.string(client_text(*row.client)) : w.null();
    w.key("name");
    w.string(row.name);
    w.key("lastReadUnixMs");
    row.last_read_unix_ms ? w.unsigned_number(*row.last_read_unix_ms) : w.null();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  auto t = std::move(w).finish();
  return t ? *t : std::string();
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
  if (live_.erase(id) > 0) publish();
}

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
  publish();
}

void AssistantConnectionBoard::set_listener_status(ListenerStatus status) {
  velto_base::sync::LockGuard lock(mutex_);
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

AssistantConnections AssistantConnectionBoard::record() const {
  AssistantConnections out{listener_, {}};
  // One row a label, in the labels' byte order ("An assistant" first), the latest read winning.
  std::map<std::string, ConnectionRow> by_label;
  for (const auto& [id, c] : live_) {
    const std::string label = c.client ? std::string(client_label(*c.client)) : std::string("An assistant");
    auto [it, fresh] = by_label.try_emplace(label, ConnectionRow{c.client, label, c.last_read_unix_ms});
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
