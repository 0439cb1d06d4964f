#pragma once
// The system clipboard and simulated keys, as the text delivery uses them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velto_platform::input {

struct ClipboardImage {
  std::uint32_t width = 0;   // 0 when the format does not say
  std::uint32_t height = 0;
  std::string format;        // the clipboard format the bytes are in ("image/png")
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
};

// The keys that paste in the program with the input focus.
enum class PasteKeys : std::uint8_t {
  Chosen,         // the ones the user chose in the settings
  ControlShiftV,  // a terminal emulator's paste
  ShiftInsert,    // a terminal emulator that pastes the primary selection
};

// How the program with the input focus takes a paste.
struct FocusedPaste {
  PasteKeys keys = PasteKeys::Chosen;
  // It pastes the primary selection (the text selected last) rather than the clipboard.
  bool primary = false;
  friend bool operator==(const FocusedPaste&, const FocusedPaste&) = default;
};

// Errors are the service's own description. An empty clipboard and content in a format that
// cannot be read are the same error: the two cannot be told apart.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  [[nodiscard]] virtual std::expected<std::string, std::string> read_text() = 0;
  [[nodiscard]] virtual std::expected<ClipboardImage, std::string> read_image() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> write_image(const ClipboardImage& image) = 0;
  // The primary selection, as text only.
  [[nodiscard]] virtual std::expected<std::string, std::string> read_primary_text() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> write_primary_text(std::string_view text) = 0;
  // Called just before the paste keys go out: from now until the end of the next
  // wait_until_fetched, only a fetch by the program that has the input focus now counts (a
  // clipboard manager reads every new clipboard at once, long before the target does). Says how
  // that program pastes.
  [[nodiscard]] virtual FocusedPaste watch_focused_paste() = 0;
  // Waits until the watched program has fetched what we hold, at most `bound`. True when it did.
  virtual bool wait_until_fetched(std::chrono::milliseconds bound) = 0;
};

enum class Key : std::uint8_t { Control, Shift, V, Enter, Insert };

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  [[nodiscard]] virtual std::expected<void, std::string> press(Key key) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> release(Key key) = 0;
  [[nodiscard]] std::expected<void, std::string> click(Key key) {
    auto p = press(key);
    auto r = release(key);
    return p ? r : p;
  }
};

}  // namespace velto_platform::input
