// Dictation on a Wayland desktop, end to end, the way a user does it: the program itself
// (velto_app, its own start-up) in sway or KWin run headless, a private PulseAudio daemon as its
// microphone (the one fake: espeak-ng speech played into it), the tiny speech models from a hub
// on loopback. The dictate key starts and stops each dictation: on sway a chord of a virtual
// keyboard that sway's bindsym turns into the command-line action, on KWin a chord of the
// RemoteDesktop portal's keyboard that KWin itself sees and hands to kglobalaccel, which tells
// the shortcut the program registered there. The text arrives in a Wayland terminal and in a GTK
// application on Wayland, the clipboard holds what the user had copied before, the overlay shows
// on top, and keys typed afterwards still go to the target. On KWin one more dictation into each
// target is held: the chord kept down while speaking, the text once it comes up.
// VELTO_JOURNEY_DICTATIONS sets the tapped dictations into each target (2 by default).
#include <gtest/gtest.h>

#include <cairo.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "velto_asr/testing/model_hub_fixture.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_app_lib/dictation/testing/wayland_program.hpp"
#include "velto_platform/input/portal_keyboard.hpp"
#include "velto_platform/input/wayland_input.hpp"
#include "velto_platform/testing/private_pulse.hpp"
#include "velto_platform/testing/private_wayland.hpp"
#include "velto_platform/testing/pulse_player.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace fs = std::filesystem;
namespace wl = velto_platform::testing;
using namespace std::chrono_literals;
using velto_platform::input::CodeKeyboard;
using wl::Compositor;
using wl::eventually;
using wayland::Program;
using wayland::read_all;

int dictations_per_target() {
  const char* n = std::getenv("VELTO_JOURNEY_DICTATIONS");
  return n && *n ? std::max(1, std::atoi(n)) : 2;
}

constexpr const char* kCopiedBefore = "copied before the dictation";

// How many pixels of the bottom middle of the screen differ between two screenshots: the
// overlay's pill sits there, on top of whatever window is below.
int bottom_middle_changes(const fs::path& before, const fs::path& during) {
  cairo_surface_t* a = cairo_image_surface_create_from_png(before.c_str());
  cairo_surface_t* b = cairo_image_surface_create_from_png(during.c_str());
  int changed = -1;
  if (cairo_surface_status(a) == CAIRO_STATUS_SUCCESS && cairo_surface_status(b) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(a) == cairo_image_surface_get_width(b) &&
      cairo_image_surface_get_height(a) == cairo_image_surface_get_height(b)) {
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    const int stride = cairo_image_surface_get_stride(a);
    const auto* pa = cairo_image_surface_get_data(a);
    const auto* pb = cairo_image_surface_get_data(b);
    changed = 0;
    for (int y = std::max(0, h - 80); y < h; ++y) {
      for (int x = std::max(0, w / 2 - 100); x < std::min(w, w / 2 + 100); ++x) {
        const auto at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
        if (std::memcmp(pa + at, pb + at, 4) != 0) ++changed;
      }
    }
  }
  cairo_surface_destroy(a);
  cairo_surface_destroy(b);
  return changed;
}

class WaylandJourney : public ::testing::TestWithParam<Compositor> {};

