#pragma once
// For tests only: the panic death tests' folder and crash files. Their children run the test body
// again in a new process and find the parent's folder through the environment.
#include <filesystem>
#include <optional>
#include <vector>

#include "velto_base/testing/temp_dir.hpp"

namespace velto_core::crash_report::panic_tests {

// The crash files in `dir`, sorted.
std::vector<std::filesystem::path> crash_files(const std::filesystem::path& dir);

// The folder a death test and its child share.
struct SharedDir {
  SharedDir();
  ~SharedDir();
  std::optional<velto_base::testing::TempDir> own;
  std::filesystem::path path;
};

}  // namespace velto_core::crash_report::panic_tests
