#pragma once
// The finish stage: a recognised transcript is normalised, cleaned up, re-asserted and turned
// into the text to deliver with a complete trace; failures before it and the failure paths of
// recognition become finished records without text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/async/task.hpp"
#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/pipeline_runner/stage_handoff.hpp"

namespace velto_core::pipeline_runner {

velto_base::async::Task<FinishedDictation> finish_stage(RunHeader header,
                                                        std::optional<normalize::NormalizeOutput> precomputed,
                                                        AsrStageOutcome outcome,
                                                        std::shared_ptr<const cleanup::CleanupBackend> backend,
                                                        std::shared_ptr<const normalize::NormalizeOptions> options);

// The larger of this sample and the one kept from the previous dictation; leaves this one.
std::optional<std::uint32_t> take_process_rss_peak(sysinfo::Sampler* sampler);

trace::StageFailureReportWire asr_failure_report(std::string_view message, trace::EngineInfo engine,
                                                 std::uint64_t audio_duration_ms,
                                                 std::optional<std::string> device, std::string os);
trace::CostInfo cost_info_from_attempts(const std::vector<cleanup::CleanupAttempt>& attempts);

struct LlmEngineFacts {
  std::optional<std::string> llm_provider;
  std::optional<std::string> llm_model;
  std::optional<std::string> prompt_version;
};
LlmEngineFacts cleanup_engine_facts(const std::vector<cleanup::CleanupAttempt>& attempts);

// The machine facts of a trace: from the header's sampler, or the OS name alone without one.
trace::MachineInfo header_machine_info(const RunHeader& header);

// A dictation that failed before the finish stage: no text, the trace says where and why.
FinishedDictation fail_before_finish(RunHeader header, std::string stage, std::string message,
                                     std::uint64_t audio_duration_ms, std::optional<std::uint32_t> sample_rate);

}  // namespace velto_core::pipeline_runner
