/*
 * Fixes the wording of the llm error messages and checks the price lookup, the reading of one
 * model-list entry and the resolution of a provider's key. The first three tests compare results
 * for literal inputs. The last one runs resolve_provider_key against environment variables and a
 * key store laid over a fake secret store, which it fills first and makes fail only at the end,
 * because later reads through the same store would fail too.
 */
#include "velto_core/llm/error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"
#include "velto_core/llm/provider.hpp"
#include "velto_platform/secret/fake_secret_store.hpp"

namespace velto_core::llm {
namespace {

using config::CloudProvider;

TEST(LlmError, Texts) {
  EXPECT_EQ(LlmError::timeout(30000).message(), "llm call timed out after 30000ms");
  // A body is represented only by its length and a fingerprint, so the provider's own text does
  // not end up in the message.
  EXPECT_EQ(LlmError::http(500, "abc").message(),
            "llm provider returned HTTP 500 (body_len=3, body_fingerprint=ef09e0f4895a251d)");
  // An empty body still gets a fingerprint rather than being left out.
  EXPECT_EQ(LlmError::http(500, "").message(),
            "llm provider returned HTTP 500 (body_len=0, body_fingerprint=30406ea523c53def)");
  EXPECT_EQ(LlmError::truncated(0).message(), "provider response was cut off at max tokens (0 tokens out)");
  EXPECT_EQ(LlmError::transport("x").message(), "llm transport error: x");
  EXPECT_EQ(LlmError::parse("x").message(), "failed to parse llm provider response: x");
  EXPECT_EQ(LlmError::missing_key("x").message(), "missing API key: x");
  EXPECT_EQ(LlmError::config("x").message(), "invalid llm gateway configuration: x");
  EXPECT_EQ(LlmError::not_implemented("x").message(), "not implemented: x");
  // Bodies longer than one SipHash block.
  EXPECT_EQ(body_fingerprint(std::string(17, 'a')).size(), 16u);
  // Two bodies of exactly eight bytes, one full block, that differ only in their last byte.
  EXPECT_NE(body_fingerprint("abcdefgh"), body_fingerprint("abcdefgi"));
}

TEST(LlmError, Prices) {
  EXPECT_EQ(model_price_per_mtok(CloudProvider::OpenAi, "gpt-5.6-terra"), (ModelPrices{2.5, 15}));
  // The price depends on the provider as well as the model: the same id costs 2.5 and 15 at OpenAi
  // but 1 and 6 here.
  EXPECT_EQ(model_price_per_mtok(CloudProvider::OpenRouter, "gpt-5.6-terra"), (ModelPrices{1, 6}));
  // The match is case-sensitive: this spelling gets 1 and 6, the lower-case one 3 and 15.
  EXPECT_EQ(model_price_per_mtok(CloudProvider::Anthropic, "Claude-Sonnet-5"), (ModelPrices{1, 6}));
  EXPECT_EQ(model_price_per_mtok(CloudProvider::Anthropic, "claude-sonnet-5"), (ModelPrices{3, 15}));
  EXPECT_EQ(model_price_per_mtok(CloudProvider::OpenRouter, "anthropic/claude-sonnet-5"), (ModelPrices{3, 15}));
  // One million tokens in at 2.5 plus two million out at 15 is 2.5 + 30.
  EXPECT_DOUBLE_EQ(cost_usd({2.5, 15}, 1'000'000, 2'000'000), 32.5);
}

TEST(LlmError, ListedModels) {
  // A positive context_length wins over max_context_length, while 0 counts as absent and lets 4096
  // through. A count above 32 bits is held at 4294967295. Negative, fractional and quoted numbers
  // are dropped without refusing the entry; a missing string id or a non-object refuses it.
  struct Case {
    const char* json;
    std::optional<ListedModel> model;
  } cases[] = {
      {R"({"id":"m","meta":{"n_ctx":8192,"n_ctx_train":131072}})", ListedModel{"m", 8192, 131072}},
      {R"({"id":"m","context_length":32768,"max_context_length":4096})", ListedModel{"m", std::nullopt, 32768}},
      {R"({"id":"m","context_length":0,"max_context_length":4096})", ListedModel{"m", std::nullopt, 4096}},
      {R"({"id":"m","meta":{"n_ctx":5000000000}})", ListedModel{"m", 4294967295u, std::nullopt}},
      {R"({"id":"m","meta":{"n_ctx":-1,"n_ctx_train":1.5},"context_length":"9"})", ListedModel{"m", std::nullopt, std::nullopt}},
      {R"({"id":7})", std::nullopt},
      {R"("m")", std::nullopt},
  };
  for (const auto& c : cases) {
    // Starts false for each case, so one refusal cannot carry over into the next.
    bool failed = false;
    EXPECT_EQ(parse_listed_model(velto_base::json::parse_tree(c.json), failed), c.model) << c.json;
    EXPECT_EQ(failed, !c.model.has_value()) << c.json;
  }
}

TEST(ProviderKeys, Resolution) {
  auto fake = std::make_shared<velto_platform::secret::FakeSecretStore>();
  auto store = keystore::keystore_over("ai.velto.app", fake);
  // The spaces are deliberate: the key must come back untrimmed, although a key of spaces alone is
  // refused.
  ASSERT_TRUE(store->keystore_set_secret(SecretSlot::Openai, " sk-1 "));
  ASSERT_TRUE(store->keystore_set_secret(SecretSlot::Openrouter, "   "));

  ::unsetenv("VELTO_TEST_KEY_UNSET");
  ::setenv("VELTO_TEST_KEY_BLANK", "   ", 1);
  ::setenv("VELTO_TEST_KEY_SPACED", " k ", 1);

  struct Case {
    KeySource source;
    const keystore::KeyStore* store;
    // Three outcomes: an error, success without a key (source None), and success with a key.
    std::expected<std::optional<std::string>, LlmError> out;
  } cases[] = {
      {key_source::None{}, nullptr, std::optional<std::string>{}},
      {key_source::EnvVar{"VELTO_TEST_KEY_UNSET"}, nullptr,
       std::unexpected(LlmError::missing_key("env var `VELTO_TEST_KEY_UNSET` is not set"))},
      {key_source::EnvVar{"VELTO_TEST_KEY_BLANK"}, nullptr,
       std::unexpected(LlmError::missing_key("env var `VELTO_TEST_KEY_BLANK` is set but empty/whitespace-only"))},
      {key_source::EnvVar{"VELTO_TEST_KEY_SPACED"}, nullptr, std::optional<std::string>(" k ")},
      {key_source::Keystore{SecretSlot::Openai}, nullptr,
       std::unexpected(LlmError::config("provider.key_source is Keystore(openai) but this gateway adapter was "
                                        "constructed without a KeyStore (use with_keystore(...))"))},
      {key_source::Keystore{SecretSlot::Openai}, store.get(), std::optional<std::string>(" sk-1 ")},
      {key_source::Keystore{SecretSlot::Anthropic}, store.get(),
       std::unexpected(LlmError::missing_key("no key stored in the OS keyring for provider `anthropic`"))},
      {key_source::Keystore{SecretSlot::Openrouter}, store.get(),
       std::unexpected(
           LlmError::missing_key("keystore entry for provider `openrouter` is set but empty/whitespace-only"))},
      {key_source::Unreadable{SecretSlot::OwnServer}, store.get(),
       std::unexpected(LlmError::missing_key("the own_server key could not be read, so nothing was sent"))},
      {key_source::Secret{EphemeralSecret("loop")}, nullptr, std::optional<std::string>("loop")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_provider_key(c.source, c.store), c.out) << c.source.index();
  }
  // Kept out of the table because only the start of this message is compared.
  auto empty_secret = resolve_provider_key(key_source::Secret{EphemeralSecret("")}, nullptr);
  ASSERT_FALSE(empty_secret);
  EXPECT_EQ(empty_secret.error().kind, LlmError::Kind::MissingKey);
  EXPECT_TRUE(empty_secret.error().text.starts_with("the ephemeral loopback key is empty — an `EphemeralSecret`"));

  // From here reads fail. A broken backend is reported as Config, unlike a key that is merely
  // absent, which is MissingKey.
  fake->fail(velto_platform::secret::FakeSecretStore::Op::Read, "bus down");
  auto backend = resolve_provider_key(key_source::Keystore{SecretSlot::Openai}, store.get());
  ASSERT_FALSE(backend);
  EXPECT_EQ(backend.error().kind, LlmError::Kind::Config);
  EXPECT_TRUE(backend.error().text.starts_with("keystore backend error for openai: ")) << backend.error().text;
}

}  // namespace
}  // namespace velto_core::llm
