#include "velto_core/llm/gateway_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_base/testing/scoped_env.hpp"
#include "velto_core/llm/own_server.hpp"
#include "velto_core/llm/testing/provider_request.hpp"

namespace velto_core::llm {
namespace {

using testing::hello;
using testing::hosted;
using testing::json_text;
using testing::ProviderServer;

TEST(ChatGateway, WireOfBothProtocols) {
  ProviderServer s;
  ChatGateway gateway;
  s.set_reply("Hi.");
  auto c = hosted(s, "gpt-5.6-luna");
  c.max_tokens = 50;
  auto r = gateway.complete(LlmRequest{"sys", "usr", nullptr, "p/v1"}, c, {1, 6});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->text, "Hi.");
  EXPECT_EQ(r->provider, "openai");
  EXPECT_EQ(r->model, "gpt-5.6-luna");
  EXPECT_EQ(r->prompt_id, "p/v1");
  EXPECT_EQ(r->tokens_in, 12u);
  EXPECT_EQ(r->tokens_out, 5u);
  // The prices {1, 6} are per million tokens: 12 tokens in cost 0.000012 and 5 out cost 0.00003,
  // together 0.000042 dollars.
  EXPECT_DOUBLE_EQ(r->cost_usd, 12 / 1e6 * 1 + 5 / 1e6 * 6);
  auto seen = s.seen();
  EXPECT_EQ(seen.path, "/v1/chat/completions");
  EXPECT_EQ(seen.authorization, "Bearer sk-test");
  EXPECT_EQ(seen.body_at("/messages/0"), json_text(R"({"role": "system", "content": "sys"})"));
  EXPECT_EQ(seen.body_at("/messages/1"), json_text(R"({"role": "user", "content": "usr"})"));
  EXPECT_EQ(seen.body_at("/temperature"), "0");
  EXPECT_EQ(seen.body_at("/max_completion_tokens"), "50");
  // The limit must go out under max_completion_tokens alone, not under both names.
  EXPECT_FALSE(seen.body_has("/max_tokens"));
  EXPECT_EQ(seen.body_string("/reasoning_effort"), "none");

  auto a = hosted(s, "claude-sonnet-5", "ak");
  ASSERT_TRUE(gateway.complete(LlmRequest{"sys", "usr", nullptr, "p/v1"}, a, {}));
  seen = s.seen();
  EXPECT_EQ(seen.path, "/v1/messages");
  EXPECT_EQ(seen.api_key, "ak");
  // This protocol carries the key in a header of its own, so the bearer header has to stay empty.
  EXPECT_EQ(seen.authorization, "");
  EXPECT_EQ(seen.anthropic_version, "2023-06-01");
  EXPECT_EQ(seen.body_string("/system"), "sys");
  // The system text travels in its own field, which leaves just the user message in the list.
  EXPECT_EQ(seen.body_size("/messages"), 1u);

  // The own server: the model exactly as typed, no reasoning setting, no key means no header.
  auto own = own_server_provider(s.base_url() + "/", "claude-local ", own_server_key::None{}, 10000, std::nullopt);
  ASSERT_TRUE(gateway.complete(hello(), own, {}));
  seen = s.seen();
  // Although the model name starts with "claude", an own server is called by the OpenAI path, and
  // the slash added to the base URL must not be doubled.
  EXPECT_EQ(seen.path, "/v1/chat/completions");
  EXPECT_EQ(seen.authorization, "");
  EXPECT_EQ(seen.body_string("/model"), "claude-local ");
  EXPECT_FALSE(seen.body_has("/reasoning_effort"));
}

// A proxy set in the environment never sees a call to this machine: it would read the key and
// the whole dictated text.
TEST(ChatGateway, LoopbackCallsBypassTheProxy) {
  ProviderServer target;
  ProviderServer proxy;
  target.set_reply("from the target");
  proxy.set_reply("from the proxy");
  velto_base::testing::ScopedEnv http_proxy("http_proxy", proxy.origin());
  velto_base::testing::ScopedEnv all_proxy("ALL_PROXY", proxy.origin());
  // Both spellings of the exemption list are cleared; otherwise an entry for this machine in the
  // caller's environment could make the test pass by itself.
  velto_base::testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  velto_base::testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  // Built after the variables are set, so that proxy settings read at construction would take
  // effect too.
  ChatGateway gateway;
  // The text after the last colon is the port, which lets the localhost spelling reach the same
  // server as the numeric address.
  const std::string port = target.origin().substr(target.origin().rfind(':') + 1);
  for (const std::string& base : {target.base_url(), "http://localhost:" + port + "/v1"}) {
    SCOPED_TRACE(base);
    auto own = own_server_provider(base, "m", own_server_key::Secret{"sk-own"}, 10000, std::nullopt);
    auto r = gateway.complete(hello(), own, {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->text, "from the target");
    EXPECT_EQ(target.seen().authorization, "Bearer sk-own");
  }
}

}  // namespace
}  // namespace velto_core::llm
