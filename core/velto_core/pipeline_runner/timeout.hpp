#pragma once
// A dictation whose cleanup could not finish in time still delivers its normalised transcript.
#include <chrono>
#include <cstdint>
#include <optional>

#include "velto_core/pipeline_runner/stage_handoff.hpp"

namespace velto_core::pipeline_runner {

FinishedDictation cleanup_watchdog_outcome(const RunHeader& header, std::uint64_t audio_duration_ms,
                                           std::uint64_t timeout_secs, std::optional<PreservedTranscript> preserved,
                                           std::optional<EngineDescriptor> descriptor);
FinishedDictation local_server_wait_outcome(const RunHeader& header, std::uint64_t audio_duration_ms,
                                            std::uint64_t waited_ms, std::optional<PreservedTranscript> preserved,
                                            std::optional<EngineDescriptor> descriptor);
FinishedDictation preserved_transcript_outcome(const RunHeader& header, std::uint64_t audio_duration_ms,
                                               std::optional<PreservedTranscript> preserved,
                                               std::optional<EngineDescriptor> descriptor);
// What is left of `budget` since `start`; the whole budget when the clock reads before it.
std::chrono::nanoseconds remaining_budget(velto_base::clock::MonoTime start, std::chrono::nanoseconds budget,
                                          const velto_base::clock::Clock& clock);

}  // namespace velto_core::pipeline_runner
