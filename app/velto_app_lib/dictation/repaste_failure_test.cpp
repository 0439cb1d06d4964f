// The re-paste job when it cannot deliver: a wipe in progress, an unreadable history, no
// dictation side, failing paste keys and another delivery in progress.
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "velto_app_lib/dictation/jobs_test_support.hpp"
#include "velto_app_lib/dictation/repaste_test_support.hpp"

namespace velto_app_lib::dictation {
namespace {

using velto_platform::input::FakeClipboard;
using velto_platform::input::Key;
using velto_core::pipeline_runner::InjectClipboardFallback;
using velto_core::pipeline_runner::InjectFailed;
using testing::RepasteFixture;

// The same broken store serves both halves. With the wipe flag set, the missing read warning shows
// that the store was not asked; with the flag cleared, the same store gives exactly one warning.
TEST_F(RepasteFixture, AWipeSkipsWithoutReadingHistoryAndAnUnreadableHistoryIsLogged) {
  store = std::make_shared<dictation::testing::BrokenStore>();
  wipe->store(true);
  repaste_job(inputs());
  EXPECT_TRUE(logs.contains("re-paste: skipped -- \"Remove all data\" is in progress"));
  EXPECT_FALSE(logs.contains("re-paste: could not read history"));
  EXPECT_TRUE(sink->recorded_uses().empty());

  wipe->store(false);
  logs.clear();
  repaste_job(inputs());
  auto warned = logs.find("re-paste: could not read history");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, velto_base::logging::Level::Warn);
  // An unreadable history gives the job the same empty result as an empty one, so the general line
  // follows the specific warning.
  EXPECT_TRUE(logs.contains(testing::kNothingToRepaste));
  EXPECT_TRUE(reports.empty());
}

TEST_F(RepasteFixture, WithoutTheDictationSideOnlyAWarning) {
  repaste_job(std::nullopt);
  auto warned = logs.find("re-paste: DictationKeys not available this session");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, velto_base::logging::Level::Warn);
}

// The text reaches the clipboard before the keys are pressed, so a refused key gives the clipboard
// fallback, not a failed delivery, and the user can still paste by hand.
TEST_F(RepasteFixture, FailedPasteKeysLeaveTheTextOnTheClipboard) {
  ASSERT_TRUE(store->insert(dictation::testing::history_entry("a", 10, "r", "text")));
  keyboard->fail_step(1, "XTest refused the key");
  repaste_job(inputs());
  ASSERT_EQ(reports.size(), 1u);
  const auto* c = std::get_if<InjectClipboardFallback>(&reports[0].outcome);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->cause, velto_core::trace::ClipboardFallbackCause::PasteKeystrokeFailed);
  EXPECT_EQ(std::get<std::string>(clipboard->content()), "text");
}

// Holds the process-wide delivery lock: its paste keys wait until released.
class BlockingKeyboard final : public velto_platform::input::Keyboard {
 public:
  std::expected<void, std::string> press(Key) override {
    entered.count_down();
    release_keys.wait();
    return {};
  }
  std::expected<void, std::string> release(Key) override { return {}; }
  std::latch entered{1};
  std::latch release_keys{1};
};

// The two injectors share neither clipboard nor keyboard, yet they collide, because the delivery
// lock belongs to the process and not to an injector.
TEST_F(RepasteFixture, ARepasteDuringAnotherDeliveryFailsAtOnceAndIsStillReported) {
  ASSERT_TRUE(store->insert(dictation::testing::history_entry("a", 10, "r", "text")));
  auto blocking = std::make_shared<BlockingKeyboard>();
  velto_core::inject::TextInjector other(std::make_shared<FakeClipboard>(), blocking);
  auto running = std::async(std::launch::async, [&] { return other.deliver_text_now("dictation", {}); });
  // Without this wait the re-paste could run before the other delivery holds the lock, and would
  // then succeed.
  blocking->entered.wait();

  // The other delivery is let go only after this call returns, so a job that waited for the lock
  // would hang the test here.
  repaste_job(inputs());
  blocking->release_keys.count_down();
  // Joins the other delivery and checks that the refused re-paste did not disturb it.
  EXPECT_TRUE(running.get());

  ASSERT_EQ(reports.size(), 1u);
  const auto* f = std::get_if<InjectFailed>(&reports[0].outcome);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->message, "another text delivery is already in progress");
  // The refusal is an outcome like the others: the job logs it as completed and still counts one
  // use.
  EXPECT_TRUE(logs.contains("re-paste completed"));
  EXPECT_EQ(sink->recorded_uses().size(), 1u);
}

}  // namespace
}  // namespace velto_app_lib::dictation
