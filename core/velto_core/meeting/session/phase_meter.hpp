#pragma once
// What each phase of a meeting cost the machine: wall and CPU time and resident memory of this
// process (with its own peak for the phase's first 20 seconds), of the local model server when
// one runs, and the CPU time of the web view's processes. Sampled by ticks of a loop that runs
// anyway, or by its own thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/worker.hpp"
#include "velto_core/meeting/session/session.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"

namespace velto_core::meeting::session {

struct ProcessReading {
  std::uint64_t rss_mb = 0;
  std::uint64_t cpu_ms = 0;
};

class ProcessSampler {
 public:
  virtual ~ProcessSampler() = default;
  virtual std::optional<ProcessReading> sample_self() = 0;
  virtual std::optional<ProcessReading> sample_process(std::uint32_t pid) = 0;
  virtual std::optional<std::vector<std::pair<std::uint32_t, std::uint64_t>>> sample_webview_processes() = 0;
};

// The program's sampler: this process and the web view's through the process table.
class SystemProcessSampler final : public ProcessSampler {
 public:
  explicit SystemProcessSampler(std::shared_ptr<sysinfo::Sampler> sampler) : sampler_(std::move(sampler)) {}
  std::optional<ProcessReading> sample_self() override { return sample_process(sampler_->info().current_pid()); }
  std::optional<ProcessReading> sample_process(std::uint32_t pid) override {
    auto s = sampler_->sample_process_resources(pid);
    if (!s) return std::nullopt;
    return ProcessReading{s->rss_mb, s->cpu_ms};
  }
  std::optional<std::vector<std::pair<std::uint32_t, std::uint64_t>>> sample_webview_processes() override {
    return sampler_->webview_cpu_samples();
  }

 private:
  std::shared_ptr<sysinfo::Sampler> sampler_;
};

// The local model server's process id, when one runs.
using SidecarPidSource = std::function<std::optional<std::uint32_t>()>;

inline constexpr std::chrono::seconds kStartupWindow{20};

class PhaseMeter final : public SessionPhaseMeter {
 public:
  PhaseMeter(std::shared_ptr<ProcessSampler> sampler, SidecarPidSource sidecar = {},
             const velto_base::clock::Clock& clock = velto_base::clock::real_clock());

  void start(trace::MeetingPhase phase) override;
  void tick() override;
  void sample() override;
  trace::PhaseResources finish() override;
  std::optional<std::uint64_t> resident_mb() override;
  std::optional<std::uint64_t> process_resident_mb() override;
  // The phase's age; what the meter thread waits by.
  std::chrono::nanoseconds age() const;

 private:
  struct State {
    trace::MeetingPhase phase = trace::MeetingPhase::Recording;
    velto_base::clock::MonoTime start;
    std::optional<velto_base::clock::MonoTime> last_sample;
    std::optional<trace::PhaseResources> finished;
    std::optional<std::uint64_t> cpu_last;
    std::uint64_t cpu_total = 0;
    bool cpu_read = false;
    std::optional<std::uint64_t> rss_peak, rss_start, rss_startup_peak, rss_last;
    std::optional<std::uint32_t> sidecar_pid;
    std::optional<std::uint64_t> sidecar_cpu_last;
    std::uint64_t sidecar_cpu_total = 0;
    std::optional<std::uint64_t> sidecar_rss_peak;
    std::optional<std::vector<std::pair<std::uint32_t, std::uint64_t>>> webview_last;
    std::uint64_t webview_total = 0;
  };
  void sample_locked() VELTO_REQUIRES(mu_);

  std::shared_ptr<ProcessSampler> sampler_;
  SidecarPidSource sidecar_;
  const velto_base::clock::Clock* clock_;
  mutable velto_base::sync::Mutex mu_;
  State state_ VELTO_GUARDED_BY(mu_);
};

// "velto-meeting-phase-meter": samples once a second in the phase's first 20 s, then every 5 s,
// until the handle is dropped. Without a thread the phase is sampled only by its callers.
std::optional<velto_base::thread::Worker<>> spawn_phase_meter(std::shared_ptr<PhaseMeter> meter);

}  // namespace velto_core::meeting::session
