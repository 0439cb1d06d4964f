/*
 * Tests the key store against an in-memory fake of the credential store, and once against the real
 * Secret Service when the environment asks for it. The tests act through the KeyStore interface,
 * then look at the fake directly to see which entry was written, in what form, and whether the
 * client was called at all. Failures are injected into the fake to check how they turn into
 * KeyStoreError values. A capturing log sink shows what was logged, so tests that expect silence
 * must control when it starts or is cleared. The remaining tests cover the pure functions for slot
 * names and provider parsing.
 */
#include "velto_core/keystore/keystore.hpp"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_platform/secret/fake_secret_store.hpp"
#include "velto_platform/secret/libsecret_store.hpp"

namespace velto_core::keystore {
namespace {

namespace secret = velto_platform::secret;
using Op = secret::FakeSecretStore::Op;
constexpr const char* kService = "ai.velto.app";

class KeyStoreTest : public ::testing::Test {
 protected:
  // Must be declared before store_, whose initializer passes it on. GoogleTest builds a new
  // fixture for each test, so no secret or injected failure carries over to the next one.
  std::shared_ptr<secret::FakeSecretStore> fake_ = std::make_shared<secret::FakeSecretStore>();
  std::unique_ptr<KeyStore> store_ = keystore_over(kService, fake_);
};

TEST(KeyStoreSlots, HaveTheirFixedNamesInOrder) {
  struct Case {
    KeyStoreSlot slot;
    const char* short_name;
    const char* entry;
    bool calendar;
  };
  const Case cases[] = {
      {KeyStoreSlot::Openrouter, "openrouter", "api_key:openrouter", false},
      {KeyStoreSlot::Openai, "openai", "api_key:openai", false},
      {KeyStoreSlot::Anthropic, "anthropic", "api_key:anthropic", false},
      {KeyStoreSlot::OwnServer, "own_server", "api_key:own_server", false},
      {KeyStoreSlot::CalendarGoogle, "calendar_google", "calendar:google", true},
      {KeyStoreSlot::CalendarMicrosoft, "calendar_microsoft", "calendar:microsoft", true},
  };
  // Asserted rather than expected, because the loop below indexes cases by the size of kAllSlots.
  ASSERT_EQ(std::size(cases), kAllSlots.size());
  for (std::size_t i = 0; i < kAllSlots.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(kAllSlots[i], c.slot);
    // Pins the numeric value as well as the order: the name lookup uses it as a table index, so a
    // reordered enum would give a slot another slot's entry.
    EXPECT_EQ(static_cast<std::size_t>(c.slot), i);
    EXPECT_EQ(slot_short_name(c.slot), c.short_name);
    EXPECT_EQ(slot_entry_name(c.slot), c.entry);
    EXPECT_EQ(is_calendar_slot(c.slot), c.calendar);
  }
  EXPECT_EQ(api_key_slot(ApiKeyProvider::Openrouter), KeyStoreSlot::Openrouter);
  EXPECT_EQ(api_key_slot(ApiKeyProvider::Openai), KeyStoreSlot::Openai);
  EXPECT_EQ(api_key_slot(ApiKeyProvider::Anthropic), KeyStoreSlot::Anthropic);
}

TEST_F(KeyStoreTest, EverySlotRoundTripsUnderItsOwnEntry) {
  for (auto slot : kAllSlots) {
    const auto value = fmt::format("secret of {}", slot_short_name(slot));
    ASSERT_TRUE(store_->keystore_set_secret(slot, value).has_value());
    auto got = store_->keystore_get_secret(slot);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value_or(""), value);
    // Looks into the fake without going through the key store. A round trip alone would still pass
    // if both store and read used the same wrong entry name.
    auto held = fake_->peek({kService, std::string(slot_entry_name(slot))});
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->second, is_calendar_slot(slot) ? secret::SecretForm::Bytes : secret::SecretForm::Text);
    // value_or(false) turns an error into a failed expectation instead of an exception.
    EXPECT_EQ(store_->keystore_has_secret(slot).value_or(false), true);
  }
  // Openai already holds a value from the loop, so this second store checks replacement.
  ASSERT_TRUE(store_->keystore_set_secret(KeyStoreSlot::Openai, "replaced").has_value());
  EXPECT_EQ(store_->keystore_get_secret(KeyStoreSlot::Openai)->value_or(""), "replaced");
}

