#include "velto_core/crash_report/redact_secrets.hpp"

#include <gtest/gtest.h>

#include "velto_core/crash_report/document_test_support.hpp"

namespace velto_core::crash_report {
namespace {

TEST(RedactConfigKeys, ExactNamesDecideBeforeTheSecretWords) {
  for (const char* yes : {"term", "Snippets", "own_server", "api_key", "Access_Token", "author", "hotkey", "user_name",
                          "client_secret", "PASSWORD", "credentials", "calendar_muted_series"}) {
    EXPECT_TRUE(redact_config_keys(yes)) << yes;
  }
  for (const char* no : {"keyboard_layout", "hold_to_talk_key", "markdown_shortcut", "foreign_key", "key_events",
                         "telemetry_endpoint", "model", ""}) {
    EXPECT_FALSE(redact_config_keys(no)) << no;
  }
}

TEST(RedactLogLine, CleansEveryFormAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"keyboard_layout=en-US", "keyboard_layout=en-US"},
      {"Hotkey=ctrl+space", "Hotkey=***REDACTED***"},
      {"a  b", "a  b"},
      {"api_key=sk-123 retry=2", "api_key=***REDACTED*** retry=2"},
      {"password=hunter2, user=x", "password=***REDACTED*** user=x"},
      {"token=", "token="},
      {"GET /api/items?page=2&api_key=abc", "GET /api/items?page=2&api_key=***REDACTED***"},
      {"secret=\"a b c\" next", "secret=\"***REDACTED***\" next"},
      {"secret=\"\"", "secret=\"***REDACTED***\""},
      {"secret=\"a b\", next", "secret=***REDACTED*** next"},
      {"secret=\"", "secret=***REDACTED***"},
      {"secret=\"never closes here", "secret=***REDACTED***"},
      {"note=\"a b\" c", "note=\"a b\" c"},
      // Credentials in headers and JSON bodies.
      {"authorization: Bearer abc.def.ghi sent", "authorization: Bearer ***REDACTED*** sent"},
      {"Authorization: Basic dXNlcjpwdw==", "Authorization: Basic ***REDACTED***"},
      {"body {\"api_key\": \"sk-1 2\", \"model\": \"m\"}", "body {\"api_key\": \"***REDACTED***\", \"model\": \"m\"}"},
      {"{\"access_token\":\"x\\\"y\",\"n\":1}", "{\"access_token\":\"***REDACTED***\",\"n\":1}"},
      // Header lines under secret names, spaced or not; a time of day is no header.
      {"x-api-key: sk-ant-1 sent", "x-api-key: ***REDACTED*** sent"},
      {"token: abc secret:xyz", "token: ***REDACTED*** secret:***REDACTED***"},
      {"X-Api-Key:", "X-Api-Key:"},
      {"at 10:00:00 model: m", "at 10:00:00 model: m"},
      // User information in URLs, bare or as a field's value.
      {"GET https://user:pw@example.com/v1?x=1", "GET https://***REDACTED***@example.com/v1?x=1"},
      {"endpoint=http://u:p@127.0.0.1:4318 next", "endpoint=http://***REDACTED***@127.0.0.1:4318 next"},
      {"see https://example.com/a@b", "see https://example.com/a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_log_line(c.in), c.out) << c.in;
}

// Lines as this program's own logging writes them: target, message, then name=value fields.
TEST(RedactLogLine, RealLinesOfThisProgram) {
  const std::string sentinel = "sk-SENTINEL-0123456789";
  const std::string lines[] = {
      "2026-12-16T10:00:00.000000Z  WARN velto_core::llm: provider call failed err=401 api_key=" + sentinel,
      "2026-12-16T10:00:00.000000Z  INFO velto_core::telemetry: OTLP telemetry publication enabled "
      "endpoint=https://collector.example/v1?token=" + sentinel,
      "2026-12-16T10:00:00.000000Z ERROR velto_base::http: request failed err=\"HTTP 401\" "
      "headers=\"Authorization: Bearer " + sentinel + "\"",
      "2026-12-16T10:00:00.000000Z  INFO velto_core::calendar: token refreshed body={\"refresh_token\":\"" + sentinel + "\"}",
  };
  for (const auto& line : lines) {
    const auto out = redact_log_line(line);
    EXPECT_EQ(out.find(sentinel), std::string::npos) << out;
    EXPECT_NE(out.find("***REDACTED***"), std::string::npos) << out;
  }
}

TEST(RedactSecretValues, ReplacesSecretMembersAtEveryDepth) {
  EXPECT_EQ(redacted_document(R"({
    "own_server": {"url": "x", "model": "y"},
    "snippets": [1, 2],
    "a": {"b": {"c": {"hotkey": "ctrl"}}},
    "user_name": "Ana",
    "telemetry_endpoint": "https://u:p@collector.example:4318/base?token=abc#f",
    "model": "kept"
  })"),
            R"({"a":{"b":{"c":{"hotkey":"***REDACTED***"}}},"model":"kept","own_server":"***REDACTED***",)"
            R"("snippets":"***REDACTED***",)"
            R"("telemetry_endpoint":"https://***REDACTED***@collector.example:4318/base?***REDACTED***#f",)"
            R"("user_name":"***REDACTED***"})");
}

}  // namespace
}  // namespace velto_core::crash_report
