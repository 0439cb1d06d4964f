/*
 * Pins the text block and the JSON form of the paste check facts, first by calling the builder
 * directly and then by running the command through a registry. The builder test needs no app,
 * since its inputs are all arguments. The command test has to put its own state into the fake app
 * before it runs the command.
 */
#include <gtest/gtest.h>

#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/paste_check/paste_check.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/json/value.hpp"

namespace velto_app_lib::paste_check {
namespace {

using velto_core::trace::ClipboardFallbackCause;

TEST(PasteCheck, TheDetailsHaveSixLinesAndFollowTheFacts) {
  // A fallback that has a time but no cause counts as no fallback: the text says none, and the
  // time 5 is dropped as well.
  auto f = build_paste_check_facts("2.10.4", std::nullopt, {}, LastFallback{5, std::nullopt}, std::nullopt, std::nullopt);
  EXPECT_EQ(f.details,
            "Velto 2.10.4\nOS: linux unknown\nAccessibility: not_applicable\nTemporary location: not_applicable\n"
            "Last fallback: none\nRecent outcomes: ");
  EXPECT_EQ(f.last_at_unix_ms, std::nullopt);
  auto g = build_paste_check_facts("2.10.4", "Debian 12", {"pasted", "failed"},
                                   LastFallback{1700, ClipboardFallbackCause::PasteKeystrokeFailed}, true, false);
  // The whole string is compared, so the order of the keys counts too. In these raw literals \n is
  // a backslash and a letter, the JSON escape, while the plain literal above holds real line
  // breaks.
  EXPECT_EQ(write_paste_check_facts(g),
            R"({"appVersion":"2.10.4","osVersion":"Debian 12","accessibility":true,"temporaryLocation":false,)"
            R"("lastCause":"paste_keystroke_failed","lastAtUnixMs":1700,"recentOutcomes":["pasted","failed"],)"
            R"("details":"Velto 2.10.4\nOS: linux Debian 12\nAccessibility: allowed\nTemporary location: false\n)"
            R"(Last fallback: paste_keystroke_failed\nRecent outcomes: pasted, failed"})");
}

TEST(PasteCheck, TheCommandReadsTheLatestFallbackAndRefusesAMissingFlag) {
  testing::FakeApp fx;
  fx.start_services();
  auto check = std::make_shared<attention::PasteCheckState>();
  {
    // The block ends the lock before the command runs.
    velto_base::sync::LockGuard lock(check->lock);
    check->last_at_unix_ms = 42;
    check->last_cause = ClipboardFallbackCause::TimedOut;
  }
  fx.app->states().paste_check = check;
  commands::Registry registry;
  register_paste_check_commands(registry);
  auto reply = registry.run(*fx.app, "paste_check_facts", *velto_base::json::parse(R"({"opened":true})"));
  ASSERT_TRUE(reply) << reply.error();
  // Only this stretch is compared, which leaves the version, the system and the details block
  // unchecked.
  EXPECT_NE(reply->find(R"("lastCause":"timed_out","lastAtUnixMs":42,"recentOutcomes":[])"), std::string::npos) << *reply;
  // The number 1 does not pass for a boolean, and an absent flag is an error, not false.
  EXPECT_FALSE(registry.run(*fx.app, "paste_check_facts", *velto_base::json::parse(R"({"opened":1})")));
  EXPECT_FALSE(registry.run(*fx.app, "paste_check_facts", *velto_base::json::parse("{}")));
}

}  // namespace
}  // namespace velto_app_lib::paste_check