TEST_F(KeyStoreTest, AnEmptySecretIsStoredAsIs) {
  ASSERT_TRUE(store_->keystore_set_secret(KeyStoreSlot::OwnServer, "").has_value());
  auto got = store_->keystore_get_secret(KeyStoreSlot::OwnServer);
  // Two levels are checked: the read succeeded, and the slot holds something. An empty secret is
  // present, unlike the absent one in the next test.
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, "");
  EXPECT_TRUE(store_->keystore_has_secret(KeyStoreSlot::OwnServer).value());
}

TEST_F(KeyStoreTest, EmptySlotsReadAbsentAndClearQuietly) {
  EXPECT_FALSE(store_->keystore_get_secret(KeyStoreSlot::Anthropic)->has_value());
  EXPECT_FALSE(store_->keystore_has_secret(KeyStoreSlot::Anthropic).value());
  // Cleared twice while nothing is stored, so success does not depend on an earlier secret or an
  // earlier clear.
  EXPECT_TRUE(store_->keystore_clear_secret(KeyStoreSlot::Anthropic).has_value());
  EXPECT_TRUE(store_->keystore_clear_secret(KeyStoreSlot::Anthropic).has_value());

  ASSERT_TRUE(store_->keystore_set_secret(KeyStoreSlot::Anthropic, "sk-ant").has_value());
  EXPECT_TRUE(store_->keystore_clear_secret(KeyStoreSlot::Anthropic).has_value());
  EXPECT_FALSE(store_->keystore_has_secret(KeyStoreSlot::Anthropic).value());
}

TEST_F(KeyStoreTest, CalendarSecretsStopAtTheLimitBeforeTheStoreIsCalled) {
  velto_base::logging::CaptureSink sink;
  struct Case {
    KeyStoreSlot slot;
    std::size_t bytes;
    const char* error;  // null: stored
  };
  const Case cases[] = {
      {KeyStoreSlot::CalendarGoogle, 2560, nullptr},
      {KeyStoreSlot::CalendarGoogle, 2561, "a 2561-byte secret is over the 2560-byte limit for calendar_google"},
      {KeyStoreSlot::CalendarMicrosoft, 9000, "a 9000-byte secret is over the 2560-byte limit for calendar_microsoft"},
      {KeyStoreSlot::OwnServer, 9000, nullptr},  // text slots have no limit of the key store's own
  };
  for (const auto& c : cases) {
    // An accepted row logs its store. Without this clear, the 2560-byte row's event would still be
    // in the sink when the 2561-byte row expects none.
    sink.clear();
    // Taken before the attempt, since accepted rows raise the count too; a refused row must leave
    // it unchanged.
    const auto calls = fake_->calls();
    auto r = store_->keystore_set_secret(c.slot, std::string(c.bytes, 't'));
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.bytes;
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, KeyStoreError::Kind::TooLong);
    EXPECT_EQ(r.error().length, c.bytes);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(fake_->calls(), calls) << "the store was touched";
    EXPECT_TRUE(sink.events().empty()) << "a refused secret logs nothing";
  }
  // Multi-byte text counts bytes: 1281 two-byte letters are 2562 bytes.
  std::string wide;
  // Counted as letters, 1281 would be well under the limit; counted as bytes, 2562 is two over it.
  for (int i = 0; i < 1281; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(store_->keystore_set_secret(KeyStoreSlot::CalendarGoogle, wide).error().length, 2562u);
}

TEST_F(KeyStoreTest, StoreFailuresBecomeBackendErrorsNamingTheSlot) {
  ASSERT_TRUE(store_->keystore_set_secret(KeyStoreSlot::Openai, "sk-old").has_value());

  // The failure hits a slot that already holds a secret, so the read further down can show that
  // the old value survived.
  fake_->fail_next(Op::Store, "the collection is locked");
  auto set = store_->keystore_set_secret(KeyStoreSlot::Openai, "sk-new");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().kind, KeyStoreError::Kind::Backend);
  EXPECT_EQ(set.error().message(), "keyring backend error for openai: the collection is locked");
  EXPECT_EQ(store_->keystore_get_secret(KeyStoreSlot::Openai)->value_or(""), "sk-old");

  // Has to last for two calls, unlike fail_next: the get, and then the has, which reads through
  // get and must pass the same error on.
  fake_->fail(Op::Read, "the bus went away");
  EXPECT_EQ(store_->keystore_get_secret(KeyStoreSlot::Openai).error().message(),
            "keyring backend error for openai: the bus went away");
  EXPECT_EQ(store_->keystore_has_secret(KeyStoreSlot::Openai).error().message(),
            "keyring backend error for openai: the bus went away");
  fake_->heal();

  fake_->fail_next(Op::Remove, "permission denied");
  EXPECT_EQ(store_->keystore_clear_secret(KeyStoreSlot::CalendarGoogle).error().message(),
            "keyring backend error for calendar_google: permission denied");

  // OwnServer is a text slot, so the key store lets 5000 bytes through and the refusal comes from
  // the client. That is why the kind is Backend and not TooLong.
  fake_->set_max_secret_bytes(4096);
  auto too_big = store_->keystore_set_secret(KeyStoreSlot::OwnServer, std::string(5000, 'k'));
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().kind, KeyStoreError::Kind::Backend);
}

