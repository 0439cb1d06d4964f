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

// Reads a settings file, or a backup, whole: only a regular file, only up to the size cap, into
// one buffer. A pipe is opened without waiting for a writer and then refused.
[[nodiscard]] std::expected<std::string, std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("it is not a regular file"));
  const auto too_large = [] {
    return std::unexpected(fmt::format("it is larger than the {} MiB a settings file may hold", kMaxConfigBytes >> 20));
  };
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxConfigBytes) return too_large();
  // One byte more than the file's size shows whether it grew while it was read.
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done == out.size()) {
      if (done > kMaxConfigBytes) return too_large();
      out.resize(std::min(out.size() * 2, kMaxConfigBytes + 1));
    }
  }
  out.resize(done);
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

bool names_overrides(const Environment& environment) {
  return std::any_of(environment.begin(), environment.end(),
                     [](const std::string& entry) { return lower(entry.substr(0, kEnvPrefix.size())) == kEnvPrefix; });
}

// Variables named VELTO__A__B (any letter case) set the key a.b to their text, always a string.
// Returns how many keys were set.
[[nodiscard]] std::expected<std::size_t, std::string> apply_environment(nlohmann::json& root,
                                                                        const Environment& environment) {
  std::size_t set = 0;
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
    ++set;
  }
  return set;
}

