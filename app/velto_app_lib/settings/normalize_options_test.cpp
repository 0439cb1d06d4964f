#include "velto_app_lib/settings/normalize_options.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NormalizeOptionsFromSettings, ReadsTheLiveListsAndReleasesTheLock) {
  velto_app_lib::settings::AppState state;
  state.config.vocabulary = {{"kube cuddle", "kubectl"}};
  state.config.snippets = {{"", "refused"}};
  const auto options = velto_app_lib::settings::normalize_options_from_settings(state);
  EXPECT_EQ(options.vocabulary.entries.at("kube cuddle"), "kubectl");
  EXPECT_EQ(options.snippets_skipped, 1u);
  EXPECT_TRUE(state.settings_lock.try_lock());
  state.settings_lock.unlock();
}

}  // namespace
