/*
 * Checks chord parsing, ids, display texts and error sentences against fixed expectations. Some
 * tests call the platform's key functions directly, since the dictation side's parsing and texts
 * are built on them.
 */
#include "velto_app_lib/dictation/chord_keys.hpp"

#include <gtest/gtest.h>

namespace velto_app_lib::dictation {
namespace {

namespace hk = velto_platform::hotkeys;

// A case with a chord must parse to exactly that chord; one without must fail with an error that
// begins with error_start, which stays null for the successes.
TEST(ChordKeys, ShortcutTextsParseOrAreRefusedWithTheirSentence) {
  struct Case {
    const char* text;
    std::optional<KeyChord> chord;
    const char* error_start;
  };
  const std::uint32_t cs = hk::modifier::Control | hk::modifier::Shift;
  // The accepted texts cover loose case and spacing, "ctrl" for "control", bare digits and
  // letters, and a key without modifiers. The refused ones cover Escape, keys outside the bounded
  // set, an unknown name, no key, two keys, a modifier after the key, an empty part and empty
  // text.
  const Case cases[] = {
      {"control+shift+Space", make_key_chord(cs, KeyCode::Space), nullptr},
      {"Shift + Control + space", make_key_chord(cs, KeyCode::Space), nullptr},
      {"alt+F9", make_key_chord(hk::modifier::Alt, KeyCode::F9), nullptr},
      {"F9", make_key_chord(0, KeyCode::F9), nullptr},
      {"ctrl+a", make_key_chord(hk::modifier::Control, KeyCode::KeyA), nullptr},
      {"super+7", make_key_chord(hk::modifier::Super, KeyCode::Digit7), nullptr},
      {"control+Tab", make_key_chord(hk::modifier::Control, KeyCode::Tab), nullptr},
      {"control+Escape", std::nullopt,
       "Escape is reserved for the Cancel gesture and cannot be used as the dictate key"},
      {"control+ArrowUp", std::nullopt,
       "ArrowUp is not a supported dictate key (letters, digits, F1-F12, space/enter/tab only -- the same bounded "
       "set Windows hold mode's tier-1 hook supports, decision #12)"},
      {"control+F13", std::nullopt, "F13 is not a supported dictate key"},
      {"control+shift+Bogus", std::nullopt, "could not parse shortcut \"control+shift+Bogus\": "},
      {"control+shift", std::nullopt, "could not parse shortcut \"control+shift\": "},
      {"KeyA+KeyB", std::nullopt, "could not parse shortcut \"KeyA+KeyB\": "},
      {"Space+control", std::nullopt, "could not parse shortcut \"Space+control\": "},
      {"control++Space", std::nullopt, "could not parse shortcut \"control++Space\": "},
      {"", std::nullopt, "could not parse shortcut \"\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_shortcut_chord(c.text);
    if (c.chord) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, *c.chord);
    } else {
      ASSERT_FALSE(parsed);
      // rfind from position 0 is a prefix test, so the parser's own words after the colon are not
      // pinned down.
      EXPECT_EQ(parsed.error().rfind(c.error_start, 0), 0u) << parsed.error();
    }
  }
}

TEST(ChordKeys, ChordIdTextAndConflictSentence) {
  const KeyChord chord = default_dictate_chord();
  EXPECT_EQ(chord.id, ((hk::modifier::Control | hk::modifier::Shift) << 16) | static_cast<std::uint32_t>(KeyCode::Space));
  EXPECT_EQ(chord_text(chord), "shift+control+Space");
  EXPECT_EQ(chord_conflict_text(chord, "dictation", "Dictation › Settings"),
            "Ctrl+Shift+Space is the dictation shortcut. Change it in Dictation › Settings.");
  // The text has its own fixed modifier order, whatever order the bits are combined in.
  EXPECT_EQ(chord_text(make_key_chord(hk::modifier::Super | hk::modifier::Alt, KeyCode::KeyM)), "alt+super+KeyM");
  // The same key under different modifiers must not compare equal.
  EXPECT_NE(make_key_chord(hk::modifier::Control, KeyCode::KeyM), make_key_chord(hk::modifier::Alt, KeyCode::KeyM));
}

// Shortcuts are shown as the user types them, and what is shown reads back as the same chord.
TEST(ChordKeys, ShortcutsShowAsTheUserWritesThem) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {{"control+shift+Space", "Ctrl+Shift+Space"}, {"alt+shift+KeyM", "Alt+Shift+M"},
               {"shift+control+Digit1", "Ctrl+Shift+1"}, {"super+alt+F5", "Alt+Super+F5"},
               {"control+Enter", "Ctrl+Enter"}, {"not a chord", "not a chord"}};
  // "not a chord" does not parse, so it is shown unchanged and skips the read-back check. For the
  // others the shown form must parse too: "Alt+Shift+M" has to give the same chord as
  // "alt+shift+KeyM".
  for (const auto& c : cases) {
    EXPECT_EQ(hk::shortcut_display_text(c.stored), c.shown) << c.stored;
    if (auto stored = hk::parse_chord(c.stored)) {
      EXPECT_EQ(hk::parse_chord(c.shown), stored) << c.shown;
    }
  }
}

TEST(ChordKeys, EveryKeyNameRoundTrips) {
  // Walks the enum by number, which needs KeyCode to run without gaps from 0 to MetaRight; a key
  // added after MetaRight would not be covered.
  for (int i = 0; i <= static_cast<int>(KeyCode::MetaRight); ++i) {
    const auto code = static_cast<KeyCode>(i);
    EXPECT_EQ(hk::key_code_by_name(hk::key_code_name(code)), code) << i;
    // Each name must also parse as a chord by itself, including the keys that parse_shortcut_chord
    // refuses.
    auto parsed = hk::parse_chord(std::string(hk::key_code_name(code)));
    ASSERT_TRUE(parsed) << hk::key_code_name(code);
    EXPECT_EQ(parsed->key, code);
  }
}

// The two kinds differ in their prefix alone; the given text follows it unchanged.
TEST(ChordKeys, HotkeyErrorsReadAsTheirKind) {
  EXPECT_EQ(HotkeyError::registration("x is taken").message(), "hotkey registration failed: x is taken");
  EXPECT_EQ(HotkeyError::listener_install("no hook").message(), "hotkey listener install failed: no hook");
}

}  // namespace
}  // namespace velto_app_lib::dictation
