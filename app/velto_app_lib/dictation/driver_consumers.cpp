/*
 * Starts the recogniser that listens to a capture while it is still running. The engine kind picks
 * between a segmentation consumer and a streaming feed, and both take over the capture's sample
 * channel and share its drop counter. A start that fails is logged, reported through the failure
 * callback and answered with an unavailable consumer that carries the reason, so the caller gets a
 * value on each path.
 */
#include "velto_app_lib/dictation/driver.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/asr/live_feed.hpp"
#include "velto_core/segmentation/boundary.hpp"

namespace velto_app_lib::dictation {

namespace {
namespace pr = velto_core::pipeline_runner;
}  // namespace

std::optional<LiveAsrConsumer> Driver::spawn_consumers(EngineKind engine,
                                                       velto_base::thread::Receiver<std::vector<float>> tap,
                                                       velto_base::thread::DropCounter drops,
                                                       const std::string& model_id, const std::string& trace_id,
                                                       std::function<void(std::string)> on_failure) {
  return spawn_live_consumer(s_, engine, std::move(tap), std::move(drops), model_id, trace_id, std::move(on_failure));
}

std::optional<LiveAsrConsumer> spawn_live_consumer(DictationServices& s_, EngineKind engine,
                                                   velto_base::thread::Receiver<std::vector<float>> tap,
                                                   velto_base::thread::DropCounter drops, const std::string& model_id,
                                                   const std::string& trace_id, std::function<void(std::string)> on_failure) {
  if (engine == EngineKind::Segmented) {
    velto_core::segmentation::SegmentationInputs in;
    in.tap = std::move(tap);
    // Copied, not moved, because the consumer returned below carries the counter too.
    in.dropped = drops;
    in.vad_factory = s_.platform->vad_factory;
    in.lifecycle = s_.lifecycle;
    in.model_id = model_id;
    in.config = velto_core::segmentation::kDictationBoundaryConfig;
    // Also a copy: the same callback serves later failures inside the consumer and the spawn
    // failure reported below.
    in.observer = on_failure;
    auto h = velto_core::segmentation::spawn_segmentation_consumer(std::move(in));
    if (h) return LiveAsrConsumer(pr::SegmentationConsumer{std::move(*h), drops});
    velto_base::logging::error(kTarget, "segmentation consumer failed to spawn", {{"trace_id", trace_id}, {"err", h.error()}});
    // Runs on the calling thread before this function returns, so the callback must cope with
    // being called while the dictation is still being set up.
    on_failure("segmentation consumer failed to spawn: " + h.error());
    return LiveAsrConsumer(pr::UnavailableConsumer{velto_core::trace::AsrFallbackReason::ConsumerSpawnFailed});
  }
  // The streaming engine needs a residency claim, which the segmented path does not take. Claiming
  // comes before the request is built, so a busy engine is reported without starting a feed.
  auto claim = velto_core::asr::try_claim_residency(*s_.lifecycle);
  if (!claim) {
    const std::string err = "asr engine busy: another standalone streaming engine is still active";
    velto_base::logging::error(kTarget, "standalone ASR residency is occupied", {{"trace_id", trace_id}, {"err", err}});
    on_failure("standalone ASR residency is occupied: " + err);
    return LiveAsrConsumer(pr::UnavailableConsumer{velto_core::trace::AsrFallbackReason::EngineUnavailable});
  }
  // The claim moves into the request along with the tap, so from here on it belongs to the feed
  // and not to this function.
  velto_core::asr::LiveFeedRequest req{std::move(tap), drops, model_id, std::move(*claim), s_.lifecycle,
                                       velto_core::asr::FailureObserverSlot(on_failure)};
  req.vad_factory = s_.platform->vad_factory;
  auto h = velto_core::asr::spawn_nemotron_feed(std::move(req));
  if (h) return LiveAsrConsumer(pr::StreamingConsumer{std::move(*h), drops});
  velto_base::logging::error(kTarget, "streaming consumer failed to spawn", {{"trace_id", trace_id}, {"err", h.error()}});
  on_failure("streaming consumer failed to spawn: " + h.error());
  return LiveAsrConsumer(pr::UnavailableConsumer{velto_core::trace::AsrFallbackReason::ConsumerSpawnFailed});
}

}  // namespace velto_app_lib::dictation
