#pragma once
// The desktop's file dialogs: where to save one file, and which folder to write into. The
// program uses the GTK backend; tests use the fake. A call may come from any thread but the
// main loop's, and waits there until the user answers.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_platform/desktop/window_shell.hpp"

namespace velto_platform::desktop {

struct SaveFileRequest {
  std::string suggested_name;
  std::string filter_name;               // "Markdown"
  std::vector<std::string> extensions;   // without the dot: "md"
};

struct FolderRequest {
  std::string title;
};

// What the user chose: its address as the desktop gives it and, for a local file, its path.
struct ChosenLocation {
  std::string uri;
  std::optional<std::filesystem::path> path;
  friend bool operator==(const ChosenLocation&, const ChosenLocation&) = default;
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // None when the dialog was closed without a choice; an error when it could not be shown.
  [[nodiscard]] virtual ShellResult<std::optional<ChosenLocation>> save_file(const SaveFileRequest& request) = 0;
  [[nodiscard]] virtual ShellResult<std::optional<ChosenLocation>> choose_folder(const FolderRequest& request) = 0;
};

// The GTK dialogs, shown on the main loop of `shell` (the GTK window shell), over its active
// window, starting in the user's documents folder. A dialog without a title of its own is
// titled `product_name` (GTK would show the program file's name).
std::shared_ptr<FileChooser> gtk_file_chooser(std::shared_ptr<WindowShell> shell, std::string product_name);

}  // namespace velto_platform::desktop
