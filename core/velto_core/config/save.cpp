#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "velto_core/config/config_file.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_core::config {

namespace {

namespace fs = std::filesystem;

std::string system_message(int err) { return std::error_code(err, std::system_category()).message(); }

// Writes the whole text and flushes it to stable storage, so that the rename that follows
// can never expose an empty or partial file after a crash.
[[nodiscard]] std::expected<void, std::string> write_durably(const fs::path& path, std::string_view text) {
  // The settings name the user, their calendar accounts and their own server: owner only,
  // also for a temporary file left over from an older build.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_message(errno));
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(system_message(err));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(system_message(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(system_message(err));
  }
  if (::close(fd) != 0) return std::unexpected(system_message(errno));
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
                  {{"path", folder.string()}, {"err", system_message(err)}});
  }
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> make_private_folder(const fs::path& folder) {
  // Missing folders are made owner-only; an existing one of ours loses group and other access.
  fs::path at;
  for (const auto& part : folder) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_message(errno));
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(system_message(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::chmod(folder.c_str(), st.st_mode & 0700) != 0) {
    return std::unexpected(system_message(errno));
  }
  return {};
}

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

[[nodiscard]] std::expected<void, ConfigError> save_config(const fs::path& path, const AppConfig& config,
                                             const std::optional<ConfigTooNew>& write_refusal) {
  if (write_refusal) return std::unexpected(ConfigError{ConfigError::Kind::TooNew, {}, *write_refusal});
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    if (auto made = make_private_folder(folder); !made) return std::unexpected(ConfigError::write(made.error()));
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
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(ConfigError::write(system_message(errno)));
  sync_folder(folder.empty() ? fs::path(".") : folder);
  return {};
}

}  // namespace velto_core::config