// The file's text without a UTF-8 byte-order mark, which some editors put in front.
std::string_view without_bom(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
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

void backup_bytes(const fs::path& path, std::string_view bytes);

LoadedConfig load_failed(const fs::path& path, const std::string& error_text, std::string_view bytes) {
  const ConfigError error = ConfigError::read(error_text);
  velto_base::logging::warn(kTarget, "config load failed, falling back to defaults",
                {{"path", path.string()}, {"error", error.message()}});
  backup_bytes(path, bytes);
  return {fallback_config(), std::nullopt,
          fmt::format("config at {} could not be loaded ({}); using defaults", path.string(), error.message())};
}

LoadedConfig load_too_new(const fs::path& path, std::uint64_t found, std::string_view bytes) {
  velto_base::logging::warn(kTarget,
                "config load failed: on-disk config version is newer than this build supports (a downgrade, not "
                "corruption); falling back to defaults and refusing every config write for this session",
                {{"path", path.string()}, {"found_version", found}, {"max_version", kSchemaVersion}});
  backup_bytes(path, bytes);
  return {fallback_config(), ConfigTooNew{found, kSchemaVersion},
          fmt::format("config at {} is from a newer version of Velto (config v{}) than this build supports (up to "
                      "v{}). This build is OLDER than the one that last saved your settings. Your settings on disk "
                      "are untouched, but this session is running on defaults and cannot change settings until you "
                      "install a newer build.",
                      path.string(), found, kSchemaVersion)};
}

// A file that is there but cannot be read may hold everything the user set: no save of this
// session may replace it with defaults.
LoadedConfig load_unreadable(const fs::path& path, std::string reason) {
  velto_base::logging::warn(kTarget,
                            "config could not be read; running on defaults and refusing every config write for this "
                            "session so that the file is not replaced",
                            {{"path", path.string()}, {"error", reason}});
  std::string warning = fmt::format(
      "config at {} could not be read ({}). Your settings on disk are untouched, but this session is running on "
      "defaults and cannot change settings until Velto can read the file and is started again.",
      path.string(), reason);
  return {fallback_config(), ConfigUnusable{ConfigUnusable::Source::File, std::move(reason)}, std::move(warning)};
}

// The overrides from the environment did not apply, while the file alone did: run on the
// file's settings and save nothing, since a save would drop the overrides' intent or write
// the session's stand-ins over the file.
LoadedConfig load_without_environment(const fs::path& path, AppConfig file_config, std::string reason) {
  velto_base::logging::warn(kTarget,
                            "the VELTO__ environment overrides could not be applied; running on the settings file "
                            "without them and refusing every config write for this session",
                            {{"path", path.string()}, {"error", reason}});
  std::string warning = fmt::format(
      "the VELTO__ environment variables could not be applied to your settings ({}). Velto is using the settings in "
      "{} without them and cannot change settings this session; correct or remove those variables and start Velto "
      "again.",
      reason, path.string());
  return {std::move(file_config), ConfigUnusable{ConfigUnusable::Source::Environment, std::move(reason)},
          std::move(warning)};
}

// What migrating and reading a tree came to when it did not give a record.
struct Unloadable {
  std::string error;                 // a load failure's text
  std::optional<std::uint64_t> too_new;  // the version of a newer file instead
};

[[nodiscard]] std::expected<LoadedConfig, Unloadable> settle(const fs::path& path, nlohmann::json tree) {
  auto migrated = migrate::migrate_config(std::move(tree));
  if (!migrated) {
    using Kind = migrate::ConfigMigrationError::Kind;
    switch (migrated.error().kind) {
      case Kind::RootNotObject: return std::unexpected(Unloadable{"config root is not a JSON object", std::nullopt});
      case Kind::InvalidVersion:
        return std::unexpected(Unloadable{fmt::format("config version field is not a valid non-negative integer: {}",
                                                      velto_base::json::dump_tree(migrated.error().invalid_version)),
                                          std::nullopt});
      case Kind::VersionTooNew: return std::unexpected(Unloadable{{}, migrated.error().found_version});
    }
  }
  auto record = velto_base::json::read_tree<AppConfig>(migrated->config);
  if (!record) return std::unexpected(Unloadable{record.error().text(), std::nullopt});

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

// A save cut short leaves its temporary file; the next save would write it again anyway.
void remove_stale_temporary(const fs::path& path) {
  if (!path.has_filename()) return;
  std::vector<fs::path> temporaries{fs::path(path) += ".tmp"};
  if (auto target = settings_write_target(path); target && *target != path) temporaries.push_back(*target += ".tmp");
  for (const auto& t : temporaries) {
    struct stat st {};
    if (::lstat(t.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(t.c_str()) == 0) {
      velto_base::logging::info(kTarget, "removed the temporary file of an interrupted settings save", {{"path", t.string()}});
    }
  }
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

// The backups beside the settings file, by their number, oldest first.
std::vector<fs::path> numbered_backups(const fs::path& path) {
  const std::string prefix = path.filename().string() + ".bak.";
  std::error_code ec;
  fs::directory_iterator it(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
  if (ec) return {};
  std::vector<std::pair<std::string, fs::path>> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto n = backup_number(it->path().filename().string(), prefix)) found.emplace_back(std::move(*n), it->path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
  });
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// Keeps the oldest backup and the newest others. A failure that keeps coming back backs up
// the file at every start; the oldest backup is the one that still holds the user's settings.
void prune_backups(const fs::path& path) {
  const auto found = numbered_backups(path);
  if (found.size() <= kBackupsKept) return;
  std::error_code ec;
  for (std::size_t i = 1; i + kBackupsKept - 1 < found.size(); ++i) fs::remove(found[i], ec);
}

void backup_bytes(const fs::path& path, std::string_view bytes) {
  if (!path.has_filename()) return;
  for (const auto& existing : numbered_backups(path)) {
    std::error_code ec;
    if (fs::file_size(existing, ec) != bytes.size() || ec) continue;
    if (auto held = read_file(existing); held && *held == bytes) {
      velto_base::logging::info(kTarget, "an unparseable config file is already backed up; no new backup",
                                {{"path", existing.string()}});
      return;
    }
  }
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
    while (done < bytes.size() && err == 0) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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

}  // namespace

void backup_unparseable_config(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return;
  backup_bytes(path, *bytes);
}

LoadedConfig load_config(const fs::path& path) {
  Environment environment;
  for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
  return load_config(path, environment);
}

LoadedConfig load_config(const fs::path& path, const Environment& environment) {
  remove_stale_temporary(path);
  // Only a file that is not there is a fresh install; one we cannot examine may hold the
  // user's settings, and must not be taken for absent (a later save would overwrite it).
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return {config_defaults(), std::nullopt, std::nullopt};
  if (ec) return load_unreadable(path, fmt::format("could not examine it: {}", ec.message()));

  auto bytes = read_file(path);
  if (!bytes) return load_unreadable(path, bytes.error());
  nlohmann::json file_tree;
  {
    auto doc = velto_base::json::parse(without_bom(*bytes));
    if (!doc) return load_failed(path, fmt::format("{} in {}", doc.error().text(), path.string()), *bytes);
    file_tree = velto_base::json::to_tree(*doc);
  }

  std::expected<LoadedConfig, Unloadable> loaded = std::unexpected(Unloadable{});
  if (!names_overrides(environment)) {
    loaded = settle(path, std::move(file_tree));
  } else {
    nlohmann::json tree = file_tree;
    auto overridden = apply_environment(tree, environment);
    loaded = overridden ? settle(path, std::move(tree)) : std::unexpected(Unloadable{overridden.error(), std::nullopt});
    if (!loaded) {
      // Whether the overrides are to blame: the file alone may load.
      auto alone = settle(path, std::move(file_tree));
      if (alone) return load_without_environment(path, std::move(alone->config), loaded.error().error);
      loaded = std::move(alone);
    }
  }
  if (loaded) return std::move(*loaded);
  if (loaded.error().too_new) return load_too_new(path, *loaded.error().too_new, *bytes);
  return load_failed(path, loaded.error().error, *bytes);
}

}  // namespace velto_core::config
