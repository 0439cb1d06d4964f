/*
 * Drives the text injector against fake clipboards and keyboards and checks the clipboard content,
 * the keys sent and the kind of error. Some keyboards cancel or block at a chosen step, which
 * makes timing cases repeatable without sleeping. Where the order between clipboard and keys
 * matters, journal wrappers write both into one list that is compared whole. The last test holds
 * one delivery open on another thread to show that a second is refused.
 */
#include "velto_core/inject/paste.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/logging/log.hpp"
#include "velto_core/pipeline_runner/delivery_form.hpp"
#include "velto_platform/input/fake_input.hpp"

namespace velto_core::inject {
namespace {

using velto_platform::input::ClipboardImage;
using velto_platform::input::FakeClipboard;
using velto_platform::input::FakeKeyboard;
using velto_platform::input::Key;
using velto_platform::input::KeyStep;
using P = KeyStep::Kind;

// The test and the injector share the same fakes, so a test can set up a failure beforehand and
// read the recorded writes and keys afterwards.
struct Paste : ::testing::Test {
  std::shared_ptr<FakeClipboard> clip = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeKeyboard> keys = std::make_shared<FakeKeyboard>();
  TextInjector injector{clip, keys};
  std::atomic<bool> written{false};
};

TEST_F(Paste, PastesAndPutsTheUsersTextBackOnceTheTargetFetchedIt) {
  clip->set_content(std::string("my password"));
  ASSERT_TRUE(injector.deliver_text("dictated", PasteCombo::Standard, written));
  EXPECT_TRUE(written);
  // The second write is the restore, so the order shows the dictation going out before the
  // password comes back.
  EXPECT_EQ(clip->writes(), (std::vector<std::string>{"dictated", "my password"}));
  EXPECT_EQ(std::get<std::string>(clip->content()), "my password");
  // One click of V shows up as a press and a release, which makes four steps for a chord of two
  // keys.
  EXPECT_EQ(keys->steps(), (std::vector<KeyStep>{{P::Press, Key::Control}, {P::Press, Key::V}, {P::Release, Key::V},
                                                 {P::Release, Key::Control}}));
  EXPECT_EQ(clip->waits(), (std::vector<std::chrono::milliseconds>{kFetchBound}));
}

// A keyboard that gives the delivery up (as its watchdog does) at one of its steps.
class CancellingKeyboard final : public velto_platform::input::Keyboard {
 public:
  // Steps count from 1, and presses and releases both count: at_step 1 is the first modifier going
  // down.
  CancellingKeyboard(std::shared_ptr<FakeKeyboard> inner, std::atomic<bool>& cancel, std::size_t at_step)
      : inner_(std::move(inner)), cancel_(cancel), at_(at_step) {}
  std::expected<void, std::string> press(Key key) override { return step([&] { return inner_->press(key); }); }
  std::expected<void, std::string> release(Key key) override { return step([&] { return inner_->release(key); }); }

