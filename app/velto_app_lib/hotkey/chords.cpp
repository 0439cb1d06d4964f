#include "velto_app_lib/hotkey/chords.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <fmt/format.h>

namespace velto_app_lib::hotkey {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Every key name the parser knows, in a fixed order: the position is the key's code in a
// chord's id. The allowed dictation keys are the first 51.
const std::vector<std::string>& key_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (char c = '0'; c <= '9'; ++c) n.push_back(std::string("Digit") + c);
    for (char c = 'A'; c <= 'Z'; ++c) n.push_back(std::string("Key") + c);
    n.insert(n.end(), {"Enter", "Space", "Tab"});
    for (int i = 1; i <= 12; ++i) n.push_back(fmt::format("F{}", i));
    n.insert(n.end(), {"Escape", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Backspace", "Delete", "Insert",
                       "Home", "End", "PageUp", "PageDown", "Minus", "Equal", "BracketLeft", "BracketRight",
                       "Backslash", "Semicolon", "Quote", "Backquote", "Comma", "Period", "Slash", "CapsLock",
                       "NumpadEnter", "PrintScreen", "Pause"});
    for (int i = 13; i <= 24; ++i) n.push_back(fmt::format("F{}", i));
    return n;
  }();
  return names;
}
constexpr std::size_t kAllowedKeys = 10 + 26 + 3 + 12;

std::optional<std::size_t> key_index(std::string_view word) {
  const auto& names = key_names();
  const std::string w = lower(word);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (lower(names[i]) == w) return i;
  }
  // Plain letters and digits stand for their keys.
  if (w.size() == 1 && std::isalpha(static_cast<unsigned char>(w[0]))) return 10 + static_cast<std::size_t>(w[0] - 'a');
  if (w.size() == 1 && std::isdigit(static_cast<unsigned char>(w[0]))) return static_cast<std::size_t>(w[0] - '0');
  if (w == "esc") return key_index("Escape");
  if (w == "return") return key_index("Enter");
  if (w == "up") return key_index("ArrowUp");
  if (w == "down") return key_index("ArrowDown");
  if (w == "left") return key_index("ArrowLeft");
  if (w == "right") return key_index("ArrowRight");
  return std::nullopt;
}

std::optional<std::uint8_t> modifier_of(std::string_view word) {
  const std::string w = lower(word);
  if (w == "shift") return kShift;
  if (w == "control" || w == "ctrl") return kControl;
  if (w == "alt" || w == "option") return kAlt;
  if (w == "super" || w == "meta" || w == "cmd" || w == "command" || w == "win") return kSuper;
  if (w == "commandorcontrol" || w == "cmdorctrl" || w == "cmdorcontrol" || w == "commandorctrl") return kControl;
  return std::nullopt;
}

