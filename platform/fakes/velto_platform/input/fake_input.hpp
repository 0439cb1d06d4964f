#pragma once
// A clipboard and a keyboard for tests: the keyboard records the key sequence, both fail on
// request per step, and the clipboard says whether its content was fetched.
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/input/clipboard.hpp"

namespace velto_platform::input {

class FakeClipboard final : public Clipboard {
 public:
  enum class Op { ReadText, ReadImage, WriteText, WriteImage, ReadPrimary, WritePrimary };
  [[nodiscard]] std::expected<std::string, std::string> read_text() override;
  [[nodiscard]] std::expected<ClipboardImage, std::string> read_image() override;
  [[nodiscard]] std::expected<void, std::string> write_text(std::string_view text) override;
  [[nodiscard]] std::expected<void, std::string> write_image(const ClipboardImage& image) override;
  [[nodiscard]] std::expected<std::string, std::string> read_primary_text() override;
  [[nodiscard]] std::expected<void, std::string> write_primary_text(std::string_view text) override;
  [[nodiscard]] FocusedPaste watch_focused_paste() override;
  bool wait_until_fetched(std::chrono::milliseconds bound) override;

  // Every call of `op` fails with `message` until heal().
  void fail(Op op, std::string message);
  void heal();
  // Whether the next content written is fetched by the target (true by default).
  void set_fetched(bool fetched);
  // How the focused program pastes (the user's keys and the clipboard by default).
  void set_focused(FocusedPaste focused);
  // How many times the focused program was watched.
  int watches();
  // The primary selection: nothing or a text.
  std::optional<std::string> primary();
  void set_primary(std::optional<std::string> text);
  // What the clipboard holds: nothing, a text or an image.
  std::variant<std::monostate, std::string, ClipboardImage> content();
  void set_content(std::variant<std::monostate, std::string, ClipboardImage> c);
  // Every text written, in order.
  std::vector<std::string> writes();
  std::vector<std::chrono::milliseconds> waits();

 private:
  velto_base::sync::Mutex mu_;
  std::variant<std::monostate, std::string, ClipboardImage> content_ VELTO_GUARDED_BY(mu_);
  std::map<Op, std::string> failing_ VELTO_GUARDED_BY(mu_);
  bool fetched_ VELTO_GUARDED_BY(mu_) = true;
  FocusedPaste focused_ VELTO_GUARDED_BY(mu_);
  int watches_ VELTO_GUARDED_BY(mu_) = 0;
  std::optional<std::string> primary_ VELTO_GUARDED_BY(mu_);
  std::vector<std::string> writes_ VELTO_GUARDED_BY(mu_);
  std::vector<std::chrono::milliseconds> waits_ VELTO_GUARDED_BY(mu_);
};

struct KeyStep {
  enum class Kind { Press, Release };
  Kind kind;
  Key key;
  friend bool operator==(const KeyStep&, const KeyStep&) = default;
};

class FakeKeyboard final : public Keyboard {
 public:
  [[nodiscard]] std::expected<void, std::string> press(Key key) override;
  [[nodiscard]] std::expected<void, std::string> release(Key key) override;
  // The step with this index (counting every press and release) fails with `message`.
  void fail_step(std::size_t index, std::string message);
  std::vector<KeyStep> steps();

 private:
  [[nodiscard]] std::expected<void, std::string> record(KeyStep step);
  velto_base::sync::Mutex mu_;
  std::vector<KeyStep> steps_ VELTO_GUARDED_BY(mu_);
  std::map<std::size_t, std::string> failing_ VELTO_GUARDED_BY(mu_);
};

}  // namespace velto_platform::input
