/*
 * Turns shortcut text into a chord of modifier bits plus one key, and turns chords and keys back
 * into text for settings, for the user and for X keysym names. Parsing splits the text at "+",
 * trims each part and tries it first as a modifier word, then as a key. The name lookups share one
 * table generated from the same macro list as the key enum, so a key's numeric value is its index
 * there. Nothing here keeps mutable state, and parse failures come back as sentences.
 */
#include "velto_platform/hotkeys/key_codes.hpp"

#include "velto_platform/hotkeys/global_shortcuts.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace velto_platform::hotkeys {

namespace {

// Entry i names the enumerator with value i, because both expand the same list in the same order.
// An enumerator given an explicit value would break the casts between index and key below.
constexpr std::array kNames = {
#define VELTO_KEY_NAME(e, n) std::string_view{n},
    VELTO_KEY_CODES(VELTO_KEY_NAME)
#undef VELTO_KEY_NAME
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns a view into the caller's text, so it must not outlive that text; all-blank input gives
// an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> modifier_word(std::string_view word) {
  const std::string w = lower(word);
  if (w == "shift") return modifier::Shift;
  if (w == "control" || w == "ctrl") return modifier::Control;
  if (w == "alt" || w == "option") return modifier::Alt;
  if (w == "super" || w == "meta" || w == "cmd" || w == "command" || w == "win") return modifier::Super;
  return std::nullopt;
}

// A single letter or digit is offset from KeyA or Digit0, which needs those runs to stay
// contiguous in the key list: "c" gives KeyA + 2, KeyC. Other words are compared with the code
// names, ignoring case, so "f5" gives F5.
std::optional<KeyCode> key_word(std::string_view word) {
  if (word.size() == 1) {
    const auto c = static_cast<unsigned char>(word[0]);
    if (std::isalpha(c)) return static_cast<KeyCode>(static_cast<int>(KeyCode::KeyA) + (std::tolower(c) - 'a'));
    if (std::isdigit(c)) return static_cast<KeyCode>(static_cast<int>(KeyCode::Digit0) + (c - '0'));
  }
  const std::string w = lower(word);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (lower(kNames[i]) == w) return static_cast<KeyCode>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view key_code_name(KeyCode key) {
  const auto i = static_cast<std::size_t>(key);
  // The enum's byte can hold values beyond the list, so the bound check keeps the index inside the
  // table.
  return i < kNames.size() ? kNames[i] : std::string_view{"Unidentified"};
}

std::optional<KeyCode> key_code_by_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<KeyCode>(i);
  }
  return std::nullopt;
}

std::string_view keysym_name(KeyCode key) {
  static constexpr std::array<std::string_view, 26> letters = {"a", "b", "c", "d", "e", "f", "g", "h", "i",
                                                               "j", "k", "l", "m", "n", "o", "p", "q", "r",
                                                               "s", "t", "u", "v", "w", "x", "y", "z"};
  static constexpr std::array<std::string_view, 10> digits = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  static constexpr std::array<std::string_view, 10> keypad = {"KP_0", "KP_1", "KP_2", "KP_3", "KP_4",
                                                              "KP_5", "KP_6", "KP_7", "KP_8", "KP_9"};
  // The range tests and subtractions below rely on letters, digits, keypad digits and F keys each
  // standing in unbroken ascending order: Numpad3 minus Numpad0 is 3, giving "KP_3".
  const int k = static_cast<int>(key);
  if (key >= KeyCode::KeyA && key <= KeyCode::KeyZ) return letters[k - static_cast<int>(KeyCode::KeyA)];
  if (key >= KeyCode::Digit0 && key <= KeyCode::Digit9) return digits[k - static_cast<int>(KeyCode::Digit0)];
  if (key >= KeyCode::Numpad0 && key <= KeyCode::Numpad9) return keypad[k - static_cast<int>(KeyCode::Numpad0)];
  // F1 to F24 are their code names.
  if (key >= KeyCode::F1 && key <= KeyCode::F24) return key_code_name(key);
  switch (key) {
    case KeyCode::Enter: return "Return";
    case KeyCode::Space: return "space";
    case KeyCode::Tab: return "Tab";
    case KeyCode::Escape: return "Escape";
    case KeyCode::Backspace: return "BackSpace";
    case KeyCode::Delete: return "Delete";
    case KeyCode::Insert: return "Insert";
    case KeyCode::Home: return "Home";
    case KeyCode::End: return "End";
    case KeyCode::PageUp: return "Prior";
    case KeyCode::PageDown: return "Next";
    case KeyCode::ArrowUp: return "Up";
    case KeyCode::ArrowDown: return "Down";
    case KeyCode::ArrowLeft: return "Left";
    case KeyCode::ArrowRight: return "Right";
    case KeyCode::Minus: return "minus";
    case KeyCode::Equal: return "equal";
    case KeyCode::BracketLeft: return "bracketleft";
    case KeyCode::BracketRight: return "bracketright";
    case KeyCode::Backslash: return "backslash";
    case KeyCode::Semicolon: return "semicolon";
    case KeyCode::Quote: return "apostrophe";
    case KeyCode::Backquote: return "grave";
    case KeyCode::Comma: return "comma";
    case KeyCode::Period: return "period";
    case KeyCode::Slash: return "slash";
    case KeyCode::CapsLock: return "Caps_Lock";
    case KeyCode::NumLock: return "Num_Lock";
    case KeyCode::ScrollLock: return "Scroll_Lock";
    case KeyCode::PrintScreen: return "Print";
    case KeyCode::Pause: return "Pause";
    case KeyCode::ContextMenu: return "Menu";
    case KeyCode::NumpadAdd: return "KP_Add";
    case KeyCode::NumpadSubtract: return "KP_Subtract";
    case KeyCode::NumpadMultiply: return "KP_Multiply";
    case KeyCode::NumpadDivide: return "KP_Divide";
    case KeyCode::NumpadDecimal: return "KP_Decimal";
    case KeyCode::NumpadEnter: return "KP_Enter";
    case KeyCode::ControlLeft: return "Control_L";
    case KeyCode::ControlRight: return "Control_R";
    case KeyCode::ShiftLeft: return "Shift_L";
    case KeyCode::ShiftRight: return "Shift_R";
    case KeyCode::AltLeft: return "Alt_L";
    case KeyCode::AltRight: return "Alt_R";
    case KeyCode::MetaLeft: return "Super_L";
    case KeyCode::MetaRight: return "Super_R";
    // Each listed key is handled above, so this serves values outside the list, which yield
    // "Unidentified", and a newly added key until it gets its own case.
    default: return key_code_name(key);
  }
}

