/*
 * Runs the given dialog on the app's file chooser and sorts its nested result into a path, an
 * empty optional or an error sentence.
 */
#include "velto_app_lib/shell/file_dialogs.hpp"

#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::shell {

std::expected<std::optional<std::filesystem::path>, std::string> ask_for_place(App& app, const FileDialog& dialog) {
  const auto& chooser = app.services().file_chooser;
  if (!chooser) return std::unexpected(std::string("That location could not be used: this session has no file dialog"));
  auto chosen = dialog(*chooser);
  if (!chosen) return std::unexpected("That location could not be used: " + chosen.error());
  // Closing the dialog counts as success without a path, so callers must test both levels.
  if (!*chosen) return std::optional<std::filesystem::path>{};
  if (!(*chosen)->path) return std::unexpected("That location could not be used: " + (*chosen)->uri + " is not a file on this computer");
  return (*chosen)->path;
}

}  // namespace velto_app_lib::shell
