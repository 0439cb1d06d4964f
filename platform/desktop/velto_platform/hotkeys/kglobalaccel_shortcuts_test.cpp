// Qt's key codes, which kglobalaccel keeps keys in, for the keys a chord may hold, and back.
#include <gtest/gtest.h>

#include <optional>

#include "velto_platform/hotkeys/kglobalaccel_shortcuts.hpp"

namespace velto_platform::hotkeys {
namespace {

// The expected codes are written as modifier bits and key code apart, so a wrong bit is easy to
// tell from a wrong key. The keypad cases carry 0x20000000, which no modifier of the chord
// accounts for.
TEST(KdeShortcuts, ChordsAsQtKeys) {
  struct Case {
    Chord chord;
    std::optional<int> qt;
  };
  const Case cases[] = {
      {Chord{modifier::Control | modifier::Shift, KeyCode::Space}, 0x04000000 | 0x02000000 | 0x20},
      {{modifier::Alt | modifier::Shift, KeyCode::KeyM}, 0x08000000 | 0x02000000 | 0x4d},
      {{modifier::Super, KeyCode::F9}, 0x10000000 | 0x01000038},
      {{0, KeyCode::Escape}, 0x01000000},
      {{modifier::Control, KeyCode::Enter}, 0x04000000 | 0x01000004},
      {{0, KeyCode::NumpadEnter}, 0x20000000 | 0x01000005},
      {{0, KeyCode::Numpad7}, 0x20000000 | 0x37},
      {{modifier::Control, KeyCode::Digit0}, 0x04000000 | 0x30},
      {{0, KeyCode::ControlRight}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qt_key_of(c.chord), c.qt) << chord_text(c.chord);
    // ControlRight alone has no code, so there is nothing to read back; the other cases must
    // return as the same chord, which catches a row that works one way.
    if (c.qt) {
      EXPECT_EQ(chord_of_qt_key(*c.qt), c.chord) << chord_text(c.chord);
    }
  }
}

}  // namespace
}  // namespace velto_platform::hotkeys
