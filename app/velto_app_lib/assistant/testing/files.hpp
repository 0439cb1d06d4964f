#pragma once
// Files for the client configuration tests: a file with its folders, a program script; and
// comparisons of the page records that the tests expect.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "velto_app_lib/records/model_views.hpp"

namespace velto_app_lib::assistant::testing {

inline void put_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put_program(const std::filesystem::path& p, std::string_view script = "#!/bin/sh\nexit 0\n") {
  put_file(p, script);
  ::chmod(p.c_str(), 0755);
}

}  // namespace velto_app_lib::assistant::testing

namespace velto_app_lib::records {

inline bool operator==(const ClientActionView& a, const ClientActionView& b) { return a.action == b.action && a.confirm == b.confirm; }
inline bool operator==(const ClientSnippet& a, const ClientSnippet& b) {
  return a.client == b.client && a.place == b.place && a.text == b.text;
}

}  // namespace velto_app_lib::records
