/*
 * Walks one store through a one-time failure, a lasting failure that heal() ends, and a size
 * limit, with each step building on the entry left by the one before.
 */
#include "velto_platform/secret/fake_secret_store.hpp"

#include <gtest/gtest.h>

namespace velto_platform::secret {
namespace {

TEST(FakeSecretStore, InjectsFailuresOnceOrUntilHealed) {
  FakeSecretStore store;
  const EntryId e{"svc", "acct"};
  store.fail_next(FakeSecretStore::Op::Store, "locked");
  EXPECT_EQ(store.store(e, "a", SecretForm::Text).error(), "locked");
  EXPECT_TRUE(store.store(e, "a", SecretForm::Text).has_value());

  store.fail(FakeSecretStore::Op::Read, "bus gone");
  EXPECT_EQ(store.read(e).error(), "bus gone");
  EXPECT_EQ(store.read(e).error(), "bus gone");
  store.heal();
  EXPECT_EQ(store.read(e)->value_or(""), "a");

  store.set_max_secret_bytes(3);
  EXPECT_FALSE(store.store(e, "long", SecretForm::Text).has_value());
  // The refused write left the earlier secret in place.
  EXPECT_EQ(store.peek(e)->first, "a");
  // Three stores and three reads, failed ones included; peek() adds nothing.
  EXPECT_EQ(store.calls(), 6u);
}

}  // namespace
}  // namespace velto_platform::secret
