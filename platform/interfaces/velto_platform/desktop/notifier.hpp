#pragma once
// Native notices (freedesktop notifications). A notice carries two text lines, an optional
// button and picture, and an optional callback for its activation.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_platform::desktop {

struct OsNotice {
  std::string title;
  std::string body;
  std::optional<std::string> action_label;
  std::optional<std::filesystem::path> image;
  // A notice with the tag of an earlier one takes its place instead of standing beside it.
  std::optional<std::string> tag;
};

struct NoticeError {
  enum class Kind : std::uint8_t { Unsupported, NotAllowed, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // Failed only
  std::string message() const;
};

// Gets the activation's argument: "open" for the button, "default" for a click on the notice.
using NoticeActivated = std::function<void(std::string_view argument)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  [[nodiscard]] virtual std::expected<void, NoticeError> show(const OsNotice& notice, std::string_view app_id,
                                                              NoticeActivated on_activated) = 0;
};

// Longest title and body handed to the notification server, in characters; longer ones are
// cut at a character boundary and end with "…".
inline constexpr std::size_t kNoticeTitleMax = 120;
inline constexpr std::size_t kNoticeBodyMax = 600;

// Outside text cut to `max_chars` characters (invalid UTF-8 replaced).
std::string notice_text(std::string_view text, std::size_t max_chars);
// The same, made safe for a notification body that the server reads as markup.
std::string notice_markup_text(std::string_view text, std::size_t max_chars);

// libnotify on the session bus. `app_name` is the name the server shows for the program; the
// id that `show` gets names its desktop entry.
std::unique_ptr<Notifier> libnotify_notifier(std::string_view app_name);

}  // namespace velto_platform::desktop
