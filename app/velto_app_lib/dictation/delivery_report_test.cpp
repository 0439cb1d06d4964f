// What the report after every delivery leaves behind: the paste check's last fallback and the
// onboarding's first-dictation row.
#include <gtest/gtest.h>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/dictation/notices.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation {
namespace {

using testing::wait_for;
using velto_core::trace::ClipboardFallbackCause;

// Sends a clipboard fallback, a failure and a paste through report_delivery_outcome. The order
// counts, because each step is compared with what the one before it left.
TEST(DeliveryReport, KeepsThePasteCheckAndEndsTheFirstDictationRow) {
  velto_app_lib::testing::FakeApp fx;
  auto check = std::make_shared<attention::PasteCheckState>();
  fx.app->states().paste_check = check;
  fx.app->states().settings = settings::app_state_init(fx.dir.path());
  auto st = fx.app->states().settings;
  {
    velto_base::sync::LockGuard lock(st->settings_lock);
    st->config.first_dictation_pending = true;
  }
  // Reads time and cause under one lock, so the pair belongs to a single report.
  auto cause = [&] {
    velto_base::sync::LockGuard lock(check->lock);
    return std::pair{check->last_at_unix_ms, check->last_cause};
  };

  report_delivery_outcome(*fx.app, DeliveryClipboard{"x", ClipboardFallbackCause::TimedOut}, "t1", false);
  const auto [at, why] = cause();
  EXPECT_GT(at, 0u);
  EXPECT_EQ(why, ClipboardFallbackCause::TimedOut);
  {
    velto_base::sync::LockGuard lock(st->settings_lock);
    EXPECT_TRUE(st->config.first_dictation_pending) << "only a pasted dictation ends the row";
  }

  // A failed delivery leaves the paste check alone: time and cause are still those of "t1".
  report_delivery_outcome(*fx.app, DeliveryFailed{"gone"}, "t2", false);
  EXPECT_EQ(cause(), (std::pair{at, std::optional(ClipboardFallbackCause::TimedOut)}));

  report_delivery_outcome(*fx.app, DeliveryPasted{}, "t3", false);
  // A paste clears the cause but keeps the time, so `at` is still the moment of the fallback.
  EXPECT_EQ(cause(), (std::pair{at, std::optional<ClipboardFallbackCause>()}));
  // Polled, so the test does not depend on the flag having changed by the time the call returns.
  ASSERT_TRUE(wait_for([&] {
    velto_base::sync::LockGuard lock(st->settings_lock);
    return !st->config.first_dictation_pending;
  }));
  // Loads the file again to show that the change was saved, not just made in memory.
  EXPECT_FALSE(velto_core::config::load_config(st->config_path, {}).config.first_dictation_pending);
}

}  // namespace
}  // namespace velto_app_lib::dictation
