#pragma once
// Fetching one local language model into the model hub's cache: the blocking download with its
// checks, the progress it reports (throttled so a large model does not flood the windows), and
// the record of files whose digest was already checked in this run.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "velto_base/json/codec.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/llm/local_model.hpp"
#include "velto_core/llm/local_runtime/runtime_error.hpp"

namespace velto_app_lib::settings {

using velto_core::llm::LocalModelEntry;
using velto_core::llm::local_runtime::LocalRuntimeError;

// The payload of "local-model-download-progress".
struct DownloadProgress {
  std::string model_id;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// Passes the first report, the one that reaches the total, and in between one whenever the
// whole percent changes or `interval` has passed since the last one passed.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(const velto_base::clock::Clock& clock,
                            std::chrono::milliseconds interval = std::chrono::milliseconds(100))
      : clock_(&clock), interval_(interval) {}
  [[nodiscard]] bool pass(std::uint64_t done, std::uint64_t total);

 private:
  const velto_base::clock::Clock* clock_;
  std::chrono::milliseconds interval_;
  std::optional<velto_base::clock::MonoTime> last_time_;
  std::uint64_t last_percent_ = 0;
  bool finished_ = false;
};

// Files whose SHA-256 was checked in this run, by path, with the size and modification time
// they had then: a file changed since is checked again.
class VerifiedFiles {
 public:
  [[nodiscard]] bool known(const std::filesystem::path& path, const std::string& sha256) const;
  void remember(const std::filesystem::path& path, const std::string& sha256);
  void forget(const std::filesystem::path& path);

 private:
  struct Stamp {
    std::string sha256;
    std::uint64_t size = 0;
    std::filesystem::file_time_type modified;
  };
  mutable velto_base::sync::Mutex mutex_;
  std::map<std::string, Stamp> files_ VELTO_GUARDED_BY(mutex_);
};

// Where and how a download runs. Tests point it at a fake hub and a private cache.
struct ModelDownloadEnv {
  std::filesystem::path cache_root;
  std::string endpoint;
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
  VerifiedFiles* verified = nullptr;  // none: every cached file is hashed again
};
// The hub's cache and address as the other tools of that cache find them.
[[nodiscard]] std::expected<ModelDownloadEnv, LocalRuntimeError> default_download_env(VerifiedFiles* verified);

// Why the entry is not fetched from this hub, or nothing: the built-in catalogue's pins are
// placeholders until the published files are pinned, and such a pin is never fetched from the
// public hub (it could never verify). A cache or a hub of the user's own may still serve it.
std::optional<std::string> local_download_refusal(const ModelDownloadEnv& env, const LocalModelEntry& entry);

using ProgressEmit = std::function<void(const DownloadProgress&)>;

// The cached file of the pinned model, checked against its SHA-256 unless this run already
// checked it unchanged. A file that does not match is removed. None when it is not cached.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, LocalRuntimeError> verified_cached_model(
    const ModelDownloadEnv& env, const LocalModelEntry& entry);

// Fetches the entry's pinned file into the cache unless a checked copy is there, then checks
// its size and SHA-256. `emit` hears the start at 0, the transfer's throttled progress and
// the end at the full size; no report ever exceeds the catalogue size.
[[nodiscard]] std::expected<std::filesystem::path, LocalRuntimeError> download_local_model_blocking(
    const ModelDownloadEnv& env, const LocalModelEntry& entry, const ProgressEmit& emit);

// "<kind name>: <message>", as the interface shows a failed download.
std::string download_error_text(const LocalRuntimeError& error);

}  // namespace velto_app_lib::settings

VELTO_JSON_CODEC(velto_app_lib::settings::DownloadProgress);
