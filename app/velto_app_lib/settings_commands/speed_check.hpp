#pragma once
// The speed check: once per machine and configuration, when the machine qualifies and nothing
// else needs it, three sample dictations go through the local model server (a warm-up, a short
// and a long one); the two timings become a verdict that is stored under its key and handed to
// the local profile. It never competes with the user: it waits while anything records, on
// battery power and while the model is missing, and gives way at once to other work.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "velto_app_lib/settings/speed_verdicts.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_core/llm/local_model.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::settings_commands {

inline constexpr std::string_view kWarmUpSample = "Okay, um, just checking this is working.";
extern const std::string_view kShortSample;
extern const std::string_view kLongSample;
inline constexpr std::chrono::seconds kSampleLimit{20};

enum class OnBattery : std::uint8_t { No, Yes, Unknown };
// From the mains adapters the kernel lists: one online says no, all offline yes; none listed,
// or none readable, unknown.
OnBattery read_on_battery(const std::filesystem::path& power_supplies = "/sys/class/power_supply");

struct SpeedCheckFacts {
  bool verdict_stored = false;
  bool large = false;
  bool engine_reachable = false;
  bool model_on_disk = false;
  bool busy = false;
  velto_core::trace::LocalProfileLevel level = velto_core::trace::LocalProfileLevel::Base;
  OnBattery on_battery = OnBattery::Unknown;
  std::optional<velto_core::llm::local_runtime::LocalBackend> backend;  // none: no probe
};

enum class SpeedCheckDecision : std::uint8_t { GiveUp, Wait, Run };
SpeedCheckDecision decide_speed_check(const SpeedCheckFacts& facts);
// One info event; without facts, the missing application state.
void log_speed_check_decision(std::string_view message, const SpeedCheckFacts* facts);

// What the run watches while it waits: a preemption since it began or busy work ends it
// (asked every `tick`), and a sample's limit on `clock`.
struct RunWatch {
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
  std::chrono::milliseconds tick{250};
  std::function<bool()> interrupted;
  // Starts blocking work away from the watching thread.
  std::function<void(std::function<void()>)> spawn;
};

// The local model server as the run uses it; both block until done or `stop` is requested.
struct SpeedCheckSampler {
  std::function<std::expected<void, std::string>(std::stop_token)> wait_ready;
  std::function<std::expected<void, std::string>(std::string_view text, std::stop_token)> chat;
};

// One piece of work under the watch; `limit` none for the readiness wait.
settings::SampleResult watch_work(const std::function<std::expected<void, std::string>(std::stop_token)>& work,
                                  const RunWatch& watch, std::optional<std::chrono::nanoseconds> limit);
settings::SpeedCheckOutcome run_speed_check(const SpeedCheckSampler& sampler, const RunWatch& watch,
                                            std::chrono::nanoseconds limit = kSampleLimit);

// The cycles of one application run. `cycle` evaluates once and, when it decides to run, runs
// the check on the calling thread; it says what the next step is.
class SpeedCheckLoop {
 public:
  struct Options {
    std::filesystem::path power_supplies = "/sys/class/power_supply";
    // The sampler of the chosen model's server; the failure kind's name when it cannot be had.
    std::function<std::expected<SpeedCheckSampler, std::string>(const velto_core::llm::ModelTableEntry&)> sampler;
    RunWatch watch;
  };
  enum class Next : std::uint8_t { End, Pause };

  SpeedCheckLoop(shell::App& app, Options options);
  Next cycle();
  // Loaded at the first cycle; empty before.
  const settings::SpeedCheckStore& store() const { return store_; }

 private:
  shell::App& app_;
  Options options_;
  bool loaded_ = false;
  settings::SpeedCheckStore store_;
  bool logged_waiting_ = false;
};

// Near the end of start-up: nothing while a first-run setup is in progress; otherwise the
// cycles on the application's runtime, the first after two minutes, then one a minute.
void start_speed_check(shell::App& app, bool setup_in_progress);

}  // namespace velto_app_lib::settings_commands
