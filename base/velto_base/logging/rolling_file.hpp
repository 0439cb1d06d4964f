#pragma once
// The rolling log file: "velto.log.<UTC date>" in the log folder, a new file at UTC midnight,
// and at most two files kept (the previous one and the current one).
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velto_base/clock/clock.hpp"

namespace velto_base::logging {

inline constexpr const char* kLogFilePrefix = "velto.log";

class RollingFile {
 public:
  // Prunes old files and opens (appending) today's file. The error says what failed, a
  // colon, a blank and the system's error.
  static std::expected<RollingFile, std::string> open(std::filesystem::path dir,
                                                      const clock::Clock& clock = clock::real_clock());
  RollingFile(RollingFile&& other) noexcept;
  RollingFile& operator=(RollingFile&& other) noexcept;
  ~RollingFile();

  // Appends the bytes as they are, first moving to a new file when the UTC date changed.
  void write(std::string_view bytes);
  void flush();
  const std::filesystem::path& path() const { return path_; }

  // "velto.log.2026-12-15" for any time on that UTC day.
  static std::string file_name_for(clock::WallTime time);

 private:
  RollingFile(std::filesystem::path dir, const clock::Clock& clock) : dir_(std::move(dir)), clock_(&clock) {}
  std::expected<void, std::string> open_for(clock::WallTime now);

  std::filesystem::path dir_;
  const clock::Clock* clock_;
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  long long day_ = 0;
};

}  // namespace velto_base::logging
