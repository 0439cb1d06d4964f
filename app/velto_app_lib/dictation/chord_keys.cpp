/*
 * Builds the dictation side's chords and checks which ones a setting may use. A setting's text
 * goes through the platform parser, then the key filter, and comes out of make_key_chord with its
 * id, or as an error sentence.
 */
#include "velto_app_lib/dictation/chord_keys.hpp"

#include <fmt/format.h>

namespace velto_app_lib::dictation {

namespace hk = velto_platform::hotkeys;

// The id packs both parts into one number: modifier bits 2 with key code 5 give 2 * 65536 + 5 =
// 131077. Equality compares the id too, so a KeyChord filled in by hand without it differs from
// the same chord made here.
KeyChord make_key_chord(std::uint32_t modifiers, KeyCode code) {
  return KeyChord{modifiers, code, (modifiers << 16) | static_cast<std::uint32_t>(code)};
}

KeyChord default_dictate_chord() {
  return make_key_chord(hk::modifier::Control | hk::modifier::Shift, KeyCode::Space);
}

hk::Chord platform_chord(const KeyChord& chord) { return hk::Chord{chord.modifiers, chord.code}; }

std::string chord_text(const KeyChord& chord) { return hk::chord_text(platform_chord(chord)); }

// The range checks include both ends and rely on KeyCode listing letters, digits and F1 to F12 in
// unbroken runs.
bool is_allowed_chord_key(KeyCode code) {
  const auto in = [code](KeyCode first, KeyCode last) { return code >= first && code <= last; };
  return in(KeyCode::KeyA, KeyCode::KeyZ) || in(KeyCode::Digit0, KeyCode::Digit9) || in(KeyCode::F1, KeyCode::F12) ||
         code == KeyCode::Enter || code == KeyCode::Space || code == KeyCode::Tab;
}

std::expected<KeyChord, std::string> parse_shortcut_chord(std::string_view text) {
  auto parsed = hk::parse_chord(text);
  if (!parsed) return std::unexpected(fmt::format("could not parse shortcut \"{}\": {}", text, parsed.error()));
  // Only the key is checked; the modifiers pass as parsed, so "F9" alone is accepted.
  if (is_allowed_chord_key(parsed->key)) return make_key_chord(parsed->modifiers, parsed->key);
  if (parsed->key == KeyCode::Escape) {
    return std::unexpected("Escape is reserved for the Cancel gesture and cannot be used as the dictate key");
  }
  return std::unexpected(fmt::format(
      "{} is not a supported dictate key (letters, digits, F1-F12, space/enter/tab only -- the same bounded set "
      "Windows hold mode's tier-1 hook supports, decision #12)",
      hk::key_code_name(parsed->key)));
}

std::string chord_conflict_text(const KeyChord& chord, std::string_view binding_word, std::string_view place) {
  return fmt::format("{} is the {} shortcut. Change it in {}.", chord_text(chord), binding_word, place);
}

std::string HotkeyError::message() const {
  return (kind == Kind::Registration ? "hotkey registration failed: " : "hotkey listener install failed: ") + text;
}

}  // namespace velto_app_lib::dictation
