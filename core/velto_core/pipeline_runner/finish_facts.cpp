// The facts a finished dictation's trace is made of, and the record of a dictation that failed
// before the finish stage; apart from the finish stage's coroutine.
#include "velto_core/pipeline_runner/finish.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "velto_base/logging/log.hpp"
#include "velto_core/pipeline_runner/log_target.hpp"
#include "velto_core/pipeline_runner/trace_facts.hpp"
#include "velto_core/trace/machine_probe.hpp"
#include "velto_core/trace/redact_paths.hpp"

namespace velto_core::pipeline_runner {
namespace {
// Carries one resident-memory sample from a call of take_process_rss_peak to the next, for the
// whole process. Zero stands for no sample held.
std::atomic<std::uint64_t> g_rss_peak_cell{0};
}  // namespace

// Without a sampler only the operating-system name is filled in; the other machine facts keep
// their defaults.
trace::MachineInfo header_machine_info(const RunHeader& header) {
  if (header.sampler) return trace::machine_info(header.os, *header.sampler);
  return trace::MachineInfo{.os = header.os};
}

// The result is the larger of the sample taken now and the one the previous call left behind. With
// samples of 300, then 250, then none twice, the calls return 300, 300, 250 and nothing: the
// second still sees the 300, the third drains the 250, the fourth finds an empty cell.
std::optional<std::uint32_t> take_process_rss_peak(sysinfo::Sampler* sampler) {
  std::optional<std::uint64_t> sample;
  if (sampler) {
    if (auto s = sampler->sample_process_resources(static_cast<std::uint32_t>(::getpid()))) sample = s->rss_mb;
  }
  std::uint64_t peak = 0;
  if (sample) {
    // Reading the old sample and storing the new one is a single atomic step, so two dictations
    // finishing together cannot both take the same previous value.
    const std::uint64_t previous = g_rss_peak_cell.exchange(*sample);
    peak = std::max(previous, *sample);
  } else {
    // With no sample to store, the cell is emptied, so an old reading is handed out once more and
    // then forgotten.
    peak = g_rss_peak_cell.exchange(0);
  }
  if (peak == 0) return std::nullopt;
  // Clamped before narrowing: a plain cast of 4294967296 would wrap to 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(peak, UINT32_MAX));
}

// The message passes through path redaction before it enters the trace. Sample rate and chunk
// count are left empty here.
trace::StageFailureReportWire asr_failure_report(std::string_view message, trace::EngineInfo engine,
                                                 std::uint64_t audio_duration_ms,
                                                 std::optional<std::string> device, std::string os) {
  return {.stage = "asr",
          .error = trace::redact_paths(message),
          .engine = std::move(engine),
          .audio_duration_ms = audio_duration_ms,
          .sample_rate_hz = std::nullopt,
          .chunk_count = std::nullopt,
          .device = std::move(device),
          .os = std::move(os)};
}

// Successes and failures each get an entry, in attempt order, while a skipped attempt leaves none.
// Only successes add to the totals: a failure followed by a success of 5 tokens in and 6 out gives
// two entries and totals of 5 and 6.
trace::CostInfo cost_info_from_attempts(const std::vector<cleanup::CleanupAttempt>& attempts) {
  trace::CostInfo cost;
  for (const auto& a : attempts) {
    if (const auto* ok = std::get_if<cleanup::AttemptSucceeded>(&a.result)) {
      cost.attempts.push_back({a.provider, a.model, true, ok->tokens_in, ok->tokens_out, ok->cost_usd, ok->latency_ms});
      cost.total_cost_usd += ok->cost_usd;
      cost.total_tokens_in += ok->tokens_in;
      cost.total_tokens_out += ok->tokens_out;
    } else if (std::holds_alternative<cleanup::AttemptFailed>(a.result)) {
      cost.attempts.push_back({a.provider, a.model, false, 0, 0, 0.0, 0});
    }
  }
  return cost;
}

// Walks backwards, so the last attempt that really ran names the provider and model, even when it
// failed. The prompt version is known only from a success. An empty or wholly skipped list gives
// empty facts.
LlmEngineFacts cleanup_engine_facts(const std::vector<cleanup::CleanupAttempt>& attempts) {
  for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) {
    if (std::holds_alternative<cleanup::AttemptSkipped>(it->result)) continue;
    LlmEngineFacts f{it->provider, it->model, std::nullopt};
    if (const auto* ok = std::get_if<cleanup::AttemptSucceeded>(&it->result)) f.prompt_version = ok->prompt_version;
    return f;
  }
  return {};
}

FinishedDictation fail_before_finish(RunHeader header, std::string stage, std::string message,
                                     std::uint64_t audio_duration_ms, std::optional<std::uint32_t> sample_rate) {
  velto_base::logging::error(kTarget, "dictation failed before it could be finished; no text was produced for this attempt",
                             {{"trace_id", header.trace_id}, {"stage", stage}, {"message", message}});
  const trace::MachineInfo machine = header_machine_info(header);
  // One value serves both the trace and its failure record, so the two name the same engine.
  const trace::EngineInfo engine = unknown_engine_info();
  FinishedDictation out;
  out.trace = new_dictation_trace(header, machine, audio_duration_ms, std::nullopt);
  out.trace.engine = engine;
  out.trace.failure = trace::StageFailureReportWire{.stage = stage,
                                                    .error = trace::redact_paths(message),
                                                    .engine = engine,
                                                    .audio_duration_ms = audio_duration_ms,
                                                    .sample_rate_hz = sample_rate,
                                                    .chunk_count = std::nullopt,
                                                    .device = header.input_device,
                                                    .os = header.os};
  // The move comes last because the log line and the failure record above still read the stage
  // name.
  out.trace.failed_stage = std::move(stage);
  return out;
}

}  // namespace velto_core::pipeline_runner
