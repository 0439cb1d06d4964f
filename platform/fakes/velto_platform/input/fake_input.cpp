/*
 * Stands in for the clipboard and the keyboard in tests. The clipboard holds at most one content,
 * text or an image, plus a separate primary text, and its reads and writes first look for a
 * failure set for that operation. The keyboard logs presses and releases as numbered steps, and a
 * test chooses by number which of them fail. The code under test and the test's own setters and
 * getters meet in this state, under one mutex per object.
 */
#include "velto_platform/input/fake_input.hpp"

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::input {

namespace {
// Also the answer when the other kind is held: read_text fails with this while the content is an
// image.
constexpr const char* kEmpty = "the clipboard holds no content in a readable format";
}

std::expected<std::string, std::string> FakeClipboard::read_text() {
  velto_base::sync::LockGuard lock(mu_);
  if (auto it = failing_.find(Op::ReadText); it != failing_.end()) return std::unexpected(it->second);
  if (auto* t = std::get_if<std::string>(&content_)) return *t;
  return std::unexpected(std::string(kEmpty));
}

std::expected<ClipboardImage, std::string> FakeClipboard::read_image() {
  velto_base::sync::LockGuard lock(mu_);
  if (auto it = failing_.find(Op::ReadImage); it != failing_.end()) return std::unexpected(it->second);
  if (auto* i = std::get_if<ClipboardImage>(&content_)) return *i;
  return std::unexpected(std::string(kEmpty));
}

std::expected<void, std::string> FakeClipboard::write_text(std::string_view text) {
  velto_base::sync::LockGuard lock(mu_);
  // A failed write returns before content_ and writes_ change, so writes() lists just the texts
  // that were stored.
  if (auto it = failing_.find(Op::WriteText); it != failing_.end()) return std::unexpected(it->second);
  content_ = std::string(text);
  writes_.emplace_back(text);
  return {};
}

std::expected<void, std::string> FakeClipboard::write_image(const ClipboardImage& image) {
  velto_base::sync::LockGuard lock(mu_);
  if (auto it = failing_.find(Op::WriteImage); it != failing_.end()) return std::unexpected(it->second);
  // Replaces any text held, as content_ has room for one kind. Image writes are not logged in
  // writes_.
  content_ = image;
  return {};
}

std::expected<std::string, std::string> FakeClipboard::read_primary_text() {
  velto_base::sync::LockGuard lock(mu_);
  if (auto it = failing_.find(Op::ReadPrimary); it != failing_.end()) return std::unexpected(it->second);
  if (primary_) return *primary_;
  return std::unexpected(std::string(kEmpty));
}

std::expected<void, std::string> FakeClipboard::write_primary_text(std::string_view text) {
  velto_base::sync::LockGuard lock(mu_);
  if (auto it = failing_.find(Op::WritePrimary); it != failing_.end()) return std::unexpected(it->second);
  primary_ = std::string(text);
  return {};
}

FocusedPaste FakeClipboard::watch_focused_paste() {
  velto_base::sync::LockGuard lock(mu_);
  ++watches_;
  return focused_;
}

bool FakeClipboard::wait_until_fetched(std::chrono::milliseconds bound) {
  velto_base::sync::LockGuard lock(mu_);
  // Nothing waits here: the bound is noted for waits() and the answer set by the test comes back
  // at once.
  waits_.push_back(bound);
  return fetched_;
}

void FakeClipboard::fail(Op op, std::string message) {
  velto_base::sync::LockGuard lock(mu_);
  // Stays until heal(), which clears the failures of all operations together; a second call for
  // the same op replaces the message.
  failing_[op] = std::move(message);
}
void FakeClipboard::heal() {
  velto_base::sync::LockGuard lock(mu_);
  failing_.clear();
}
void FakeClipboard::set_fetched(bool fetched) {
  velto_base::sync::LockGuard lock(mu_);
  fetched_ = fetched;
}
void FakeClipboard::set_focused(FocusedPaste focused) {
  velto_base::sync::LockGuard lock(mu_);
  focused_ = focused;
}
int FakeClipboard::watches() {
  velto_base::sync::LockGuard lock(mu_);
  return watches_;
}
std::optional<std::string> FakeClipboard::primary() {
  velto_base::sync::LockGuard lock(mu_);
  return primary_;
}
void FakeClipboard::set_primary(std::optional<std::string> text) {
  velto_base::sync::LockGuard lock(mu_);
  primary_ = std::move(text);
}
std::variant<std::monostate, std::string, ClipboardImage> FakeClipboard::content() {
  velto_base::sync::LockGuard lock(mu_);
  return content_;
}
void FakeClipboard::set_content(std::variant<std::monostate, std::string, ClipboardImage> c) {
  velto_base::sync::LockGuard lock(mu_);
  // Bypasses failing_ and writes_, so a test can change the content while writes are set to fail.
  content_ = std::move(c);
}
std::vector<std::string> FakeClipboard::writes() {
  velto_base::sync::LockGuard lock(mu_);
  return writes_;
}
std::vector<std::chrono::milliseconds> FakeClipboard::waits() {
  velto_base::sync::LockGuard lock(mu_);
  return waits_;
}

std::expected<void, std::string> FakeKeyboard::record(KeyStep step) {
  velto_base::sync::LockGuard lock(mu_);
  // The step is logged even when it fails, so it uses up its index. After fail_step(1, ...), a
  // press passes as step 0, the release fails as step 1 and a retried release passes as step 2;
  // steps() then shows all three.
  const std::size_t index = steps_.size();
  steps_.push_back(step);
  if (auto it = failing_.find(index); it != failing_.end()) return std::unexpected(it->second);
  return {};
}
std::expected<void, std::string> FakeKeyboard::press(Key key) { return record({KeyStep::Kind::Press, key}); }
std::expected<void, std::string> FakeKeyboard::release(Key key) { return record({KeyStep::Kind::Release, key}); }
void FakeKeyboard::fail_step(std::size_t index, std::string message) {
  velto_base::sync::LockGuard lock(mu_);
  failing_[index] = std::move(message);
}
std::vector<KeyStep> FakeKeyboard::steps() {
  velto_base::sync::LockGuard lock(mu_);
  return steps_;
}

}  // namespace velto_platform::input
