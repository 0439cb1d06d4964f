#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "velto_core/config/config_file.hpp"
#include "velto_core/config/migrate.hpp"
#include "velto_base/json/parse_tree.hpp"
#include "velto_base/json/tree.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"

extern char** environ;

namespace velto_core::config {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "velto_core::config";
constexpr std::string_view kEnvPrefix = "velto__";
constexpr std::size_t kBackupsKept = 3;

std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

[[nodiscard]] std::expected<std::string, std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Puts `value` at the dotted key path, making objects on the way.
void set_path(nlohmann::json& root, const std::vector<std::string>& keys, const std::string& value) {
  nlohmann::json* node = &root;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!node->is_object()) *node = nlohmann::json::object();
    node = &(*node)[keys[i]];
  }
  *node = value;
}

// Variables named VELTO__A__B (any letter case) set the key a.b to their text, always a string.
[[nodiscard]] std::expected<void, std::string> apply_environment(nlohmann::json& root, const Environment& environment) {
  for (const auto& entry : environment) {
    const auto eq = entry.find('=');
    const std::string_view name = std::string_view(entry).substr(0, eq);
    const std::string_view value = eq == std::string::npos ? std::string_view() : std::string_view(entry).substr(eq + 1);
    const std::string lowered = lower(name);
    if (!lowered.starts_with(kEnvPrefix)) continue;
    if (!velto_base::text::is_valid_utf8(name) || !velto_base::text::is_valid_utf8(value)) {
      return std::unexpected(fmt::format("env variable {} contains non-Unicode data: {}", velto_base::json::quoted(name),
                                         velto_base::json::quoted(value)));
    }
    std::vector<std::string> keys;
    std::string_view rest = std::string_view(lowered).substr(kEnvPrefix.size());
    while (true) {
      const auto sep = rest.find("__");
      keys.emplace_back(rest.substr(0, sep));
      if (sep == std::string_view::npos) break;
      rest = rest.substr(sep + 2);
    }
    if (std::any_of(keys.begin(), keys.end(), [](const auto& k) { return k.empty(); })) continue;
    if (!root.is_object()) continue;  // the migration refuses such a root anyway
    set_path(root, keys, std::string(value));
  }
  return {};
}

// The file, then the environment overlay, as one tree.
[[nodiscard]] std::expected<nlohmann::json, std::string> layered_read(const fs::path& path, const Environment& environment) {
  auto text = read_file(path);
  if (!text) return std::unexpected(fmt::format("could not read {}: {}", path.string(), text.error()));
  auto doc = velto_base::json::parse(*text);
  if (!doc) return std::unexpected(fmt::format("{} in {}", doc.error().text(), path.string()));
  nlohmann::json tree = velto_base::json::to_tree(*doc);
  if (auto applied = apply_environment(tree, environment); !applied) return std::unexpected(applied.error());
  return tree;
}

std::string join(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}

// The defaults for a file that exists but cannot be used: no setup, no pending dictation.
AppConfig fallback_config() {
  AppConfig c = config_defaults();
  c.setup_step.reset();
  c.first_dictation_pending = false;
  return c;
}

LoadedConfig load_failed(const fs::path& path, const std::string& error_text) {
  const ConfigError error = ConfigError::read(error_text);
  velto_base::logging::warn(kTarget, "config load failed, falling back to defaults",
                {{"path", path.string()}, {"error", error.message()}});
  backup_unparseable_config(path);
  return {fallback_config(), std::nullopt,
          fmt::format("config at {} could not be loaded ({}); using defaults", path.string(), error.message())};
}

LoadedConfig load_too_new(const fs::path& path, std::uint64_t found) {
  velto_base::logging::warn(kTarget,
                "config load failed: on-disk config version is newer than this build supports (a downgrade, not "
                "corruption); falling back to defaults and refusing every config write for this session",
                {{"path", path.string()}, {"found_version", found}, {"max_version", kSchemaVersion}});
  backup_unparseable_config(path);
  return {fallback_config(), ConfigTooNew{found, kSchemaVersion},
          fmt::format("config at {} is from a newer version of Velto (config v{}) than this build supports (up to "
                      "v{}). This build is OLDER than the one that last saved your settings. Your settings on disk "
                      "are untouched, but this session is running on defaults and cannot change settings until you "
                      "install a newer build.",
                      path.string(), found, kSchemaVersion)};
}