 private:
  template <class F>
  [[nodiscard]] std::expected<void, std::string> step(F f) {
    auto r = f();
    // The flag is set after the inner keyboard has done the step, so the key is really down when
    // the injector next looks at cancel.
    if (++n_ == at_) cancel_ = true;
    return r;
  }
  std::shared_ptr<FakeKeyboard> inner_;
  std::atomic<bool>& cancel_;
  std::size_t at_;
  std::size_t n_ = 0;
};

TEST_F(Paste, AGivenUpDeliverySendsNoFurtherKeysAndLeavesTheTextOnTheClipboard) {
  clip->set_content(std::string("my password"));
  // Given up before the paste keys: none is sent.
  std::atomic<bool> cancel{true};
  auto r = injector.deliver_text("dictated", PasteCombo::Standard, written, &cancel);
  ASSERT_FALSE(r);
  // The flag was set before the call, so the delivery ends at its first check.
  EXPECT_TRUE(keys->steps().empty());
  // Given up once Control is down: Control is let go, V is never typed, the text stays.
  std::atomic<bool> later{false};
  clip->set_content(std::string("my password"));
  // Shares the recording keyboard with the first half. That half sent nothing, so the exact list
  // of steps below belongs to this delivery alone.
  TextInjector slow{clip, std::make_shared<CancellingKeyboard>(keys, later, 1)};
  r = slow.deliver_text("dictated", PasteCombo::Standard, written, &later);
  ASSERT_FALSE(r);
  // NotDelivered means here that the paste key was not typed; the text had already reached the
  // clipboard.
  EXPECT_TRUE(std::holds_alternative<NotDelivered>(r.error()));
  EXPECT_EQ(keys->steps(), (std::vector<KeyStep>{{P::Press, Key::Control}, {P::Release, Key::Control}}));
  EXPECT_EQ(std::get<std::string>(clip->content()), "dictated");
}

TEST_F(Paste, ATargetThatNeverFetchesKeepsTheDictationInsteadOfTheOldContent) {
  // Must exist before the delivery, since the warning is logged while it runs.
  velto_base::logging::CaptureSink logs;
  clip->set_content(std::string("my password"));
  clip->set_fetched(false);
  // A fetch that is not seen is still a success for the caller; the missing restore shows in the
  // clipboard content and the log.
  ASSERT_TRUE(injector.deliver_text("dictated", PasteCombo::Standard, written));
  EXPECT_EQ(std::get<std::string>(clip->content()), "dictated");
  EXPECT_TRUE(logs.contains("the target application did not fetch the pasted text in time; leaving the dictation on the "
                            "clipboard instead of restoring the previous content"));
}

TEST_F(Paste, ImagesComeBackAndAnEmptyClipboardIsNotOverwritten) {
  velto_base::logging::CaptureSink logs;
  // The three bytes are no real picture; the image only has to come back equal to what was saved.
  ClipboardImage img{2, 1, "image/png", {1, 2, 3}};
  clip->set_content(img);
  ASSERT_TRUE(injector.deliver_text("x", PasteCombo::TerminalCtrlShiftV, written));
  EXPECT_EQ(std::get<ClipboardImage>(clip->content()), img);
  EXPECT_EQ(keys->steps(), (std::vector<KeyStep>{{P::Press, Key::Control}, {P::Press, Key::Shift}, {P::Press, Key::V},
                                                 {P::Release, Key::V}, {P::Release, Key::Shift},
                                                 {P::Release, Key::Control}}));
  // With neither text nor image to read, the snapshot is unconfirmed, so "y" stays and the skipped
  // restore is logged last.
  clip->set_content(std::monostate{});
  ASSERT_TRUE(injector.deliver_text("y", PasteCombo::Standard, written));
  EXPECT_EQ(std::get<std::string>(clip->content()), "y");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(logs.events().back().message.rfind("clipboard snapshot could not confirm the pre-injection content", 0), 0u);
}

TEST_F(Paste, FailuresPerStep) {
  clip->set_content(std::string("old"));
  // The failure also hits the attempt to put "old" back, yet the caller must see the error of the
  // first write.
  clip->fail(FakeClipboard::Op::WriteText, "no owner");
  auto w = injector.deliver_text("x", PasteCombo::Standard, written);
  ASSERT_FALSE(w);
  EXPECT_EQ(inject_error_message(w.error()), "failed to write to the clipboard: no owner");
  EXPECT_TRUE(std::holds_alternative<NotDelivered>(w.error()));
  EXPECT_FALSE(written);
  EXPECT_TRUE(keys->steps().empty());
  // Writes work again from here, so what follows tests the keys alone.
  clip->heal();

  // Every step is still tried after the first failure; the text stays for a manual paste.
  keys->fail_step(1, "XTest refused the key");
  auto k = injector.deliver_text("x", PasteCombo::Standard, written);
  ASSERT_FALSE(k);
  EXPECT_EQ(std::get<PasteFailed>(k.error()).message, "synthetic paste failed: XTest refused the key");
  EXPECT_TRUE(written);
  // Control down, V down, V up, Control up: the error did not cut the chord short. The failed
  // write above sent no keys, so all four belong to this delivery.
  EXPECT_EQ(keys->steps().size(), 4u);
  EXPECT_EQ(std::get<std::string>(clip->content()), "x");
  // Tells a key that failed from a desktop where none can be sent, which the last part of this
  // test relies on.
  EXPECT_FALSE(std::get<PasteFailed>(k.error()).keys_unavailable);

  // A desktop that lets no program send keys: the text is left on the clipboard, with why.
  clip->set_content(std::string("old"));
  TextInjector keyless(clip, nullptr, "this desktop lets no program send keys");
  // A flag of its own, because the fixture's one is already true from the delivery before.
  std::atomic<bool> left{false};
  auto n = keyless.deliver_text("spoken", PasteCombo::Standard, left);
  ASSERT_FALSE(n);
  const auto& failed = std::get<PasteFailed>(n.error());
  EXPECT_EQ(failed.message, "synthetic paste failed: this desktop lets no program send keys");
  EXPECT_TRUE(failed.keys_unavailable && failed.text_left_on_clipboard && left);
  EXPECT_EQ(std::get<std::string>(clip->content()), "spoken");
  // The dictation says so: not allowed to type, rather than a key that failed.
  const auto form = pipeline_runner::injection_form_of(n);
  ASSERT_TRUE(std::holds_alternative<pipeline_runner::InjectClipboardFallback>(form));
  EXPECT_EQ(std::get<pipeline_runner::InjectClipboardFallback>(form).cause, trace::ClipboardFallbackCause::AccessibilityOff);
}

// Wraps the fakes and writes every clipboard and key call into one journal, so a test sees the
// order of the steps; the delivery is given up (as its watchdog does) at the entry `cancel_at`.
struct Journal {
  std::vector<std::string> entries;
  std::string cancel_at;
  std::atomic<bool> cancel{false};
  void add(std::string e) {
    // The flag goes up as the matching entry is added, so the injector sees the cancel at its next
    // check and not during the step itself.
    if (e == cancel_at) cancel = true;
    entries.push_back(std::move(e));
  }
};

// Each call is passed on to the fake and its result returned unchanged, so the fake's state can be
// checked beside the journal.
class JournalClipboard final : public velto_platform::input::Clipboard {
 public:
  JournalClipboard(std::shared_ptr<FakeClipboard> inner, Journal& j) : in_(std::move(inner)), j_(j) {}
  std::expected<std::string, std::string> read_text() override { return note("read", in_->read_text()); }
  std::expected<ClipboardImage, std::string> read_image() override { return note("read image", in_->read_image()); }
  std::expected<void, std::string> write_text(std::string_view t) override {
    return note("write " + std::string(t), in_->write_text(t));
  }
  std::expected<void, std::string> write_image(const ClipboardImage& i) override {
    return note("write image", in_->write_image(i));
  }
  std::expected<std::string, std::string> read_primary_text() override {
    return note("read primary", in_->read_primary_text());
  }
  std::expected<void, std::string> write_primary_text(std::string_view t) override {
    return note("primary " + std::string(t), in_->write_primary_text(t));
  }
  velto_platform::input::FocusedPaste watch_focused_paste() override {
    return note("watch", in_->watch_focused_paste());
  }
  bool wait_until_fetched(std::chrono::milliseconds bound) override {
    return note("wait", in_->wait_until_fetched(bound));
  }

