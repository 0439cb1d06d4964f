/*
 * Copies the capture chain's measurements into a dictation's trace, taking the trace by value and
 * returning the changed copy. Fractional milliseconds become whole ones on the way. The phase sum
 * is then checked against the capture time already in the trace, so that time must be set
 * beforehand for the check to run.
 */
#include "velto_core/pipeline_runner/denoise_levels.hpp"

#include <cmath>

#include "velto_base/logging/log.hpp"
#include "velto_core/pipeline_runner/trace_facts.hpp"

namespace velto_core::pipeline_runner {

namespace {
// std::round takes halves away from zero, so 2.5 becomes 3, and a slightly negative reading such
// as -0.4 becomes 0 before the unsigned conversion.
std::uint64_t phase(float ms) { return trace::whole_milliseconds(static_cast<double>(std::round(ms))); }
}  // namespace

trace::DictationTrace apply_capture_levels(trace::DictationTrace t, const std::optional<CaptureFigures>& figures) {
  if (!figures) return t;
  const CaptureFigures& f = *figures;
  if (f.denoise) {
    const double c = f.denoise->base_ms;
    // Without the pair both totals fall back to the base alone: a base of 1.5 is recorded as 2 for
    // each.
    const double k = f.denoise->compute_and_wall_ms ? f.denoise->compute_and_wall_ms->first : 0.0;
    const double w = f.denoise->compute_and_wall_ms ? f.denoise->compute_and_wall_ms->second : 0.0;
    t.timings_ms.denoise_compute = trace::whole_milliseconds(c + k);
    t.timings_ms.denoise = trace::whole_milliseconds(c + w);
    if (f.denoise->noise_floors_dbfs) {
      const auto [before, after] = *f.denoise->noise_floors_dbfs;
      t.audio.noise_floor_dbfs = before;
      // Positive when the floor fell: -52 before and -61.5 after give 9.5.
      t.audio.noise_floor_drop_db = before - after;
    }
  }
  trace::CaptureBreakdownMs b{.ring_wait = phase(f.ring_wait_ms),
                              .downmix = phase(f.downmix_ms),
                              .high_pass = phase(f.high_pass_ms),
                              .resample = phase(f.resample_ms),
                              .denoise = phase(f.denoise_ms),
                              .fan_out = phase(f.fan_out_ms)};
  t.timings_ms.capture_breakdown = b;
  if (t.timings_ms.capture) {
    // Ring wait is waiting, not work.
    const std::uint64_t cpu = b.downmix + b.high_pass + b.resample + b.denoise + b.fan_out;
    // Phases of 40, 30, 20, 10 and 5 sum to 105, which exceeds a capture of 100. This only warns;
    // the breakdown stays in the trace as measured.
    if (*t.timings_ms.capture < cpu) {
      velto_base::logging::warn(
          "velto_core::pipeline_runner",
          "capture sub-timings sum to more CPU than their parent `capture` (docs/rules/telemetry.md rule 4's parent "
          "bound); the capture chain did not keep up with realtime on this dictation, or a phase is being measured "
          "twice",
          {{"parent_bound_exceeded", true},
           {"capture_cpu_ms", cpu},
           {"capture_ms", *t.timings_ms.capture},
           {"ring_wait_ms", b.ring_wait},
           {"downmix_ms", b.downmix},
           {"high_pass_ms", b.high_pass},
           {"resample_ms", b.resample},
           {"denoise_ms", b.denoise},
           {"fan_out_ms", b.fan_out}});
    }
  }
  // Assigned even when absent, so an earlier value in the trace is cleared.
  t.timings_ms.capture_open = f.capture_open ? std::optional(whole_ms(*f.capture_open)) : std::nullopt;
  t.audio.ring_overruns = f.ring_overruns;
  t.audio.denoise_flush_lost = f.denoise_flush_lost;
  return t;
}

}  // namespace velto_core::pipeline_runner