TEST_F(KeyStoreTest, BytesThatAreNotTextFailTheReadAndStayStored) {
  const secret::EntryId entry{kService, "calendar:microsoft"};
  // Planted directly, because keystore_set_secret would refuse these bytes. 0xff never occurs in
  // UTF-8, so the text check fails at the first byte.
  fake_->plant(entry, "\xff\xfe\x00token");
  auto got = store_->keystore_get_secret(KeyStoreSlot::CalendarMicrosoft);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "keyring backend error for calendar_microsoft: the stored secret is not valid UTF-8");
  // A failed read must not delete the entry, which may belong to another program.
  EXPECT_TRUE(fake_->peek(entry).has_value());
}

TEST_F(KeyStoreTest, ASecretThatIsNotTextIsRefusedAndNothingIsStored) {
  ASSERT_TRUE(store_->keystore_set_secret(KeyStoreSlot::Openai, "sk-old").has_value());
  // Created after the first store, so that store's log line is not captured and the sink can be
  // expected to stay empty.
  velto_base::logging::CaptureSink sink;
  for (auto slot : {KeyStoreSlot::Openai, KeyStoreSlot::CalendarGoogle}) {
    // One text slot and one calendar slot, as the text check applies to both. The six bytes are
    // far below the calendar limit, so the refusal can only come from the encoding.
    auto set = store_->keystore_set_secret(slot, std::string_view("sk-\xff\xfe\x80", 6));
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().kind, KeyStoreError::Kind::NotText);
    EXPECT_EQ(set.error().message(), fmt::format("the secret for {} is not valid UTF-8 text, so it was not stored",
                                                 slot_short_name(slot)));
  }
  // The refused secret neither replaced the earlier one in Openai nor created an entry for the
  // calendar slot.
  EXPECT_EQ(store_->keystore_get_secret(KeyStoreSlot::Openai)->value_or(""), "sk-old");
  EXPECT_FALSE(fake_->peek({kService, "calendar:google"}).has_value());
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(KeyStoreTest, LogsNameTheSlotAndNeverTheSecret) {
  velto_base::logging::CaptureSink sink;
  const std::string secret_text = "sk-live-7c1d9e";
  ASSERT_TRUE(store_->keystore_set_secret(KeyStoreSlot::Openrouter, secret_text).has_value());
  (void)store_->keystore_get_secret(KeyStoreSlot::Openrouter);
  ASSERT_TRUE(store_->keystore_clear_secret(KeyStoreSlot::Openrouter).has_value());
  // This store fails in the client but is still logged, because the line is written before the
  // call. It is the third event counted below.
  fake_->fail(Op::Store, "refused");
  auto failed = store_->keystore_set_secret(KeyStoreSlot::Openrouter, secret_text);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message().find(secret_text), std::string::npos);

  const auto events = sink.events();
  ASSERT_EQ(events.size(), 3u);  // two stores and a clear; reads log nothing
  EXPECT_EQ(events[0].message, "storing a secret in OS keyring");
  EXPECT_EQ(events[1].message, "clearing a secret from OS keyring");
  for (const auto& e : events) {
    EXPECT_EQ(e.target, "velto_core::keystore");
    EXPECT_EQ(e.level, velto_base::logging::Level::Info);
    // Exactly one field, the slot, leaves no second one in which a secret could appear.
    ASSERT_EQ(e.fields.size(), 1u);
    EXPECT_EQ(e.fields[0].key, "slot");
    EXPECT_EQ(e.fields[0].value, "openrouter");
  }
}

