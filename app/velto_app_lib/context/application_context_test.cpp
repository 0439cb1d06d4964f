/*
 * Checks the finished record from generated_context as a whole: the two windows, both policy
 * texts, the updater settings, the version and the icon. Exact sizes stand in for full texts, so
 * an edit to a directive shows up as a changed length.
 */
#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/context/identity.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "velto_app_lib/context/embedded_assets.hpp"

namespace velto_app_lib::context {
namespace {

TEST(ApplicationContextRecord, WindowsPolicyAndServices) {
  const ApplicationContext ctx = generated_context(EmbeddedAssetTable::builtin());
  EXPECT_EQ(ctx.config.identifier, "ai.velto.app");
  ASSERT_EQ(ctx.config.windows.size(), 2u);
  const WindowDefinition* main = find_window(ctx, "main");
  const WindowDefinition* overlay = find_window(ctx, "overlay");
  ASSERT_TRUE(main && overlay);
  // "main-macos" is the name of a grant set, not the label of a window.
  EXPECT_EQ(find_window(ctx, "main-macos"), nullptr);
  EXPECT_TRUE(main->center && main->resizable && main->decorations && !main->visible);
  EXPECT_EQ(main->width, 1180);
  EXPECT_EQ(main->min_width, 1000);
  EXPECT_EQ(main->min_height, 640);
  EXPECT_FALSE(overlay->focusable || overlay->focus || overlay->decorations || overlay->shadow || overlay->resizable ||
               overlay->visible);
  EXPECT_TRUE(overlay->always_on_top && overlay->skip_taskbar && overlay->transparent);

  EXPECT_EQ(ctx.config.security.csp.size(), 256u);
  // The development text is 40 characters longer: two origins of 19 characters, each with a space
  // before it.
  EXPECT_EQ(ctx.config.security.dev_csp.size(), 296u);
  EXPECT_EQ(ctx.config.security.csp.find("ws://"), std::string::npos);
  EXPECT_NE(ctx.config.security.dev_csp.find("ws://localhost:1420 ws://localhost:1421"), std::string::npos);
  EXPECT_EQ(ctx.config.security.enabled_grant_sets, (std::vector<std::string>{"overlay", "main", "main-macos"}));
  EXPECT_EQ(ctx.package.version, (SemVer{2, 10, 4}));
  EXPECT_EQ(ctx.config.services.size(), 1u);
  EXPECT_EQ(ctx.config.services.at("updater")["pubkey"].get<std::string>().size(), 152u);
  // The update service is the build's: none unless it names one, and then never asked.
  const auto& endpoints = ctx.config.services.at("updater")["endpoints"];
  ASSERT_TRUE(endpoints.is_array());
  // Both kinds of build pass: the expectation follows update_host().
  if (update_host().empty()) {
    EXPECT_TRUE(endpoints.empty());
  } else {
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0].get<std::string>(),
              std::string(update_host()) + "/stable/latest.json?target={{target}}&arch={{arch}}&from={{current_version}}");
  }
  // 256 x 256 pixels at four bytes each.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 262144u);
  // The first text lacks a third part; the second has a leading zero.
  EXPECT_EQ(parse_semver("2.10"), std::nullopt);
  EXPECT_EQ(parse_semver("02.1.0"), std::nullopt);
}

}  // namespace
}  // namespace velto_app_lib::context
