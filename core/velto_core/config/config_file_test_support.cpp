#include "velto_core/config/config_file_test_support.hpp"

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

void ConfigFileTest::TearDown() {
  std::error_code ec;
  fs::permissions(dir_, fs::perms::owner_all, ec);
}

LoadedConfig ConfigFileTest::load(const Environment& env) { return load_config(path_, env); }

}  // namespace velto_core::config::file_tests
