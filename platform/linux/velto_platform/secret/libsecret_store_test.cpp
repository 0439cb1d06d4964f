/*
 * Runs the libsecret store against a live Secret Service and checks replacing, exact bytes and the
 * separation of entries. The fixture skips a test unless the environment flag is set, and gives it
 * a service name of its own, so items left by another test cannot answer its lookups. Results are
 * nested: the outer expected says whether the service worked, the inner optional whether the item
 * exists.
 */
#include "velto_platform/secret/libsecret_store.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velto_platform::secret {
namespace {

using namespace std::string_literals;

// scripts/with_services.sh sets VELTO_SECRET_SERVICE=1 once a private, unlocked keyring runs;
// from then on an unusable service is a failure, not a reason to skip.
class LibsecretStoreTest : public ::testing::Test {
 protected:
  // Process id and counter together make the name unique: process 4242 gets
  // "ai.velto.app.test.4242.0" for its first test that is not skipped, then ".1", also when
  // several test programs share one keyring.
  void SetUp() override {
    const char* flag = std::getenv("VELTO_SECRET_SERVICE");
    if (!flag || std::string(flag) != "1") GTEST_SKIP() << "no private Secret Service; run under scripts/with_services.sh";
    static std::atomic<int> counter{0};
    service_ = fmt::format("ai.velto.app.test.{}.{}", ::getpid(), counter++);
  }

  EntryId entry(std::string account) const { return {service_, std::move(account)}; }

  std::shared_ptr<SecretStore> store_ = libsecret_store();
  std::string service_;
};

TEST_F(LibsecretStoreTest, TheServiceAnswers) {
  // Nothing was stored under this fresh name, so a working service must answer with success and no
  // item.
  auto r = store_->read(entry("api_key:openai"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->has_value());
}

TEST_F(LibsecretStoreTest, StoresReplacesReadsAndRemoves) {
  const auto e = entry("api_key:openai");
  ASSERT_TRUE(store_->store(e, "sk-first", SecretForm::Text).has_value());
  // The same service and account again: this has to replace the first item, or the read below
  // could return "sk-first".
  ASSERT_TRUE(store_->store(e, "sk-second", SecretForm::Text).has_value());
  auto r = store_->read(e);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->value_or("(none)"), "sk-second");

  auto removed = store_->remove(e);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_TRUE(*removed);
  // Removing an absent entry succeeds with false, so callers need not check for it first.
  removed = store_->remove(e);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(*removed);
  r = store_->read(e);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
}

TEST_F(LibsecretStoreTest, KeepsEveryByteOfEverySecret) {
  // The s suffix keeps the full length: "nul\0inside"s has 10 bytes, where a plain literal turned
  // into a string would end after "nul".
  const std::string cases[] = {""s, "caf\xc3\xa9"s, "nul\0inside"s, "\xff\xfe not text"s, std::string(8192, 'x')};
  // One entry serves all the cases, so each store also replaces a secret of another length.
  const auto e = entry("calendar:google");
  for (const auto& secret : cases) {
    ASSERT_TRUE(store_->store(e, secret, SecretForm::Bytes).has_value());
    auto r = store_->read(e);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, secret);
  }
  (void)store_->remove(e);
}

TEST_F(LibsecretStoreTest, EntriesAreTellApartByServiceAndAccount) {
  // Has the same account as the first entry and differs in the service alone; the "anthropic"
  // entry below differs in the account alone.
  auto other_service = EntryId{service_ + ".other", "api_key:openai"};
  ASSERT_TRUE(store_->store(entry("api_key:openai"), "mine", SecretForm::Text).has_value());
  ASSERT_TRUE(store_->store(entry("api_key:anthropic"), "other slot", SecretForm::Text).has_value());
  ASSERT_TRUE(store_->store(other_service, "other service", SecretForm::Text).has_value());

  // A second client sees what the first stored.
  auto second = libsecret_store();
  EXPECT_EQ(second->read(entry("api_key:openai"))->value_or(""), "mine");
  EXPECT_EQ(second->read(entry("api_key:anthropic"))->value_or(""), "other slot");
  EXPECT_EQ(second->read(other_service)->value_or(""), "other service");

  for (const auto& e : {entry("api_key:openai"), entry("api_key:anthropic"), other_service}) (void)store_->remove(e);
}

}  // namespace
}  // namespace velto_platform::secret
