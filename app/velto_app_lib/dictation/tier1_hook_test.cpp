#include "velto_app_lib/dictation/tier1_hook.hpp"

#include <gtest/gtest.h>

#include "velto_platform/hotkeys/fake_hotkeys.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace hk = velto_platform::hotkeys;
namespace core = velto_core::dictation;
using namespace std::chrono_literals;

struct HookStep {
  std::optional<KeyCode> key;  // absent: a key the hook does not watch
  bool down;
  hk::KeyOrigin origin = hk::KeyOrigin::Device;
};
HookStep dn(std::optional<KeyCode> k) { return {k, true}; }
HookStep up(std::optional<KeyCode> k) { return {k, false}; }

std::string edge_text(const core::HotkeyEdge& e) {
  return std::string(core::role_name(e.role)) + " " + std::string(core::edge_name(e.kind));
}

TEST(Tier1Hook, ChordEdgesFromKeySequences) {
  const std::uint32_t cs = hk::modifier::Control | hk::modifier::Shift;
  const KeyChord ctrl_shift_space = make_key_chord(cs, KeyCode::Space);
  const KeyChord f9 = make_key_chord(0, KeyCode::F9);
  const KeyChord ctrl_escape = make_key_chord(hk::modifier::Control, KeyCode::Escape);
  struct Case {
    const char* name;
    KeyChord chord;
    std::vector<HookStep> steps;
    std::vector<std::string> edges;
  };
  const Case cases[] = {
      {"any order completes once; breaking it releases; again presses", ctrl_shift_space,
       {dn(KeyCode::Space), dn(KeyCode::ShiftLeft), dn(KeyCode::ControlLeft), up(KeyCode::ShiftLeft),
        up(KeyCode::ControlLeft), dn(KeyCode::ShiftLeft), dn(KeyCode::ControlLeft)},
       {"Dictate Pressed", "Dictate Released", "Dictate Pressed"}},
      {"right ctrl fills the control pair", ctrl_shift_space,
       {dn(KeyCode::ControlRight), dn(KeyCode::ShiftRight), dn(KeyCode::Space), up(KeyCode::Space)},
       {"Dictate Pressed", "Dictate Released"}},
      {"an unwatched key held as well does not matter", ctrl_shift_space,
       {dn(std::nullopt), dn(KeyCode::ControlLeft), dn(KeyCode::ShiftLeft), dn(KeyCode::Space)},
       {"Dictate Pressed"}},
      {"auto-repeat of the held chord adds nothing", ctrl_shift_space,
       {dn(KeyCode::ControlLeft), dn(KeyCode::ShiftLeft), dn(KeyCode::Space), dn(KeyCode::Space), dn(KeyCode::Space),
        dn(KeyCode::ControlLeft)},
       {"Dictate Pressed"}},
      {"every Escape press cancels, its release does nothing", ctrl_shift_space,
       {dn(KeyCode::Escape), dn(KeyCode::Escape), up(KeyCode::Escape)}, {"Cancel Pressed", "Cancel Pressed"}},
      {"keys typed by software never count", ctrl_shift_space,
       {{KeyCode::ControlLeft, true, hk::KeyOrigin::Injected}, {KeyCode::ShiftLeft, true, hk::KeyOrigin::Injected},
        {KeyCode::Space, true, hk::KeyOrigin::Injected}, {KeyCode::Escape, true, hk::KeyOrigin::Injected}},
       {}},
      {"a chord without modifiers", f9, {dn(KeyCode::F9), up(KeyCode::F9)}, {"Dictate Pressed", "Dictate Released"}},
      {"a chord on Escape can never complete", ctrl_escape, {dn(KeyCode::ControlLeft), dn(KeyCode::Escape)},
       {"Cancel Pressed"}},
      {"one modifier of a pair is not the other pair", ctrl_shift_space,
       {dn(KeyCode::ControlLeft), dn(KeyCode::ControlRight), dn(KeyCode::Space)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = velto_base::thread::make_channel<core::HotkeyEdge>();
    velto_base::clock::ManualClock clock;
    Tier1ChordWatch watch(c.chord, tx, clock);
    for (const auto& s : c.steps) {
      const auto verdict = watch.on_key(hk::RawKeyEvent{
          s.key, s.down ? hk::KeyEdgeKind::Pressed : hk::KeyEdgeKind::Released, s.origin, false, clock.monotonic()});
      EXPECT_EQ(verdict, hk::KeyVerdict::PassOn);  // it only watches
    }
    std::vector<std::string> got;
    while (auto e = rx.try_recv()) got.push_back(edge_text(*e));
    EXPECT_EQ(got, c.edges);
  }
}

TEST(Tier1Hook, BindingWatchesItsChordOnItsOwnHook) {
  auto hooks = std::make_shared<hk::FakeKeyHooks>();
  auto [tx, rx] = velto_base::thread::make_channel<core::HotkeyEdge>();
  Tier1DictateBinding binding(hooks, default_dictate_chord());
  ASSERT_TRUE(binding.start(tx));
  auto hook = hooks->last_hook();
  ASSERT_TRUE(hook);
  EXPECT_FALSE(hook->options().withhold_numpad_enter);
  const auto& watched = hook->options().watched;
  EXPECT_EQ(watched.size(), 6u);  // both control keys, both shift keys, Space, Escape
  ASSERT_TRUE(hook->down(KeyCode::ControlLeft));
  ASSERT_TRUE(hook->down(KeyCode::ShiftLeft));
  ASSERT_TRUE(hook->down(KeyCode::Space));
  ASSERT_TRUE(hook->up(KeyCode::Space));
  core::HotkeyEdge edge;
  ASSERT_EQ(velto_base::thread::recv_within(rx, 10s, edge), velto_base::thread::RecvStatus::Value);
  EXPECT_EQ(edge_text(edge), "Dictate Pressed");
  ASSERT_EQ(velto_base::thread::recv_within(rx, 10s, edge), velto_base::thread::RecvStatus::Value);
  EXPECT_EQ(edge_text(edge), "Dictate Released");
  hook.reset();
  binding.stop();
  EXPECT_EQ(hooks->live_hooks(), 0);

  // A new binding starts from a clean chord state: nothing pressed is carried over.
  Tier1DictateBinding again(hooks, default_dictate_chord());
  ASSERT_TRUE(again.start(tx));
  ASSERT_TRUE(hooks->last_hook()->down(KeyCode::Space));
  ASSERT_TRUE(hooks->last_hook()->settle());
  EXPECT_FALSE(rx.try_recv());
}

TEST(Tier1Hook, StartFailuresKeepTheirKind) {
  auto hooks = std::make_shared<hk::FakeKeyHooks>();
  auto [tx, rx] = velto_base::thread::make_channel<core::HotkeyEdge>();
  Tier1DictateBinding arrows(hooks, make_key_chord(hk::modifier::Control, KeyCode::ArrowUp));
  auto refused = arrows.start(tx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HotkeyError::Kind::Registration);
  EXPECT_EQ(refused.error().text.rfind("tier-1 hold mode does not support key ArrowUp (", 0), 0u);
  EXPECT_EQ(hooks->installs(), 0u);

  hooks->fail_installs("no X server");
  Tier1DictateBinding failing(hooks, default_dictate_chord());
  auto failed = failing.start(tx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HotkeyError::Kind::ListenerInstall);
  EXPECT_EQ(failed.error().message(), "hotkey listener install failed: the key hook could not be installed: no X server");

  hooks->heal();
  hooks->hold_installs();
  Tier1DictateBinding::Options options;
  options.start_wait = 20ms;
  Tier1DictateBinding slow(hooks, default_dictate_chord(), options);
  auto timed_out = slow.start(tx);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().text, "tier-1 hook install timed out");
  hooks->release_installs();
  ASSERT_TRUE(hooks->wait_installs(1));
  // The late hook is removed without ever running, so no phantom edges can come from it.
  EXPECT_TRUE(hooks->wait_all_removed());
  EXPECT_FALSE(rx.try_recv());
}

}  // namespace
}  // namespace velto_app_lib::dictation