// For a listed key the result parses back to the same chord, since parse_chord accepts these
// modifier words and code names.
std::string chord_text(const Chord& chord) {
  std::string out;
  if (chord.modifiers & modifier::Shift) out += "shift+";
  if (chord.modifiers & modifier::Control) out += "control+";
  if (chord.modifiers & modifier::Alt) out += "alt+";
  if (chord.modifiers & modifier::Super) out += "super+";
  out += key_code_name(chord.key);
  return out;
}

std::string chord_display_text(const Chord& chord) {
  std::string out;
  if (chord.modifiers & modifier::Control) out += "Ctrl+";
  if (chord.modifiers & modifier::Alt) out += "Alt+";
  if (chord.modifiers & modifier::Shift) out += "Shift+";
  if (chord.modifiers & modifier::Super) out += "Super+";
  std::string_view key = key_code_name(chord.key);
  for (std::string_view prefix : {"Key", "Digit"}) {
    // The length test strips the prefix only when one character remains: "KeyM" becomes "M" and
    // "Digit1" becomes "1". Both still parse, through the single-character rule in key_word.
    if (key.starts_with(prefix) && key.size() == prefix.size() + 1) key.remove_prefix(prefix.size());
  }
  out += key;
  return out;
}

// The parse error is dropped here, so a caller that needs the reason must call parse_chord itself.
std::string shortcut_display_text(std::string_view shortcut) {
  auto chord = parse_chord(shortcut);
  return chord ? chord_display_text(*chord) : std::string(shortcut);
}

std::string chord_taken_text(const Chord& chord) {
  return chord_display_text(chord) + " is already taken by another program";
}

std::expected<Chord, std::string> parse_chord(std::string_view text) {
  // Caught first so that blank text gets its own message rather than the one about an empty part.
  if (trim(text).empty()) return std::unexpected("the shortcut is empty");
  Chord chord;
  std::optional<KeyCode> key;
  std::size_t start = 0;
  // For "control+shift+Space" the parts start at 0, 8 and 14; the modifiers become 2 | 1 = 3 and
  // the key Space. A trailing "+" leaves start at the text's end, where substr is still valid and
  // gives an empty part, hence an error.
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string_view part = trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    if (part.empty()) return std::unexpected("a part of the shortcut between two \"+\" is empty");
    if (auto m = modifier_word(part)) {
      if (key) return std::unexpected("the modifier \"" + std::string(part) + "\" comes after the key");
      // A repeated modifier is harmless, as its bit is already set.
      chord.modifiers |= *m;
    } else if (auto k = key_word(part)) {
      if (key) return std::unexpected("the shortcut names more than one key");
      key = *k;
    } else {
      return std::unexpected("\"" + std::string(part) + "\" is not a known key or modifier");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return std::unexpected("the shortcut names no key, only modifiers");
  chord.key = *key;
  return chord;
}

}  // namespace velto_platform::hotkeys
