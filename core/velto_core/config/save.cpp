#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "velto_core/config/config_file.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_core::config {

namespace {

namespace fs = std::filesystem;

std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

// Writes the whole text and flushes it to stable storage, so that the rename that follows
// can never expose an empty or partial file after a crash.
std::expected<void, std::string> write_durably(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  if (::close(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

// Makes the rename itself durable.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (::fsync(fd) != 0) err = errno;
    ::close(fd);
  }
  // The new file is in place either way; only its survival of a power cut is in doubt.
  if (err != 0) {
    velto_base::logging::warn("velto_core::config", "could not flush the settings folder after saving",
                  {{"path", folder.string()}, {"err", os_error(err)}});
  }
}

}  // namespace

std::string ConfigError::message() const {
  switch (kind) {
    case Kind::Read:
      return fmt::format("could not read/parse config: {}", detail);
    case Kind::Write:
      return fmt::format("could not write config: {}", detail);
    case Kind::TooNew:
      return fmt::format(
          "config version {} is newer than this build supports (max {}); this looks like an older build running "
          "against a newer config, not a corrupt file",
          too_new.found_version, too_new.max_version);
  }
  return detail;
}

std::string config_text(const AppConfig& config) {
  auto text = velto_base::json::to_text(config, velto_base::json::Style::Pretty);
  return text ? std::move(*text) : std::string();
}

std::expected<void, ConfigError> save_config(const fs::path& path, const AppConfig& config,
                                             const std::optional<ConfigTooNew>& write_refusal) {
  if (write_refusal) return std::unexpected(ConfigError{ConfigError::Kind::TooNew, {}, *write_refusal});
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ConfigError::write(ec.message()));
  }
  auto text = velto_base::json::to_text(config, velto_base::json::Style::Pretty);
  if (!text) return std::unexpected(ConfigError::write(text.error()));
  if (!path.has_filename()) {
    return std::unexpected(ConfigError::write(fmt::format("config path {} has no file name", path.string())));
  }
  fs::path temporary = path;
  temporary += ".tmp";
  if (auto written = write_durably(temporary, *text); !written) {
    return std::unexpected(ConfigError::write(written.error()));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(ConfigError::write(os_error(errno)));
  sync_folder(folder.empty() ? fs::path(".") : folder);
  return {};
}

}  // namespace velto_core::config
