#pragma once
// For the end-to-end test: what the dictation driver does after the capture, run to its end.
// Compiled in e2e_test_support.cpp alone: the stages' coroutine is costly to compile.
#include <cstdint>
#include <string>

#include "velto_core/pipeline_runner/testing/dictation_run.hpp"

namespace velto_core::pipeline_runner::testing {

DictationRun run_after_capture_to_end(velto_base::async::Runtime& rt, DictationServices s, RunHeader header,
                                      LiveAsrConsumer consumer, std::string model_id, std::uint64_t samples,
                                      std::uint32_t rate);

}  // namespace velto_core::pipeline_runner::testing
