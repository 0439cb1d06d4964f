#pragma once
// Dictated text reaches the focused application by a synthetic paste: the text goes on the
// clipboard, the paste shortcut is typed, and the user's clipboard is put back once the target
// has fetched the text. A terminal emulator gets its own paste keys, and the primary selection
// too where it pastes that one. All deliveries of the process take turns.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "velto_core/config/paste_combo.hpp"
#include "velto_platform/input/clipboard.hpp"

namespace velto_core::inject {

using config::PasteCombo;

struct SnapshotText {
  std::string text;
};
struct SnapshotImage {
  velto_platform::input::ClipboardImage image;
};
struct SnapshotUnconfirmed {};
using ClipboardSnapshot = std::variant<SnapshotText, SnapshotImage, SnapshotUnconfirmed>;

struct NotDelivered {
  std::string message;
};
struct PasteFailed {
  std::string message;
  bool text_left_on_clipboard = true;
  // No keys could be sent at all on this desktop (it lets no program type into others).
  bool keys_unavailable = false;
};
using InjectError = std::variant<NotDelivered, PasteFailed>;
std::string inject_error_message(const InjectError& e);

// How long the user's clipboard waits for the target to fetch the dictation before its
// restore is skipped; well inside the two seconds a delivery is given.
inline constexpr std::chrono::milliseconds kFetchBound{1500};

class TextInjector {
 public:
  // Without a keyboard the text is left on the clipboard: `no_keys` says why none can be sent.
  TextInjector(std::shared_ptr<velto_platform::input::Clipboard> clipboard,
               std::shared_ptr<velto_platform::input::Keyboard> keyboard, std::string no_keys = {})
      : clipboard_(std::move(clipboard)), keyboard_(std::move(keyboard)), no_keys_(std::move(no_keys)) {}

  // Refuses at once while another delivery runs.
  [[nodiscard]] std::expected<void, InjectError> deliver_text_now(std::string_view text, PasteCombo combo);
  // Waits its turn; `clipboard_written` says whether the text reached the clipboard. Once
  // `cancel` is set neither the clipboard nor the keys are touched any more: a delivery its
  // caller gave up on must not type into whatever has the focus later, nor change a clipboard
  // the caller has already reported. The text then stays on the clipboard.
  [[nodiscard]] std::expected<void, InjectError> deliver_text(std::string_view text, PasteCombo combo,
                                                              std::atomic<bool>& clipboard_written,
                                                              const std::atomic<bool>* cancel = nullptr);

  [[nodiscard]] std::expected<void, InjectError> paste_via_clipboard(std::string_view text, PasteCombo combo,
                                                                     std::atomic<bool>& clipboard_written,
                                                                     const std::atomic<bool>* cancel = nullptr);
  void restore_clipboard_after_paste(const ClipboardSnapshot& snapshot);

 private:
  std::shared_ptr<velto_platform::input::Clipboard> clipboard_;
  std::shared_ptr<velto_platform::input::Keyboard> keyboard_;
  std::string no_keys_;
};

}  // namespace velto_core::inject