 private:
  template <class R>
  R note(std::string e, R r) {
    // The inner call is an argument and has finished before this runs. An entry therefore stands
    // for a completed step, and a cancel at "read" comes after the text was read.
    j_.add(std::move(e));
    return r;
  }
  std::shared_ptr<FakeClipboard> in_;
  Journal& j_;
};

// Records the keys and reports success without passing them to another keyboard. Clicks need no
// method here: they arrive as a press and a release.
class JournalKeyboard final : public velto_platform::input::Keyboard {
 public:
  explicit JournalKeyboard(Journal& j) : j_(j) {}
  std::expected<void, std::string> press(Key k) override { return note("+", k); }
  std::expected<void, std::string> release(Key k) override { return note("-", k); }

 private:
  std::expected<void, std::string> note(const char* dir, Key k) {
    // Indexed by the numeric value of Key, so the names must follow the order of that enum; a key
    // added or moved there needs the same change here.
    static constexpr const char* kNames[] = {"Control", "Shift", "V", "Enter", "Insert"};
    j_.add(dir + std::string(kNames[static_cast<int>(k)]));
    return {};
  }
  Journal& j_;
};

using velto_platform::input::FocusedPaste;
using velto_platform::input::PasteKeys;
using Entries = std::vector<std::string>;

// Each row gives the focused program and the user's setting, and expects the full journal and the
// primary selection left at the end. The first two rows follow the setting; in the other three the
// terminal's own keys win over Standard.
TEST_F(Paste, TheFocusedProgramIsWatchedJustBeforeItsOwnPasteKeys) {
  struct Case {
    const char* name;
    FocusedPaste focused;
    PasteCombo combo;
    std::optional<std::string> primary_before;
    Entries journal;
    std::optional<std::string> primary_after;
  };
  // Every row shares this frame: the old text is saved, the dictation written and the focus read
  // before any key, then comes the wait and the restore. The row supplies what lies between.
  const Entries head{"read", "write dictated", "watch"};
  const Entries tail{"wait", "write old"};
  auto with = [&](Entries middle) {
    Entries e = head;
    e.insert(e.end(), middle.begin(), middle.end());
    e.insert(e.end(), tail.begin(), tail.end());
    return e;
  };
  const Case cases[] = {
      {"an ordinary window", {}, PasteCombo::Standard, std::nullopt, with({"+Control", "+V", "-V", "-Control"}),
       std::nullopt},
      {"the user's terminal keys", {}, PasteCombo::TerminalCtrlShiftV, std::nullopt,
       with({"+Control", "+Shift", "+V", "-V", "-Shift", "-Control"}), std::nullopt},
      {"a terminal that pastes the clipboard", {PasteKeys::ControlShiftV, false}, PasteCombo::Standard, "selected",
       with({"+Control", "+Shift", "+V", "-V", "-Shift", "-Control"}), "selected"},
      {"a terminal that pastes the selection", {PasteKeys::ShiftInsert, true}, PasteCombo::Standard, "selected",
       [&] {
         auto e = with({"read primary", "primary dictated", "+Shift", "+Insert", "-Insert", "-Shift"});
         // The selection is put back last, after the clipboard, so this entry follows the shared
         // tail.
         e.push_back("primary selected");
         return e;
       }(),
       "selected"},
      // Nothing to put back: the selection keeps the dictation rather than losing it.
      {"a terminal whose selection was empty", {PasteKeys::ShiftInsert, true}, PasteCombo::Standard, std::nullopt,
       with({"read primary", "primary dictated", "+Shift", "+Insert", "-Insert", "-Shift"}), "dictated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new journal and a new fake for each row keep entries and content from carrying over into
    // the next one.
    Journal j;
    auto fake = std::make_shared<FakeClipboard>();
    fake->set_content(std::string("old"));
    fake->set_primary(c.primary_before);
    fake->set_focused(c.focused);
    TextInjector t{std::make_shared<JournalClipboard>(fake, j), std::make_shared<JournalKeyboard>(j)};
    ASSERT_TRUE(t.deliver_text("dictated", c.combo, written));
    EXPECT_EQ(j.entries, c.journal);
    EXPECT_EQ(fake->primary(), c.primary_after);
    EXPECT_EQ(std::get<std::string>(fake->content()), "old");
  }
}

// Covers the two waits in which a caller may give up: reading the snapshot and waiting for the
// fetch. In the first the user's text must survive, in the second the dictation must.
TEST_F(Paste, AGivenUpDeliveryLeavesTheClipboardAsTheCallerReportedIt) {
  struct Case {
    const char* cancel_at;
    Entries journal;
    const char* clipboard_after;
  };
  const Case cases[] = {
      // Given up while the snapshot was read: the clipboard is never written.
      {"read", {"read"}, "old"},
      // Given up while the target fetched: the dictation stays, as the caller said.
      {"wait", {"read", "write dictated", "watch", "+Control", "+V", "-V", "-Control", "wait"}, "dictated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancel_at);
    Journal j;
    j.cancel_at = c.cancel_at;
    auto fake = std::make_shared<FakeClipboard>();
    fake->set_content(std::string("old"));
    TextInjector t{std::make_shared<JournalClipboard>(fake, j), std::make_shared<JournalKeyboard>(j)};
    EXPECT_FALSE(t.deliver_text("dictated", PasteCombo::Standard, written, &j.cancel));
    // In the "wait" row the journal ends there: no "write old" follows although the fake reported
    // the fetch, since the cancel is checked before the restore.
    EXPECT_EQ(j.entries, c.journal);
    EXPECT_EQ(std::get<std::string>(fake->content()), c.clipboard_after);
  }
}

// A keyboard that waits for the test before its first press.
class GateKeyboard final : public velto_platform::input::Keyboard {
 public:
  // Fulfilled at the first press, which tells the test that the delivery is under way and holds
  // the lock.
  std::promise<void> entered;
  std::shared_future<void> gate;
  std::expected<void, std::string> press(Key) override {
    // A promise can be fulfilled once and throws on a second try, and the chord presses two keys,
    // Control and then V. The guard lets V through.
    if (!done_) {
      done_ = true;
      entered.set_value();
      gate.wait();
    }
    return {};
  }
  std::expected<void, std::string> release(Key) override { return {}; }

 private:
  bool done_ = false;
};

TEST_F(Paste, ASecondImmediateDeliveryIsRefusedWithoutTouchingTheClipboard) {
  auto gk = std::make_shared<GateKeyboard>();
  std::promise<void> open;
  // The gate must be in place before the delivery starts, because press waits on it from the other
  // thread.
  gk->gate = open.get_future().share();
  TextInjector slow(clip, gk);
  auto entered = gk->entered.get_future();
  // Runs on its own thread, since the delivery blocks inside its first key press until the gate
  // opens.
  auto first = std::async(std::launch::async, [&] { return slow.deliver_text_now("first", PasteCombo::Standard); });
  // After this the first delivery has written its text and stands still, so the number of writes
  // taken next changes only if the second one touches the clipboard.
  entered.wait();
  const auto writes = clip->writes().size();
  // Goes through a different injector, which shows that the lock belongs to the process and not to
  // one object.
  auto second = injector.deliver_text_now("second", PasteCombo::Standard);
  ASSERT_FALSE(second);
  EXPECT_EQ(inject_error_message(second.error()), "another text delivery is already in progress");
  EXPECT_EQ(clip->writes().size(), writes);
  // Opens the gate so that the first delivery can finish; its success shows that the refused one
  // did not disturb it.
  open.set_value();
  EXPECT_TRUE(first.get());
}

}  // namespace
}  // namespace velto_core::inject