// Modifier words and one key joined by "+".
std::expected<KeyChord, std::string> parse_chord_words(std::string_view text) {
  std::uint8_t mods = 0;
  std::optional<std::string> key;
  std::string_view rest = text;
  if (trim(text).empty()) return std::unexpected(std::string("the shortcut is empty"));
  while (true) {
    const auto plus = rest.find('+');
    const std::string_view part = trim(rest.substr(0, plus));
    if (part.empty()) return std::unexpected(std::string("a part of the shortcut is empty"));
    if (auto m = modifier_of(part)) {
      mods = static_cast<std::uint8_t>(mods | *m);
    } else if (auto k = key_index(part)) {
      if (key) return std::unexpected(fmt::format("more than one key: {} and {}", *key, key_names()[*k]));
      key = key_names()[*k];
    } else {
      return std::unexpected(fmt::format("unknown key {}", part));
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (!key) return std::unexpected(std::string("the shortcut has no key"));
  return make_chord(mods, *key);
}

}  // namespace

KeyChord make_chord(std::uint8_t modifiers, std::string code) {
  const auto idx = key_index(code).value_or(0xffff);
  KeyChord c{modifiers, std::move(code), 0};
  c.id = (static_cast<std::uint32_t>(modifiers) << 16) | static_cast<std::uint32_t>(idx);
  return c;
}

std::string chord_text(const KeyChord& chord) {
  std::string out;
  if (chord.modifiers & kShift) out += "shift+";
  if (chord.modifiers & kControl) out += "control+";
  if (chord.modifiers & kAlt) out += "alt+";
  if (chord.modifiers & kSuper) out += "super+";
  return out + chord.code;
}

KeyChord default_dictate_chord() { return make_chord(kControl | kShift, "Space"); }
KeyChord cancel_chord() { return make_chord(0, "Escape"); }

std::expected<KeyChord, std::string> parse_shortcut_chord(std::string_view text) {
  auto chord = parse_chord_words(text);
  if (!chord) return std::unexpected(fmt::format("could not parse shortcut \"{}\": {}", text, chord.error()));
  const auto idx = key_index(chord->code);
  if (idx && *idx < kAllowedKeys) return chord;
  if (chord->code == "Escape") return std::unexpected(std::string("Escape is reserved for the Cancel gesture and cannot be used as the dictate key"));
  return std::unexpected(chord->code +
                         " is not a supported dictate key (letters, digits, F1-F12, space/enter/tab only -- the same "
                         "bounded set Windows hold mode's tier-1 hook supports, decision #12)");
}

std::string conflict_text(const KeyChord& chord, std::string_view word, std::string_view place) {
  return fmt::format("{} is the {} shortcut. Change it in {}.", chord_text(chord), word, place);
}

std::expected<void, HotkeyError> GlobalShortcutBinding::start(EdgeSender tx) {
  // A chord this program already holds is let go first so that registering it again succeeds.
  shortcuts_->unregister_chord(chord_);
  const EdgeKey key = kind_ == BindingKind::Dictate ? EdgeKey::Dictate : EdgeKey::Markdown;
  auto r = shortcuts_->register_chord(chord_, [tx, key](ShortcutState state, velto_base::clock::MonoTime at) mutable {
    KeyEdge e{key, state == ShortcutState::Pressed ? EdgeKind::Pressed : EdgeKind::Released, at, std::nullopt};
    (void)tx.try_send(e);
  });
  if (!r) return std::unexpected(HotkeyError{HotkeyError::Kind::Registration, r.error()});
  started_ = true;
  return {};
}

void GlobalShortcutBinding::stop() {
  if (!std::exchange(started_, false)) return;
  shortcuts_->unregister_chord(chord_);
}

std::expected<std::unique_ptr<KeyBinding>, HotkeyError> bind_dictate_chord(std::shared_ptr<ShortcutFacility> shortcuts,
                                                                           const KeyChord& chord, EdgeSender tx) {
  auto b = std::make_unique<GlobalShortcutBinding>(std::move(shortcuts), chord, BindingKind::Dictate);
  if (auto r = b->start(std::move(tx)); !r) return std::unexpected(r.error());
  return std::unique_ptr<KeyBinding>(std::move(b));
}

std::expected<std::unique_ptr<GlobalShortcutBinding>, HotkeyError> bind_markdown_chord(
    std::shared_ptr<ShortcutFacility> shortcuts, const KeyChord& chord, EdgeSender tx) {
  auto b = std::make_unique<GlobalShortcutBinding>(std::move(shortcuts), chord, BindingKind::Markdown);
  if (auto r = b->start(std::move(tx)); !r) return std::unexpected(r.error());
  return b;
}

std::string_view hold_key_display_name(velto_core::hotkey::HoldToTalkKey key) {
  using velto_core::hotkey::HoldToTalkKey;
  switch (key) {
    case HoldToTalkKey::Fn: return "Fn";
    case HoldToTalkKey::RightCtrl: return "Right Ctrl";
    case HoldToTalkKey::RightAlt: return "Right Alt";
    case HoldToTalkKey::NumpadEnter: return "Numpad Enter";
  }
  return "Fn";
}

std::expected<std::unique_ptr<KeyBinding>, HotkeyError> bind_hold_to_talk_key(
    const HoldHookFactory& factory, velto_core::hotkey::HoldToTalkKey key,
    std::shared_ptr<velto_core::hotkey::TrackerRecord> tracker, EdgeSender tx,
    std::shared_ptr<velto_core::hotkey::HoldShared> hold) {
  if (key == velto_core::hotkey::HoldToTalkKey::Fn) {
    return std::unexpected(HotkeyError{HotkeyError::Kind::ListenerInstall,
                                       "Fn is a macOS-only hold-to-talk key and cannot be registered on Windows"});
  }
  if (!factory) {
    return std::unexpected(HotkeyError{HotkeyError::Kind::ListenerInstall,
                                       "this desktop offers no keyboard observation (global key hooks need X11)"});
  }
  auto binding = factory(key, std::move(tracker), std::move(hold));
  if (!binding) return std::unexpected(binding.error());
  if (auto r = (*binding)->start(std::move(tx)); !r) return std::unexpected(r.error());
  return std::move(*binding);
}

void DictationWarnings::set_push_to_talk_warning(WarningKind kind, std::string message) {
  std::lock_guard lock(ptt_lock);
  push_to_talk = PushToTalkWarning{kind, std::move(message)};
}
std::optional<PushToTalkWarning> DictationWarnings::push_to_talk_warning() {
  std::lock_guard lock(ptt_lock);
  return push_to_talk;
}
void DictationWarnings::set_history_store_warning(std::string_view reason) {
  std::lock_guard lock(history_lock);
  history_store = fmt::format(
      "Dictation history isn't being saved this session ({}). Your dictated text still pastes normally.", reason);
}
std::optional<std::string> DictationWarnings::history_store_warning() {
  std::lock_guard lock(history_lock);
  return history_store;
}

bool note_dictate_rebind_outcome(DictationWarnings& w, const std::expected<void, std::string>& bound,
                                 const std::expected<void, std::string>& restored) {
  std::lock_guard lock(w.ptt_lock);
  if (bound || restored) {
    if (w.push_to_talk && w.push_to_talk->kind == WarningKind::DictateKey) {
      w.push_to_talk.reset();
      return true;
    }
    return false;
  }
  w.push_to_talk = PushToTalkWarning{
      WarningKind::DictateKey,
      fmt::format("The Dictate key stopped working: a new shortcut could not be registered ({}) and the previous one "
                  "could not be restored ({}). Set a different shortcut in Dictation › Settings, or restart Velto.",
                  bound.error(), restored.error())};
  return true;
}

}  // namespace velto_app_lib::hotkey
