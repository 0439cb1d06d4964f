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
    case Kind::Unusable:
      return fmt::format("config is not saved this session, so that the settings it could not read are not written "
                         "over: {}",
                         detail);
  }
  return detail;
}

std::expected<fs::path, std::string> settings_write_target(const fs::path& path) {
  // Follows the links one by one, as the kernel does, so that a link whose target does not
  // exist yet still names where the file is to be made.
  constexpr int kMaxLinks = 40;
  fs::path at = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code ec;
    const auto status = fs::symlink_status(at, ec);
    if (ec && status.type() != fs::file_type::not_found) return std::unexpected(ec.message());
    if (status.type() != fs::file_type::symlink) {
      if (i == 0) return at;
      // The folder that holds the target, without the links and ".." on the way there.
      auto folder = fs::canonical(at.parent_path(), ec);
      return ec ? at : folder / at.filename();
    }
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) return std::unexpected(ec.message());
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return std::unexpected(fmt::format("{} goes through more than {} symbolic links", path.string(), kMaxLinks));
}

std::string config_text(const AppConfig& config) {
  auto text = velto_base::json::to_text(config, velto_base::json::Style::Pretty);
  return text ? std::move(*text) : std::string();
}

[[nodiscard]] std::expected<void, ConfigError> save_config(const fs::path& path, const AppConfig& config,
                                             const std::optional<WriteRefusal>& write_refusal) {
  if (write_refusal) {
    if (const auto* too_new = std::get_if<ConfigTooNew>(&*write_refusal)) {
      return std::unexpected(ConfigError{ConfigError::Kind::TooNew, {}, *too_new});
    }
    return std::unexpected(
        ConfigError{ConfigError::Kind::Unusable, std::get<ConfigUnusable>(*write_refusal).reason, {}});
  }
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    if (auto made = make_private_folder(folder); !made) return std::unexpected(ConfigError::write(made.error()));
  }
  auto text = velto_base::json::to_text(config, velto_base::json::Style::Pretty);
  if (!text) return std::unexpected(ConfigError::write(text.error()));
  // The next start would refuse a larger file and run on defaults.
  if (text->size() > kMaxConfigBytes) {
    return std::unexpected(ConfigError::write(fmt::format(
        "the settings would take {} bytes, more than the {} MiB a settings file may hold", text->size(),
        kMaxConfigBytes >> 20)));
  }
  if (!path.has_filename()) {
    return std::unexpected(ConfigError::write(fmt::format("config path {} has no file name", path.string())));
  }
  // A settings file linked from elsewhere (a dotfiles folder) is replaced where it lives;
  // renaming over the link would cut it.
  auto target = settings_write_target(path);
  if (!target) return std::unexpected(ConfigError::write(target.error()));
  fs::path temporary = *target;
  temporary += ".tmp";
  if (auto written = write_durably(temporary, *text); !written) {
    return std::unexpected(ConfigError::write(written.error()));
  }
  if (::rename(temporary.c_str(), target->c_str()) != 0) return std::unexpected(ConfigError::write(system_message(errno)));
  const fs::path target_folder = target->parent_path();
  sync_folder(target_folder.empty() ? fs::path(".") : target_folder);
  return {};
}

}  // namespace velto_core::config
