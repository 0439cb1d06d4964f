#pragma once
// The trace every dictation starts with, its engine facts, the settling of the recognition
// outcome and the cleanup failure-kind vocabulary.
#include <cstdint>
#include <optional>
#include <string_view>

#include "velto_core/pipeline_runner/stage_handoff.hpp"

namespace velto_core::pipeline_runner {

trace::DictationTrace new_dictation_trace(const RunHeader& header, const trace::MachineInfo& machine,
                                          std::uint64_t audio_duration_ms,
                                          std::optional<std::uint32_t> process_rss_peak_mb);

trace::EngineInfo unknown_engine_info();
trace::EngineInfo engine_info_for_expected_model(std::string_view model_id);
trace::EngineInfo engine_info_from_descriptor(const EngineDescriptor& descriptor);

// The recognition time of a result becomes at least the time since the release; a failure
// loses its segmentation facts.
AsrStageOutcome settle_recognition_result(AsrStageOutcome outcome, velto_base::clock::MonoTime release,
                                          const velto_base::clock::Clock& clock);

// Whole milliseconds of a duration, 0 for a negative one.
std::uint64_t whole_ms(std::chrono::nanoseconds d);

}  // namespace velto_core::pipeline_runner
