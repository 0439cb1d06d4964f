#pragma once
// Asking the user for a place on this computer through the desktop's file dialog.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "velto_platform/desktop/file_chooser.hpp"

namespace velto_app_lib::shell {

class App;

using FileDialog = std::function<velto_platform::desktop::ShellResult<std::optional<velto_platform::desktop::ChosenLocation>>(
    velto_platform::desktop::FileChooser&)>;

// The place's local path, none when the dialog was closed without a choice, or why the place
// cannot be used.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> ask_for_place(App& app, const FileDialog& dialog);

}  // namespace velto_app_lib::shell
