#pragma once
// For tests only: the settings file tests' folder, files and expected fallback record.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/config/config_file.hpp"

namespace velto_core::config::file_tests {

std::string read_all(const std::filesystem::path& p);
void write_all(const std::filesystem::path& p, std::string_view text);
// A settings file of core/testdata.
std::string fixture(std::string_view name);
// The names of the backups beside the settings file, sorted.
std::vector<std::string> backups(const std::filesystem::path& dir);
// The record a load falls back to when the file cannot be used.
AppConfig fallback();

// Makes a file unreadable to the calling thread while it lives: no permissions, and for root,
// whose reads ignore them, file access checked as an unprivileged user (the folder is opened
// to search meanwhile). `active()` says whether the file is unreadable indeed.
class Unreadable {
 public:
  explicit Unreadable(const std::filesystem::path& file);
  ~Unreadable();
  Unreadable(const Unreadable&) = delete;
  Unreadable& operator=(const Unreadable&) = delete;
  bool active() const;

 private:
  std::filesystem::path file_;
  std::filesystem::path folder_;
  mode_t file_mode_ = 0600;
  mode_t folder_mode_ = 0700;
  bool as_other_user_ = false;
};

class ConfigFileTest : public ::testing::Test {
 protected:
  void TearDown() override;
  LoadedConfig load(const Environment& env = {});

  velto_base::testing::TempDir temp_;
  std::filesystem::path dir_ = temp_.path();
  std::filesystem::path path_ = dir_ / "config.json";
};

}  // namespace velto_core::config::file_tests
