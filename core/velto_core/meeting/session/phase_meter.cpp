/*
 * Measures what a meeting phase costs by turning repeated process readings into CPU totals and
 * memory peaks. start clears the state and takes the baseline, tick, sample and resident_mb add
 * readings, and finish takes a last one and freezes the result until the next start. The mutex
 * guards that state because a meter thread and other callers may share one meter.
 */
#include "velto_core/meeting/session/phase_meter.hpp"

#include <algorithm>
#include <map>

#include "velto_core/meeting/session/arith.hpp"

namespace velto_core::meeting::session {

using velto_base::clock::MonoTime;

namespace {

std::uint64_t max_of(const std::optional<std::uint64_t>& a, std::uint64_t b) { return a ? std::max(*a, b) : b; }

// What a reading adds to a running CPU total: nothing for the first (a baseline) or one that
// went backwards.
void add_cpu(std::optional<std::uint64_t>& last, std::uint64_t& total, std::uint64_t now) {
  // Readings of 100, 150, 40 and 60 add 0, 50, 0 and 20, a total of 70; the fall to 40 just sets a
  // new baseline.
  if (last && now >= *last) total = saturating_add(total, now - *last);
  last = now;
}

}  // namespace

PhaseMeter::PhaseMeter(std::shared_ptr<ProcessSampler> sampler, SidecarPidSource sidecar, const velto_base::clock::Clock& clock)
    : sampler_(std::move(sampler)), sidecar_(std::move(sidecar)), clock_(&clock) {}

void PhaseMeter::start(trace::MeetingPhase phase) {
  velto_base::sync::LockGuard lock(mu_);
  state_ = State{};
  state_.phase = phase;
  state_.start = clock_->monotonic();
  sample_locked();
}

std::chrono::nanoseconds PhaseMeter::age() const {
  velto_base::sync::LockGuard lock(mu_);
  const auto now = clock_->monotonic();
  return now > state_.start ? now - state_.start : std::chrono::nanoseconds::zero();
}

void PhaseMeter::sample_locked() {
  auto& s = state_;
  const auto now = clock_->monotonic();
  s.last_sample = now;
  if (sidecar_) {
    const auto pid = sidecar_();
    // A different process has its own CPU counter, so its first reading must be a baseline; the
    // total gathered so far is kept.
    if (pid != s.sidecar_pid) {
      s.sidecar_pid = pid;
      s.sidecar_cpu_last.reset();
    }
  }
  if (auto self = sampler_->sample_self()) {
    add_cpu(s.cpu_last, s.cpu_total, self->cpu_ms);
    s.cpu_read = true;
    if (!s.rss_start) s.rss_start = self->rss_mb;
    s.rss_last = self->rss_mb;
    s.rss_peak = max_of(s.rss_peak, self->rss_mb);
    if (now < s.start + kStartupWindow) s.rss_startup_peak = max_of(s.rss_startup_peak, self->rss_mb);
  } else {
    // Clears the latest value so that resident_mb reports nothing rather than an old reading; the
    // start and peak values stay.
    s.rss_last.reset();
  }
  if (s.sidecar_pid) {
    if (auto server = sampler_->sample_process(*s.sidecar_pid)) {
      add_cpu(s.sidecar_cpu_last, s.sidecar_cpu_total, server->cpu_ms);
      s.sidecar_rss_peak = max_of(s.sidecar_rss_peak, server->rss_mb);
    }
  }
  if (auto list = sampler_->sample_webview_processes()) {
    // The first list is a baseline. After {7: 100}, a list of {7: 130, 9: 20} adds 30 + 20 = 50: a
    // process not seen before counts in full, and one that has gone adds nothing.
    if (s.webview_last) {
      std::map<std::uint32_t, std::uint64_t> before(s.webview_last->begin(), s.webview_last->end());
      for (const auto& [pid, cpu] : *list) {
        auto it = before.find(pid);
        s.webview_total = saturating_add(s.webview_total, it == before.end() ? cpu : floor_sub(cpu, it->second));
      }
    }
    s.webview_last = std::move(*list);
  }
}

void PhaseMeter::tick() {
  velto_base::sync::LockGuard lock(mu_);
  if (state_.finished) return;
  if (!state_.last_sample) {
    sample_locked();
    return;
  }
  const auto now = clock_->monotonic();
  // A clock reading before the last sample is ignored, so the interval below cannot be negative.
  if (now < *state_.last_sample) return;
  const auto required = now - state_.start >= kStartupWindow ? std::chrono::seconds(5) : std::chrono::seconds(1);
  // The cast drops fractions, so 4.9 s counts as 4 and does not meet the 5 s interval.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - *state_.last_sample) >= required) sample_locked();
}

void PhaseMeter::sample() {
  velto_base::sync::LockGuard lock(mu_);
  if (!state_.finished) sample_locked();
}

std::optional<std::uint64_t> PhaseMeter::resident_mb() {
  velto_base::sync::LockGuard lock(mu_);
  if (state_.finished) return std::nullopt;
  // Takes a fresh reading whatever the interval, which also feeds the peaks and puts off the next
  // tick's sample.
  sample_locked();
  return state_.rss_last;
}

// Touches no phase state and takes no lock, so it still gives a value after finish.
std::optional<std::uint64_t> PhaseMeter::process_resident_mb() {
  auto self = sampler_->sample_self();
  if (!self) return std::nullopt;
  return self->rss_mb;
}

trace::PhaseResources PhaseMeter::finish() {
  velto_base::sync::LockGuard lock(mu_);
  // A repeated call returns the stored result without sampling again.
  if (state_.finished) return *state_.finished;
  sample_locked();
  const auto& s = state_;
  trace::PhaseResources r;
  r.phase = s.phase;
  r.wall_ms = velto_base::clock::elapsed_ms(s.start, clock_->monotonic());
  // Left empty if no reading ever succeeded, so zero means measured and unused.
  if (s.cpu_read) r.cpu_ms = s.cpu_total;
  r.rss_peak_mb = s.rss_peak;
  r.rss_start_mb = s.rss_start;
  r.rss_startup_peak_mb = s.rss_startup_peak;
  if (s.sidecar_cpu_last) r.sidecar_cpu_ms = s.sidecar_cpu_total;
  r.sidecar_rss_peak_mb = s.sidecar_rss_peak;
  if (s.webview_last) r.webview_cpu_ms = s.webview_total;
  state_.finished = r;
  return r;
}

std::optional<velto_base::thread::Worker<>> spawn_phase_meter(std::shared_ptr<PhaseMeter> meter) {
  auto worker = velto_base::thread::Worker<>::spawn("velto-meeting-phase-meter", [meter](velto_base::thread::WorkerControl& control) {
    for (;;) {
      // Chosen anew on each pass, so the thread slows down by itself once the phase passes the
      // startup window and speeds up again after a new start.
      const auto wait = meter->age() < kStartupWindow ? std::chrono::seconds(1) : std::chrono::seconds(5);
      if (control.wait_for(wait)) return;
      meter->sample();
    }
  });
  if (!worker) return std::nullopt;
  return std::move(*worker);
}

}  // namespace velto_core::meeting::session
