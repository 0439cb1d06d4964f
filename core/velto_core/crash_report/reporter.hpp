#pragma once
// Once per run the thread "velto-crash-reports" gathers the crashes that earlier runs (or
// this one) left behind: local crash report files, .ips reports when a folder of them is
// given, and systemd-coredump's journal records. Each crash not handed over before goes to
// the trace sink once; what was handed over is remembered in "reported.json".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/crash_report/activity.hpp"
#include "velto_core/crash_report/reported_keys.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"
#include "velto_core/trace/machine_info.hpp"
#include "velto_core/telemetry/trace_sink.hpp"
#include "velto_platform/crash/coredump_journal.hpp"

namespace velto_core::crash_report {

inline constexpr std::size_t kRememberedKeys = 512;
inline constexpr std::size_t kCrashesPerPass = 10;
// Crash report files whose crash has been handed over are deleted after this long.
inline constexpr std::chrono::milliseconds kCrashFileRetention = std::chrono::hours(24 * 30);

struct CrashReporterConfig {
  std::filesystem::path crashes_dir;
  std::optional<std::filesystem::path> diagnostic_reports;
  std::shared_ptr<velto_platform::crash::CoredumpJournal> journal;  // none: no native source
  std::shared_ptr<sysinfo::Sampler> sampler;  // the machine facts; none: only the OS name
};

struct CrashReporter {
  CrashReporterConfig config;
  trace::MachineInfo machine;
  std::optional<RunMarker> previous;
  std::uint32_t current_pid = 0;
  bool warned = false;

  void warn_once(std::string_view message, std::string_view err);
};

// One pass over every source; `now_unix_ms` ages out old crash report files.
void crash_reporter_run(CrashReporter& reporter, telemetry::TraceSink& sink, std::uint64_t now_unix_ms);

// Runs `job` once, `delay` from now, where it may block (the application's runtime posts it).
using DelayedJob = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;

// Starts the reporter as delayed jobs: the marker at once, a pass 10 s later and a second pass
// 60 s after that.
void start_crash_reporter(CrashReporterConfig config, std::string build, telemetry::SharedTraceSink sink,
                          DelayedJob after);

}  // namespace velto_core::crash_report