TEST_F(KeyStoreTest, StoresOfTheSameServiceShareSecrets) {
  auto second = keystore_over(kService, fake_);
  // Shares the same fake but not the service name. The service is part of the entry, so the same
  // slot leads to a different entry and reads as empty.
  auto other_service = keystore_over("ai.velto.other", fake_);
  ASSERT_TRUE(store_->keystore_set_secret(KeyStoreSlot::CalendarGoogle, "token").has_value());
  EXPECT_EQ(second->keystore_get_secret(KeyStoreSlot::CalendarGoogle)->value_or(""), "token");
  EXPECT_FALSE(other_service->keystore_has_secret(KeyStoreSlot::CalendarGoogle).value());
}

TEST(KeyStoreEntry, NeedsAServiceName) {
  auto entry = keystore_entry_name(kService, KeyStoreSlot::OwnServer);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->service, "ai.velto.app");
  EXPECT_EQ(entry->account, "api_key:own_server");

  auto fake = std::make_shared<secret::FakeSecretStore>();
  auto nameless = keystore_over("", fake);
  auto r = nameless->keystore_set_secret(KeyStoreSlot::Openai, "sk");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, KeyStoreError::Kind::Backend);
  // The empty name is refused while the entry is being built, before the client is reached.
  EXPECT_EQ(fake->calls(), 0u);
}

TEST(ParseApiKeyProvider, FoldsAsciiCaseAndTrimsNothing) {
  struct Case {
    const char* text;
    // A row sets either provider or error, and the loop picks its checks by whether provider holds
    // a value. Error texts show the input after folding, so "OpenRouterX" is reported as
    // "openrouterx".
    std::optional<ApiKeyProvider> provider;
    const char* error;
  };
  const Case cases[] = {
      {"openai", ApiKeyProvider::Openai, nullptr},
      {"OPENAI", ApiKeyProvider::Openai, nullptr},
      {"OpenRouter", ApiKeyProvider::Openrouter, nullptr},
      {"Anthropic", ApiKeyProvider::Anthropic, nullptr},
      {" openai", std::nullopt, "unknown API key provider \" openai\" (expected one of: openrouter, openai, anthropic)"},
      {"OpenRouterX", std::nullopt,
       "unknown API key provider \"openrouterx\" (expected one of: openrouter, openai, anthropic)"},
      {"", std::nullopt, "unknown API key provider \"\" (expected one of: openrouter, openai, anthropic)"},
      {"\xc3\x89", std::nullopt,  // non-ASCII letters are left as they are
       "unknown API key provider \"\xc3\x89\" (expected one of: openrouter, openai, anthropic)"},
  };
  for (const auto& c : cases) {
    auto r = parse_api_key_provider(c.text);
    if (c.provider) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(*r, *c.provider) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The real Secret Service, where scripts/with_services.sh provides a private one.
TEST(OsKeyStore, RoundTripsThroughTheSecretService) {
  const char* flag = std::getenv("VELTO_SECRET_SERVICE");
  // Skipping ends the test here, so a normal run never touches a real keyring. Any value other
  // than exactly "1" skips as well.
  if (!flag || std::string(flag) != "1") GTEST_SKIP() << "no private Secret Service; run under scripts/with_services.sh";
  // The process id keeps test processes running at the same time off each other's entries, and off
  // those of the application itself.
  const auto service = fmt::format("ai.velto.app.test.{}", ::getpid());
  auto first = keystore_over(service, velto_platform::secret::libsecret_store());
  // A second key store with a client from its own call does the reading, so the secret has to come
  // back from the service and not from the object that stored it.
  auto second = keystore_over(service, velto_platform::secret::libsecret_store());
  for (auto slot : {KeyStoreSlot::Openai, KeyStoreSlot::CalendarGoogle}) {
    // 2560 is the largest size a calendar slot accepts, so the real service is tried at that
    // limit.
    const auto value = std::string(is_calendar_slot(slot) ? 2560 : 51, 'z');
    auto set = first->keystore_set_secret(slot, value);
    ASSERT_TRUE(set.has_value()) << set.error().message();
    auto got = second->keystore_get_secret(slot);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->value_or(""), value);
    ASSERT_TRUE(first->keystore_clear_secret(slot).has_value());
    // Repeated on the now empty slot: the real client must also treat removing a missing entry as
    // success.
    ASSERT_TRUE(first->keystore_clear_secret(slot).has_value());
    EXPECT_FALSE(second->keystore_has_secret(slot).value());
  }
}

}  // namespace
}  // namespace velto_core::keystore