TEST_P(WaylandJourney, TheDictateKeyTypesIntoATerminalAndAGtkApplication) {
  const Compositor kind = GetParam();
  // sway turns the chord into the command-line action.
  wl::WaylandSessionOptions options;
  options.sway_config = std::string("bindsym Ctrl+Shift+space exec env ASAN_OPTIONS=detect_leaks=0 ") + VELTO_APP_PATH +
                        " --dictate toggle";
  wl::PrivateWayland session(kind, options);
  if (!session.up()) {
    GTEST_SKIP() << session.why_not();
  }
  velto_platform::testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.started());
  velto_platform::testing::SpeechPlayer room(pulse.server(), "velto_null", {}, false);
  velto_asr::testing::FakeHub hub;
  velto_asr::testing::serve_shipped_models(hub);
  session.enter();

  // The user had copied something before (a real clipboard program holds it).
  auto copier = session.start({"wl-copy", "--foreground", kCopiedBefore});
  ASSERT_TRUE(eventually([&] { return session.run({"wl-paste", "--no-newline"}) == kCopiedBefore; }, 10s));

  Program app(session, VELTO_APP_PATH, hub.endpoint(), pulse.server());
  ASSERT_TRUE(app.wait_for("dictation driver running", 1, 120s)) << app.output();
  ASSERT_TRUE(app.wait_for("dictation model switched", 1, 120s)) << app.output();

  // A person's keyboard: the compositor's virtual keyboard on sway, the portal's on KWin (KWin
  // takes its keys as a device of its own, so its shortcuts see them as they see a keyboard's).
  std::shared_ptr<CodeKeyboard> keys;
  if (kind == Compositor::Sway) {
    auto k = velto_platform::input::open_wayland_keyboard();
    ASSERT_TRUE(k) << k.error();
    keys = *k;
  } else {
    auto offer = velto_platform::input::probe_remote_desktop_portal();
    ASSERT_TRUE(offer);
    keys = velto_platform::input::open_portal_keyboard(*offer, {session.root() / "person-token", 2000ms});
    ASSERT_FALSE(velto_platform::input::portal_keyboard_ready(*keys, 20s));
  }
  // The dictate chord, Ctrl+Shift+Space, going down or coming up.
  auto chord = [&](bool down) {
    const auto order = down ? std::array{KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE}
                            : std::array{KEY_SPACE, KEY_LEFTSHIFT, KEY_LEFTCTRL};
    return std::ranges::all_of(order, [&](int c) { return keys->key_code(static_cast<std::uint32_t>(c), down).has_value(); });
  };
  auto press_dictate = [&] { return chord(true) && chord(false); };
  // Held dictations: kglobalaccel reports the release, and a press held this long stops on it.
  const bool holds = kind == Compositor::Kwin;
  constexpr auto kHeldAtLeast = 800ms;
  const auto speech = velto_asr::testing::read_speech_clip("hello.f32");

  wl::TerminalTarget terminal(session);
  ASSERT_TRUE(terminal.ready()) << session.log();
  auto gtk_holder = std::make_unique<std::optional<wl::GtkTarget>>();
  int delivered = 0, restored = 0, held_delivered = 0;
  const int each = dictations_per_target();
  for (int target = 0; target < 2; ++target) {
    if (target == 1) {
      gtk_holder->emplace(session);
      ASSERT_TRUE((*gtk_holder)->ready()) << session.log();
    }
    auto received = [&] { return target == 0 ? terminal.received() : (**gtk_holder).received(); };
    std::string expected = received();
    for (int i = 0; i < each + (holds ? 1 : 0); ++i) {
      const bool held = i == each;
      SCOPED_TRACE(fmt::format("target {}, dictation {}{}", target, i, held ? " (held)" : ""));
      const auto started = app.count("action=StartCapture"), completed = app.count("dictation_complete");
      const auto prior = app.newest();
      const std::string prior_id = prior ? prior->trace.trace_id : std::string();
      const fs::path before = session.root() / fmt::format("before-{}-{}.png", target, i);
      const bool shot = target == 0 && i == 0 && session.screenshot(before);
      const auto pressed_at = std::chrono::steady_clock::now();
      ASSERT_TRUE(held ? chord(true) : press_dictate());
      ASSERT_TRUE(app.wait_for("action=StartCapture", started + 1, 30s)) << app.output();
      {
        velto_platform::testing::SpeechPlayer voice(pulse.server(), "velto_null", speech, false);
        ASSERT_TRUE(eventually([&] { return voice.played() || voice.failed(); }, 30s));
      }
      if (shot) {
        const fs::path during = session.root() / "during.png";
        ASSERT_TRUE(session.screenshot(during));
        EXPECT_GT(bottom_middle_changes(before, during), 1000) << "the overlay did not show";
      }
      if (held) {
        std::this_thread::sleep_until(pressed_at + kHeldAtLeast);
        // Still recording while the chord is down: only its release stops.
        EXPECT_EQ(app.count("dictation_complete"), completed);
        ASSERT_TRUE(chord(false));
      } else {
        ASSERT_TRUE(press_dictate());
      }
      ASSERT_TRUE(app.wait_for("dictation_complete", completed + 1, 60s)) << app.output();
      // The history keeps the dictation's row after its trace is logged.
      std::optional<velto_core::history::HistoryEntry> entry;
      ASSERT_TRUE(eventually([&] { return (entry = app.newest()) && entry->trace.trace_id != prior_id; }, 10s)) << app.output();
      ASSERT_TRUE(entry->cleaned_text) << app.output();
      expected += *entry->cleaned_text;
      const bool arrived = eventually([&] { return received() == expected; }, 10s);
      (held ? held_delivered : delivered) += arrived ? 1 : 0;
      EXPECT_EQ(received(), expected);
      if (eventually([&] { return session.run({"wl-paste", "--no-newline"}) == kCopiedBefore; }, 5s)) ++restored;
    }
    // The overlay never took the focus: what the user types next goes to the target.
    for (auto c : {KEY_SPACE, KEY_O, KEY_K}) {
      ASSERT_TRUE(keys->key_code(c, true));
      ASSERT_TRUE(keys->key_code(c, false));
    }
    expected += " ok";
    EXPECT_TRUE(eventually([&] { return received() == expected; }, 10s)) << received();
  }
  const int held_total = holds ? 2 : 0;
  const std::string held_arrived = holds ? fmt::format(", {} of {} held ones", held_delivered, held_total) : "";
  std::printf("%s: %d of %d dictations arrived%s, the earlier clipboard came back after %d\n",
              std::string(wl::compositor_name(kind)).c_str(), delivered, 2 * each, held_arrived.c_str(), restored);
  EXPECT_EQ(delivered, 2 * each);
  EXPECT_EQ(held_delivered, held_total);
  // Each dictation took the cancel key again, the first as the later ones.
  EXPECT_EQ(app.count("failed to register cancel"), 0u) << app.output();
  EXPECT_EQ(restored, 2 * each + held_total);
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandJourney, ::testing::Values(Compositor::Sway, Compositor::Kwin),
                         [](const auto& p) { return std::string(wl::compositor_name(p.param)); });

}  // namespace
}  // namespace velto_app_lib::dictation
