#pragma once
// The recognition stage's two live paths. Each coroutine sits in its own file: their Asio
// frames are what the compiler spends its time on.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "velto_core/pipeline_runner/segmentation_trace.hpp"

namespace velto_core::pipeline_runner {

AsrStageOutcome recognition_failed(std::string message, const std::string& expected, std::uint64_t audio_ms, bool timed_out);
AsrStageOutcome recognition_failed_with(AsrStageFailure f);

velto_base::async::Task<AsrStageOutcome> segmentation_path(watchdog::WatchContext ctx, SegmentationConsumer c,
                                                           const AsrStageInputs& in);
velto_base::async::Task<AsrStageOutcome> streaming_path(watchdog::WatchContext ctx, StreamingConsumer c,
                                                        const AsrStageInputs& in);
// The streaming path's last step: the stream finalized within what is left of the budget.
velto_base::async::Task<AsrStageOutcome> streaming_finalize(watchdog::WatchContext ctx,
                                                            std::shared_ptr<asr::LiveStream> stream,
                                                            const AsrStageInputs& in, std::chrono::nanoseconds left);

}  // namespace velto_core::pipeline_runner
