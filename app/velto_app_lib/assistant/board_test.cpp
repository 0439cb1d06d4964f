/*
 * Checks the board's name matching, its grouping and publishing, and the backoff used when
 * accepting connections fails. The board test collects each published record as JSON text, so it
 * can count events as well as compare contents. Time comes from a manual clock, so ten minutes of
 * failures pass without waiting.
 */
#include "velto_app_lib/assistant/board.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/assistant/accept_backoff.hpp"

namespace velto_app_lib::assistant {
namespace {

TEST(AssistantBoard, ClientsFromReportedNames) {
  // Several names hold two known words, which pins the order of the tests in the matcher:
  // "cursor-vscode" must give Cursor, not VsCode.
  const std::pair<std::string, std::optional<AssistantClient>> cases[] = {
      {"CLAUDE CODE in vscode", AssistantClient::ClaudeCode},
      {"claude-code", AssistantClient::ClaudeCode},
      {"claude-ai", AssistantClient::ClaudeDesktop},
      {"Codex CLI", AssistantClient::Codex},
      {"cursor-vscode", AssistantClient::Cursor},
      {"Visual Studio CODE", AssistantClient::VsCode},
      {"vscode", AssistantClient::VsCode},
      {"", std::nullopt},
      {"mcp-inspector", std::nullopt},
  };
  for (const auto& [name, client] : cases) EXPECT_EQ(assistant_client_from_name(name), client) << name;
}

TEST(AssistantBoard, RowsGroupByLabelAndEveryChangeIsPublished) {
  velto_base::clock::ManualClock clock;
  std::vector<std::string> sent;
  AssistantConnectionBoard board([&](const AssistantConnections& r) { sent.push_back(velto_base::json::to_text(r).value()); }, clock);
  EXPECT_EQ(velto_base::json::to_text(board.connections_snapshot()).value(), R"({"listener":{"state":"off"},"rows":[]})");
  const auto a = board.add_connection(), b = board.add_connection(), c = board.add_connection();
  // Two spellings map to one client, so connections a and b must share a row below.
  board.set_connection_client(a, "claude-code");
  board.set_connection_client(b, "Claude Code");
  board.set_connection_client(c, "something else");  // stays unrecognised: no change, no event
  board.set_connection_client(c, std::nullopt);
  const auto before = sent.size();
  // The clock does not move between the two touches, yet both must be published.
  board.touch_connection(a);
  board.touch_connection(a);
  EXPECT_EQ(sent.size(), before + 2);
  EXPECT_EQ(velto_base::json::to_text(board.connections_snapshot()).value(),
            R"({"listener":{"state":"off"},"rows":[{"client":null,"name":"An assistant","lastReadUnixMs":null},)"
            R"({"client":"claude_code","name":"Claude Code","lastReadUnixMs":1767225600000}]})");
  EXPECT_TRUE(board.client_connected(AssistantClient::ClaudeCode));
  board.set_listener_status({ListenerStatus::State::Failed, "Velto can't open its assistant connection. Turn Access off and on again."});
  board.set_listener_status({ListenerStatus::State::Failed, "Velto can't open its assistant connection. Turn Access off and on again."});
  board.remove_connection(a);
  board.remove_connection(a);
  board.remove_connection(b);
  board.remove_connection(c);
  EXPECT_EQ(sent.back(),
            R"({"listener":{"state":"failed","error":"Velto can't open its assistant connection. Turn Access off and on again."},"rows":[]})");
  // Two touches, one listener change because the repeated status is equal, and three removals
  // because the second removal of a finds nothing.
  EXPECT_EQ(sent.size(), before + 2 + 1 + 3);
}

TEST(AssistantBoard, AFailingAcceptBacksOffAndWarnsAtMostOnceAMinute) {
  velto_base::clock::ManualClock clock;
  AcceptBackoff backoff;
  int logs = 0;
  std::chrono::milliseconds longest{0};
  auto elapsed = std::chrono::milliseconds{0};
  // Each wait is added to both the clock and the total, so the loop covers ten minutes of
  // back-to-back failures.
  while (elapsed < std::chrono::minutes(10)) {
    const auto step = backoff.failed(clock.monotonic());
    logs += step.log;
    longest = std::max(longest, step.wait);
    clock.advance(step.wait);
    elapsed += step.wait;
  }
  // One warning at the start and one for each full minute after it gives at most 1 + 10.
  EXPECT_LE(logs, 11);  // was one every 100 ms: 6,000
  EXPECT_EQ(longest, std::chrono::milliseconds(5000));
  // A success must bring the next wait back to the shortest one, not continue from 5000 ms.
  backoff.succeeded();
  EXPECT_EQ(backoff.failed(clock.monotonic()).wait, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace velto_app_lib::assistant
