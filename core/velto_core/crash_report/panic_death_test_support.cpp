#include "velto_core/crash_report/panic_death_test_support.hpp"

#include <algorithm>
#include <cstdlib>

namespace velto_core::crash_report::panic_tests {

std::vector<std::filesystem::path> crash_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().filename().string().starts_with("crash-")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

SharedDir::SharedDir() {
  if (const char* env = std::getenv("VELTO_PANIC_TEST_DIR")) {
    path = env;
  } else {
    own.emplace();
    path = own->path();
    ::setenv("VELTO_PANIC_TEST_DIR", path.c_str(), 1);
  }
}

SharedDir::~SharedDir() {
  if (own) ::unsetenv("VELTO_PANIC_TEST_DIR");
}

}  // namespace velto_core::crash_report::panic_tests
