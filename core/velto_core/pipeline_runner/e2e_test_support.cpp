#include "velto_core/pipeline_runner/e2e_test_support.hpp"

namespace velto_core::pipeline_runner::testing {

DictationRun run_after_capture_to_end(velto_base::async::Runtime& rt, DictationServices s, RunHeader header,
                                      LiveAsrConsumer consumer, std::string model_id, std::uint64_t samples,
                                      std::uint32_t rate) {
  return rt.block_on(run_after_capture(std::move(s), std::move(header), std::move(consumer), std::move(model_id),
                                       samples, rate));
}

}  // namespace velto_core::pipeline_runner::testing
