#pragma once
// Native notices: the one way to post one, the plain notice with an optional page to open on a
// click, the notification identity, the notice pictures, and clicks forwarded to the main loop.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_platform/desktop/notifier.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::notice {

using window_lifecycle::AppPage;

// The identity under which notices are shown: the application identifier, or a development
// identity for a program run from a build folder (its folder ends in target/debug or
// target/release, or lies in a build tree of ours).
std::string notice_app_id(const std::filesystem::path& program);

// Fire and forget: the notice is shown on the blocking pool behind those posted before it, and a
// failure is logged under `notice_id` (and `trace_id` when a dictation posted it), and counted.
void post_notice(shell::App& app, std::string_view trace_id, std::string_view title, std::string_view body,
                 std::optional<AppPage> page, std::string_view notice_id);

[[nodiscard]] std::expected<void, velto_platform::desktop::NoticeError> show_notice(shell::App& app, std::string title,
                                                                                    std::string body, std::optional<AppPage> page);

// A picture in the resource folder's "icons" folder; only a regular file (no folder, no link).
std::optional<std::filesystem::path> notice_image_path(const std::filesystem::path& resource_dir,
                                                       std::string_view file_name);

// What a click opens: the what's-new page (none), a page, or the calendar prompt with its key.
struct WhatsNew {};
using ClickPayload = std::variant<WhatsNew, AppPage, std::string>;
// Called on whatever thread the notification server's answer arrives; posts to the main loop.
void on_notice_click(shell::App& app, ClickPayload payload);
void open_notice_page(shell::App& app, AppPage page);

}  // namespace velto_app_lib::notice
