#pragma once
// Answers each dialog with the answer set for it and remembers what it was asked.
#include <optional>
#include <string>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/file_chooser.hpp"

namespace velto_platform::desktop {

class FakeFileChooser final : public FileChooser {
 public:
  [[nodiscard]] ShellResult<std::optional<ChosenLocation>> save_file(const SaveFileRequest& request) override {
    velto_base::sync::LockGuard lock(mutex);
    saves.push_back(request);
    return answer;
  }
  [[nodiscard]] ShellResult<std::optional<ChosenLocation>> choose_folder(const FolderRequest& request) override {
    velto_base::sync::LockGuard lock(mutex);
    folders.push_back(request);
    return answer;
  }
  // A local path as the answer.
  void choose(const std::filesystem::path& path) {
    velto_base::sync::LockGuard lock(mutex);
    answer = std::optional<ChosenLocation>(ChosenLocation{"file://" + path.string(), path});
  }

  velto_base::sync::Mutex mutex;
  ShellResult<std::optional<ChosenLocation>> answer VELTO_GUARDED_BY(mutex) = std::optional<ChosenLocation>{};
  std::vector<SaveFileRequest> saves VELTO_GUARDED_BY(mutex);
  std::vector<FolderRequest> folders VELTO_GUARDED_BY(mutex);
};

}  // namespace velto_platform::desktop