// The number after "<name>.bak." when the rest of the entry name is one (an optional "+",
// then decimal digits up to 128 bits), as digits without leading zeros.
std::optional<std::string> backup_number(std::string_view entry, std::string_view prefix) {
  if (!entry.starts_with(prefix)) return std::nullopt;
  std::string_view rest = entry.substr(prefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  while (rest.size() > 1 && rest.front() == '0') rest.remove_prefix(1);
  constexpr std::string_view kMax128 = "340282366920938463463374607431768211455";
  if (rest.size() > kMax128.size() || (rest.size() == kMax128.size() && rest > kMax128)) return std::nullopt;
  return std::string(rest);
}

void prune_backups(const fs::path& path) {
  const std::string prefix = path.filename().string() + ".bak.";
  std::error_code ec;
  fs::directory_iterator it(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
  if (ec) return;
  std::vector<std::pair<std::string, fs::path>> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto n = backup_number(it->path().filename().string(), prefix)) found.emplace_back(std::move(*n), it->path());
  }
  if (found.size() <= kBackupsKept) return;
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
  });
  for (std::size_t i = 0; i + kBackupsKept < found.size(); ++i) fs::remove(found[i].second, ec);
}

}  // namespace

void backup_unparseable_config(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return;
  if (!path.has_filename()) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  fs::path backup = path;
  backup.replace_filename(fmt::format("{}.bak.{}", path.filename().string(), ms));
  // A backup holds the same private settings as the file itself.
  const int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) err = errno;
  if (fd >= 0) {
    std::size_t done = 0;
    while (done < bytes->size() && err == 0) {
      const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno != EINTR) err = errno;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
  }
  if (err != 0) {
    velto_base::logging::warn(kTarget,
                  "failed to back up an unparseable config file before falling back to defaults -- continuing with "
                  "defaults regardless (this must never block config loading)",
                  {{"path", backup.string()}, {"err", os_error(err)}});
    return;
  }
  velto_base::logging::info(kTarget, "backed up an unparseable config file before falling back to defaults",
                {{"path", backup.string()}});
  prune_backups(path);
}

LoadedConfig load_config(const fs::path& path) {
  Environment environment;
  for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
  return load_config(path, environment);
}

LoadedConfig load_config(const fs::path& path, const Environment& environment) {
  // Only a file that is not there is a fresh install; one we cannot examine may hold the
  // user's settings, and must not be taken for absent (a later save would overwrite it).
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return {config_defaults(), std::nullopt, std::nullopt};
  if (ec) return load_failed(path, fmt::format("could not examine {}: {}", path.string(), ec.message()));

  auto tree = layered_read(path, environment);
  if (!tree) return load_failed(path, tree.error());

  auto migrated = migrate::migrate_config(std::move(*tree));
  if (!migrated) {
    using Kind = migrate::ConfigMigrationError::Kind;
    switch (migrated.error().kind) {
      case Kind::RootNotObject:
        return load_failed(path, "config root is not a JSON object");
      case Kind::InvalidVersion:
        return load_failed(path, fmt::format("config version field is not a valid non-negative integer: {}",
                                             velto_base::json::dump_tree(migrated.error().invalid_version)));
      case Kind::VersionTooNew:
        return load_too_new(path, migrated.error().found_version);
    }
  }

  auto record = velto_base::json::read_tree<AppConfig>(migrated->config);
  if (!record) return load_failed(path, record.error().text());

  LoadedConfig out{std::move(*record), std::nullopt, std::nullopt};
  const auto& missing = migrated->missing_fields;
  const auto& malformed = migrated->malformed_fields;
  if (missing.empty() && malformed.empty()) return out;
  std::vector<std::string> phrases;
  if (!missing.empty()) {
    phrases.push_back(fmt::format("missing field(s) [{}] (used defaults for those fields only)", join(missing, ", ")));
  }
  if (!malformed.empty()) {
    phrases.push_back(
        fmt::format("malformed field(s) [{}] (used defaults for those fields only)", join(malformed, ", ")));
  }
  out.warning = fmt::format("config at {} had {}; the rest of the file was kept", path.string(), join(phrases, " and "));
  velto_base::logging::warn(kTarget,
                "config had missing and/or malformed field(s) at the current schema version; backfilled/defaulted "
                "those fields only, kept the rest",
                {{"path", path.string()}, {"missing_fields", join(missing, ",")}, {"malformed_fields", join(malformed, ",")}});
  return out;
}

}  // namespace velto_core::config
