// The permission guidance: only what stands in the way is listed, in the exchanged form, and
// the commands answer through the registry.
#include "velto_app_lib/permissions/permission_commands.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/permissions/system_pane.hpp"
#include "velto_app_lib/testing/fake_app.hpp"

namespace velto_app_lib::permissions {
namespace {

using K = PermissionKind;

// Joins the names with single spaces; an empty list gives an empty string, which is how the cases
// below say that nothing is blocked.
std::string kinds_of(const std::vector<GuidanceItem>& items) {
  std::string out;
  for (const auto& i : items) out += std::string(out.empty() ? "" : " ") + std::string(permission_kind_name(i.kind));
  return out;
}

TEST(PermissionGuidance, ListsOnlyWhatIsMissingInTheOrderAsked) {
  struct Case {
    bool mic, notices, typing;
    std::vector<K> asked;
    const char* want;
  };
  const std::vector<K> all = {K::Microphone, K::Accessibility, K::Notifications};
  // The flags stand as microphone, notices, typing, while the full list asks for typing second.
  // The third case therefore shows that the order asked decides the result. In the fourth two
  // probes would fail, but neither kind was asked for.
  const Case cases[] = {
      {true, true, true, all, ""},
      {false, true, true, all, "microphone"},
      {false, false, false, all, "microphone accessibility notifications"},
      {true, false, false, {K::Microphone}, ""},
      {false, false, true, {K::Notifications}, "notifications"},
  };
  for (const auto& c : cases) {
    // The lambdas refer to the loop's case and are used only within the same round. no_typing is
    // left unset, so the third case also runs report_for without a reason.
    PermissionProbes probes{[&] { return c.mic; }, [&] { return c.notices; }, [&] { return c.typing; }};
    EXPECT_EQ(kinds_of(permission_guidance(probes, c.asked)), c.want);
  }
  // An empty list is written as [], not as null and not left out.
  EXPECT_EQ(velto_base::json::to_text(PermissionGuidance{}).value(), R"({"items":[]})");
  PermissionProbes no_mic{[] { return false; }, [] { return true; }, [] { return true; }};
  const std::string text = velto_base::json::to_text(PermissionGuidance{permission_guidance(no_mic, {K::Microphone})}).value();
  // Only the start and the end of the text are compared, which pins the state, the headline and
  // the fixes but leaves the long explanation free to change.
  EXPECT_TRUE(text.starts_with(R"({"items":[{"kind":"microphone","copy":{"state":"granted_no_device","headline":"Microphone: none connected",)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("fixes":["openSettings"]}}]})")) << text;
}

TEST(PermissionGuidance, CommandsAnswerTheGuidanceAndRefuseTheReset) {
  testing::FakeApp fx;
  commands::Registry registry;
  // This function registers the pane command and adds the guidance commands as well, so one call
  // is enough.
  register_permission_commands(registry);
  const auto none = *velto_base::json::parse("{}");
  auto reset = registry.run(*fx.app, "reset_accessibility_grant", none);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), kNoAccessibilityGrant);
  // Only the opening is checked, because the items depend on the machine that runs the test: the
  // notification probe asks the real session bus.
  for (const char* name : {"get_permission_guidance_snapshot", "request_microphone", "request_notification_permission"}) {
    auto reply = registry.run(*fx.app, name, none);
    ASSERT_TRUE(reply) << name << ": " << reply.error();
    EXPECT_TRUE(reply->starts_with(R"({"items":[)")) << *reply;
  }
}

}  // namespace
}  // namespace velto_app_lib::permissions
