/*
 * Checks what the gateway refuses before sending and what it reports after an answer. A
 * ProviderServer stands in for the provider and records the requests it gets, so the first test
 * can use its running count to prove that refused calls never arrived. The second test follows a
 * served model name into the response and the log, then a cleanup request into the prompt that
 * goes out.
 */
#include "velto_core/llm/gateway_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/llm/own_server.hpp"
#include "velto_core/llm/testing/provider_request.hpp"

namespace velto_core::llm {
namespace {

using testing::hello;
using testing::hosted;
using testing::json_text;
using testing::schema_of;
using testing::ProviderServer;

TEST(ChatGateway, ChecksBeforeSending) {
  ProviderServer s;
  ChatGateway gateway;
  auto c = hosted(s, "");
  // Both base_url and model are blank here, and the error names base_url, so that check runs
  // first.
  c.base_url = "   ";
  EXPECT_EQ(gateway.complete(hello(), c, {}).error(), LlmError::config("provider.base_url must not be empty"));
  c.base_url = s.base_url();
  EXPECT_EQ(gateway.complete(hello(), c, {}).error(), LlmError::config("provider.model must not be empty"));

  // The "claude" prefix selects the Anthropic protocol, which cannot be used without a key.
  auto keyless = hosted(s, "claude-sonnet-5");
  keyless.key_source = key_source::None{};
  EXPECT_EQ(gateway.complete(hello(), keyless, {}).error(),
            LlmError::config("a provider without a key must use the OpenAI chat-completions protocol"));

  // This schema leaves out additionalProperties, which is enough to have it refused.
  LlmRequest open_schema = hello();
  open_schema.schema = schema_of(R"({"type": "object", "properties": {"ok": {"type": "boolean"}}})");
  auto refused = gateway.complete(open_schema, hosted(s, "gpt-4o"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, LlmError::Kind::Config);
  // None of the three refusals so far reached the server.
  EXPECT_EQ(s.seen().count, 0);

  const char* closed_schema =
      R"({"type": "object", "properties": {"ok": {"type": "boolean"}}, "required": ["ok"], "additionalProperties": false})";
  LlmRequest closed = hello();
  closed.schema = schema_of(closed_schema);
  ASSERT_TRUE(gateway.complete(closed, hosted(s, "gpt-4o"), {}));
  // The schema must arrive with the same content, wrapped under a fixed name and marked strict.
  EXPECT_EQ(s.seen().body_at("/response_format/json_schema/schema"), json_text(closed_schema));
  EXPECT_EQ(s.seen().body_at("/response_format/json_schema/name"), R"("response")");
  EXPECT_EQ(s.seen().body_at("/response_format/json_schema/strict"), "true");

  auto injected = hosted(s, "gpt-4o", "sk-1\r\nX-Evil: 1");
  EXPECT_EQ(gateway.complete(hello(), injected, {}).error(),
            LlmError::config("the API key contains control characters, so it was not sent"));

  // With a timeout of 0 the deadline equals the start time, so the call has expired before it can
  // send.
  auto zero = hosted(s, "gpt-4o");
  zero.timeout_ms = 0;
  EXPECT_EQ(gateway.complete(hello(), zero, {}).error(), LlmError::timeout(0));

  // A key never goes over plain http to another machine without the user's consent.
  auto remote = own_server_provider("http://192.0.2.7:8080/v1", "m", own_server_key::Secret{"k"}, 1000, std::nullopt);
  EXPECT_EQ(gateway.complete(hello(), remote, {}).error(), LlmError::config(std::string(kPlainHttpKeyRefusal)));
  // The single request is the one with the closed schema. The count runs through the whole test,
  // so another successful call added above changes it.
  EXPECT_EQ(s.seen().count, 1);
}

TEST(ChatGateway, ServedModelAndCleanup) {
  ProviderServer s;
  ChatGateway gateway;
  // Has to exist before the call whose warning it captures.
  velto_base::logging::CaptureSink sink;
  s.set_reply("ok", "served-9");
  auto own = own_server_provider(s.base_url(), "typed", own_server_key::Secret{"k"}, 10000, std::nullopt);
  auto r = gateway.complete(hello(), own, {});
  ASSERT_TRUE(r);
  // The response names the model that answered, not the "typed" one requested; the log fields
  // below hide both names.
  EXPECT_EQ(r->model, "served-9");
  auto warnings = sink.find("provider served a different model than requested; stamping the served identity");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("requested_model"), "custom");
  EXPECT_EQ(warnings[0].field("served_model"), "custom");
  EXPECT_EQ(warnings[0].field("provider"), "own_server");

  // The final 4 is the prompt version code, which resolves to "markdown/v1".
  CleanupRequest cleanup{hosted(s, "gpt-4o"), {"Velto"}, std::nullopt, {}, 4};
  auto cleaned = gateway.cleanup("um hello", cleanup);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->prompt_id, "markdown/v1");
  // The dictation's cleanup prompt of that version goes out, the transcript framed and escaped.
  EXPECT_EQ(s.seen().body_string("/messages/1/content"), "<transcript> um hello </transcript>");
  const auto system = s.seen().body_string("/messages/0/content");
  EXPECT_TRUE(system.starts_with("You are a dictation post-processor, not an assistant.")) << system;
  // Without extra instructions the custom_instructions block is still sent, only empty, and the
  // protected terms close the prompt.
  EXPECT_TRUE(system.ends_with("<custom_instructions>  </custom_instructions>\n<vocabulary> Protected terms — "
                               "reproduce exactly as listed (spelling, casing, hyphenation); never correct, translate, "
                               "or reformat them: Velto </vocabulary>"))
      << system;
  // Cleanup sets no schema, so no response format is requested.
  EXPECT_FALSE(s.seen().body_has("/response_format"));

  EXPECT_EQ(gateway.coherence_pass().error().message(),
            "not implemented: coherence pass lands in Phase 2 (P2-2); LlmGateway trait seam only for now");
}

}  // namespace
}  // namespace velto_core::llm
