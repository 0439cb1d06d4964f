/*
 * Gives the settings file tests raw file access, the expected fallback record and a guard that
 * blocks reading for a while. ConfigFileTest loads config.json from a temporary folder; Unreadable
 * notes the modes when made and puts them back when destroyed, so it must end before the folder
 * does.
 */
#include "velto_core/config/config_file_test_support.hpp"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace velto_core::config::file_tests {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string fixture(std::string_view name) { return read_all(fs::path(VELTO_TEST_DATA_DIR) / name); }

std::vector<std::string> backups(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    // The prefix alone decides, so config.json.bak.x1 counts too; the sort below is by bytes and
    // puts .bak.10 before .bak.2.
    if (name.starts_with("config.json.bak.")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

AppConfig fallback() {
  auto c = config_defaults();
  c.setup_step.reset();
  c.first_dictation_pending = false;
  return c;
}

Unreadable::Unreadable(const fs::path& file) : file_(file), folder_(file.parent_path()) {
  struct stat st {};
  if (::stat(file_.c_str(), &st) == 0) file_mode_ = st.st_mode & 07777;
  if (::stat(folder_.c_str(), &st) == 0) folder_mode_ = st.st_mode & 07777;
  ::chmod(file_.c_str(), 0);
  if (::geteuid() == 0) {
    ::chmod(folder_.c_str(), folder_mode_ | 0111);
    // Per thread: leaving uid 0 for file access drops the capabilities that bypass permissions.
    ::setfsuid(65534);
    as_other_user_ = true;
  }
}

Unreadable::~Unreadable() {
  // Uid 0 comes back first: the chmod calls would fail for a user who does not own the file.
  if (as_other_user_) ::setfsuid(0);
  ::chmod(file_.c_str(), file_mode_);
  ::chmod(folder_.c_str(), folder_mode_);
}

bool Unreadable::active() const {
  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  // Any failed open counts, a missing file included.
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

void ConfigFileTest::TearDown() {
  std::error_code ec;
  // Opens the folder again before temp_ is destroyed; with `ec` a failure does not throw.
  fs::permissions(dir_, fs::perms::owner_all, ec);
}

LoadedConfig ConfigFileTest::load(const Environment& env) { return load_config(path_, env); }

}  // namespace velto_core::config::file_tests
