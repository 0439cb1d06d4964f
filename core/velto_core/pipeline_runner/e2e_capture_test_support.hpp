#pragma once
// For the end-to-end test's support: the capture and the run after it, compiled apart from
// the services they run on.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/pipeline_runner/testing/dictation_run.hpp"

namespace velto_core::pipeline_runner::testing {

// Speech, a pause long enough to cut and the speech again, captured in 20 ms chunks through the
// real Silero detector and the segmentation consumer on `model`, then the run after the capture
// to its end. What the consumer reports as failed goes to `failures`. An error when the
// consumer does not start.
std::expected<DictationRun, std::string> capture_and_run(velto_base::async::Runtime& rt, const DictationServices& s,
                                                         std::string_view model, const std::string& trace_id,
                                                         std::vector<std::string>& failures);

}  // namespace velto_core::pipeline_runner::testing
