#pragma once
// Shortcut chords of the dictation side: parsing a shortcut setting into a chord, the keys a
// dictation chord may use, the chord's text in messages, and the binding error.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "velto_platform/hotkeys/key_codes.hpp"

namespace velto_app_lib::dictation {

using velto_platform::hotkeys::KeyCode;

struct KeyChord {
  std::uint32_t modifiers = 0;  // velto_platform::hotkeys::modifier bits
  KeyCode code = KeyCode::Space;
  std::uint32_t id = 0;         // modifiers << 16 | code
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

KeyChord make_key_chord(std::uint32_t modifiers, KeyCode code);
// control+shift+Space, used when the configured dictate shortcut does not parse.
KeyChord default_dictate_chord();
velto_platform::hotkeys::Chord platform_chord(const KeyChord& chord);
// The chord as messages show it: "shift+control+Space".
std::string chord_text(const KeyChord& chord);

// Letters, digits, F1-F12, Enter, Space and Tab.
bool is_allowed_chord_key(KeyCode code);

// Parses a shortcut setting; the error is the whole sentence shown to the user.
[[nodiscard]] std::expected<KeyChord, std::string> parse_shortcut_chord(std::string_view text);

// "<chord> is the <word> shortcut. Change it in <place>."
std::string chord_conflict_text(const KeyChord& chord, std::string_view binding_word, std::string_view place);

// Why a key binding could not start.
struct HotkeyError {
  enum class Kind : std::uint8_t { Registration, ListenerInstall };
  Kind kind = Kind::Registration;
  std::string text;
  // "hotkey registration failed: ..." or "hotkey listener install failed: ...".
  std::string message() const;
  static HotkeyError registration(std::string text) { return {Kind::Registration, std::move(text)}; }
  static HotkeyError listener_install(std::string text) { return {Kind::ListenerInstall, std::move(text)}; }
};

}  // namespace velto_app_lib::dictation
