#pragma once
// Physical keys by their W3C UI Events `code` names, and chords of modifiers and one key as
// the shortcut settings write them ("control+shift+Space").
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velto_platform::hotkeys {

// X(enumerator, code name)
#define VELTO_KEY_CODES(X)                                                                               \
  X(KeyA, "KeyA") X(KeyB, "KeyB") X(KeyC, "KeyC") X(KeyD, "KeyD") X(KeyE, "KeyE") X(KeyF, "KeyF")         \
  X(KeyG, "KeyG") X(KeyH, "KeyH") X(KeyI, "KeyI") X(KeyJ, "KeyJ") X(KeyK, "KeyK") X(KeyL, "KeyL")         \
  X(KeyM, "KeyM") X(KeyN, "KeyN") X(KeyO, "KeyO") X(KeyP, "KeyP") X(KeyQ, "KeyQ") X(KeyR, "KeyR")         \
  X(KeyS, "KeyS") X(KeyT, "KeyT") X(KeyU, "KeyU") X(KeyV, "KeyV") X(KeyW, "KeyW") X(KeyX, "KeyX")         \
  X(KeyY, "KeyY") X(KeyZ, "KeyZ")                                                                         \
  X(Digit0, "Digit0") X(Digit1, "Digit1") X(Digit2, "Digit2") X(Digit3, "Digit3") X(Digit4, "Digit4")     \
  X(Digit5, "Digit5") X(Digit6, "Digit6") X(Digit7, "Digit7") X(Digit8, "Digit8") X(Digit9, "Digit9")     \
  X(F1, "F1") X(F2, "F2") X(F3, "F3") X(F4, "F4") X(F5, "F5") X(F6, "F6") X(F7, "F7") X(F8, "F8")         \
  X(F9, "F9") X(F10, "F10") X(F11, "F11") X(F12, "F12") X(F13, "F13") X(F14, "F14") X(F15, "F15")         \
  X(F16, "F16") X(F17, "F17") X(F18, "F18") X(F19, "F19") X(F20, "F20") X(F21, "F21") X(F22, "F22")       \
  X(F23, "F23") X(F24, "F24")                                                                             \
  X(Enter, "Enter") X(Space, "Space") X(Tab, "Tab") X(Escape, "Escape") X(Backspace, "Backspace")         \
  X(Delete, "Delete") X(Insert, "Insert") X(Home, "Home") X(End, "End") X(PageUp, "PageUp")               \
  X(PageDown, "PageDown") X(ArrowUp, "ArrowUp") X(ArrowDown, "ArrowDown") X(ArrowLeft, "ArrowLeft")       \
  X(ArrowRight, "ArrowRight") X(Minus, "Minus") X(Equal, "Equal") X(BracketLeft, "BracketLeft")           \
  X(BracketRight, "BracketRight") X(Backslash, "Backslash") X(Semicolon, "Semicolon") X(Quote, "Quote")   \
  X(Backquote, "Backquote") X(Comma, "Comma") X(Period, "Period") X(Slash, "Slash")                       \
  X(CapsLock, "CapsLock") X(NumLock, "NumLock") X(ScrollLock, "ScrollLock")                               \
  X(PrintScreen, "PrintScreen") X(Pause, "Pause") X(ContextMenu, "ContextMenu")                           \
  X(Numpad0, "Numpad0") X(Numpad1, "Numpad1") X(Numpad2, "Numpad2") X(Numpad3, "Numpad3")                 \
  X(Numpad4, "Numpad4") X(Numpad5, "Numpad5") X(Numpad6, "Numpad6") X(Numpad7, "Numpad7")                 \
  X(Numpad8, "Numpad8") X(Numpad9, "Numpad9") X(NumpadAdd, "NumpadAdd")                                   \
  X(NumpadSubtract, "NumpadSubtract") X(NumpadMultiply, "NumpadMultiply")                                 \
  X(NumpadDivide, "NumpadDivide") X(NumpadDecimal, "NumpadDecimal") X(NumpadEnter, "NumpadEnter")         \
  X(ControlLeft, "ControlLeft") X(ControlRight, "ControlRight") X(ShiftLeft, "ShiftLeft")                 \
  X(ShiftRight, "ShiftRight") X(AltLeft, "AltLeft") X(AltRight, "AltRight") X(MetaLeft, "MetaLeft")       \
  X(MetaRight, "MetaRight")

enum class KeyCode : std::uint8_t {
#define VELTO_KEY_ENUM(e, n) e,
  VELTO_KEY_CODES(VELTO_KEY_ENUM)
#undef VELTO_KEY_ENUM
};

std::string_view key_code_name(KeyCode key);
// Exact code names only ("KeyA", not "a"); the chord parser accepts more spellings.
std::optional<KeyCode> key_code_by_name(std::string_view name);

// Modifier bits of a chord.
namespace modifier {
inline constexpr std::uint32_t Shift = 1u << 0;
inline constexpr std::uint32_t Control = 1u << 1;
inline constexpr std::uint32_t Alt = 1u << 2;
inline constexpr std::uint32_t Super = 1u << 3;
}  // namespace modifier

struct Chord {
  std::uint32_t modifiers = 0;
  KeyCode key = KeyCode::Space;
  friend bool operator==(const Chord&, const Chord&) = default;
};

// "shift+control+alt+super+" for the modifiers present, in that order, then the code name: the
// form the settings file keeps.
std::string chord_text(const Chord& chord);
// The chord as the user reads and types it: "Ctrl+", "Alt+", "Shift+", "Super+" for the
// modifiers present, then the key's own name ("Ctrl+Shift+Space", "Alt+Shift+M", "Ctrl+F5").
std::string chord_display_text(const Chord& chord);
// A shortcut setting in that form; a text that does not parse is left as it is.
std::string shortcut_display_text(std::string_view shortcut);

// The key's X keysym name on a US layout ("space", "a", "F5", "Return", "KP_Enter",
// "Control_R"), as desktops' shortcut settings write keys.
std::string_view keysym_name(KeyCode key);

// Modifier words and one key name joined by "+", case and blanks around the parts ignored.
// Modifiers: shift; control or ctrl; alt or option; super, meta, cmd, command or win. Keys: the
// code names above, or a single letter or digit ("a" is KeyA, "1" is Digit1). The error is a
// short sentence about what is wrong.
[[nodiscard]] std::expected<Chord, std::string> parse_chord(std::string_view text);

}  // namespace velto_platform::hotkeys
