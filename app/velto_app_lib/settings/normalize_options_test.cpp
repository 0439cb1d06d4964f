/*
 * Checks that normalising live settings keeps a vocabulary pair, counts a snippet with an empty
 * first field as skipped, and leaves the lock free.
 */
#include "velto_app_lib/settings/normalize_options.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NormalizeOptionsFromSettings, ReadsTheLiveListsAndReleasesTheLock) {
  velto_app_lib::settings::AppState state;
  {
    velto_base::sync::LockGuard lock(state.settings_lock);
    state.config.vocabulary = {{"kube cuddle", "kubectl"}};
    state.config.snippets = {{"", "refused"}};
  }
  const auto options = velto_app_lib::settings::normalize_options_from_settings(state);
  EXPECT_EQ(options.vocabulary.entries.at("kube cuddle"), "kubectl");
  EXPECT_EQ(options.snippets_skipped, 1u);
  const bool free = state.settings_lock.try_lock();
  EXPECT_TRUE(free);
  // Unlocks only after a successful try_lock; a failed one owns nothing.
  if (free) state.settings_lock.unlock();
}

}  // namespace
