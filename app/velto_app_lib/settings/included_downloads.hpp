#pragma once
// Keeps the included models on disk: one runner per process fetches every planned model that is
// missing, shows a status row per role, retries failures after 60, 300 and 900 seconds (at once
// when the hub becomes reachable again or the user asks), holds a download back while the disk
// lacks room, removes models earlier releases kept, and makes a downloaded dictation model the
// one in force. Passes run as blocking jobs; the wait between them is a timer, not a thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_app_lib/settings/included_models.hpp"
#include "velto_app_lib/settings/model_download.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/telemetry/signals.hpp"

namespace velto_app_lib::settings {

struct FetchState {
  enum class Kind : std::uint8_t { Waiting, Fetching, Ready, Failed, NeedsSpace, Unavailable };
  Kind kind = Kind::Waiting;
  std::optional<std::uint8_t> percent;       // fetching
  std::optional<std::uint32_t> remaining_s;  // fetching
  std::string error;                         // failed
  std::uint64_t needed_bytes = 0;            // needsSpace
  std::uint64_t free_bytes = 0;              // needsSpace
  UnavailableReason reason = UnavailableReason::NotInThisBuild;  // unavailable
  friend bool operator==(const FetchState&, const FetchState&) = default;
};

struct IncludedDownload {
  IncludedRole role = IncludedRole::Dictation;
  std::optional<std::string> model_id;
  std::optional<std::string> label;
  std::optional<std::uint64_t> bytes;
  FetchState fetch;
  bool replacing = false;
  std::optional<IncludedRole> mirrors;
  friend bool operator==(const IncludedDownload&, const IncludedDownload&) = default;
};

enum class RunReason : std::uint8_t { Launch, Poke, Timer };

// What one runner remembers between its passes.
struct RunnerState {
  struct Failed {
    std::string error;
    velto_base::clock::MonoTime retry_at;
    std::uint32_t attempts = 0;
  };
  std::vector<IncludedDownload> rows;
  std::map<std::string, Failed> failed;
  std::map<std::string, std::uint64_t> space;
  std::set<std::pair<velto_core::telemetry::ModelTier, velto_core::telemetry::DownloadResult>> reported;
  bool offline = false;
};

// 60 s after the first failure, 300 s after the second, 900 s from the third on.
std::chrono::seconds retry_delay(std::uint32_t attempts);

// Reports (done, total or 0 when unknown) of one fetch.
using FetchProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Everything a pass touches outside itself; the program builds it over the application, tests
// over fakes.
struct IncludedEnv {
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
  std::function<std::optional<velto_core::config::AppConfig>()> settings;
  std::function<ProfileView()> profile;
  std::function<bool(const ModelRef&)> installed;
  // Whether this build may fetch the model at all (its pins are published, or the hub is one
  // of the user's own); a model it may not fetch and that is not on disk is not in this build.
  std::function<bool(const ModelRef&)> offered;
  std::function<std::expected<void, std::string>(const ModelRef&, const FetchProgress&)> fetch;
  std::function<std::optional<std::uint64_t>()> free_space;
  std::function<bool()> hub_reachable;
  std::function<void(const std::vector<IncludedDownload>&)> publish;
  // Records a setup signal; false when it could not be recorded (nothing is remembered then).
  std::function<bool(velto_core::telemetry::ModelTier, velto_core::telemetry::DownloadResult)> record_signal;
  std::function<std::expected<void, std::string>(const ModelRef&)> remove_former;
  // Saves `asr_model` through the settings write path; the error when refused or not saved.
  std::function<std::expected<bool, std::string>(const std::string& model_id)> switch_dictation;
};

// One pass over the plan.
void run_included_downloads(RunnerState& state, const IncludedEnv& env, RunReason reason);
// The rows a status request answers before any pass published: ready, waiting or unavailable.
std::vector<IncludedDownload> provisional_included_rows(const IncludedEnv& env);

// The application's one runner and the rows it last published. Created empty at start-up.
struct IncludedDownloadsState {
  velto_base::sync::Mutex rows_mutex;
  std::optional<std::vector<IncludedDownload>> rows VELTO_GUARDED_BY(rows_mutex);

  std::atomic<bool> running{false};
  std::atomic<bool> started_once{false};

  // Whether a pass runs now, a start came in meanwhile, and which wait is current.
  velto_base::sync::Mutex phase_mutex;
  bool busy VELTO_GUARDED_BY(phase_mutex) = false;
  bool poke VELTO_GUARDED_BY(phase_mutex) = false;
  std::uint64_t wait_generation VELTO_GUARDED_BY(phase_mutex) = 0;

  // Touched only by the pass that runs (passes never overlap).
  RunnerState runner;
  VerifiedFiles verified;

  // The user's pins as the last start saw them (`velto_asr::models::user_pins_generation`).
  std::atomic<std::uint64_t> pins_seen{0};
};

// How a runner's passes are scheduled. `launch` runs a job off the caller's thread and may
// fail to; `after` runs one later, and never when the application is ending.
struct RunnerHost {
  std::function<bool(std::function<void()>)> launch;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
  std::function<void(const std::vector<IncludedDownload>&)> emit;
};

// Starts the runner, or wakes it: a failed start clears `running` so the next start tries again.
void start_included_runner(const std::shared_ptr<IncludedDownloadsState>& state, const RunnerHost& host,
                           std::function<IncludedEnv()> make_env);
// The stored rows, or none before the first publication.
std::optional<std::vector<IncludedDownload>> included_downloads_snapshot(IncludedDownloadsState& state);

}  // namespace velto_app_lib::settings

VELTO_JSON_CODEC(velto_app_lib::settings::IncludedDownload);
