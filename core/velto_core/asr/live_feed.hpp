#pragma once
// The live streaming feed of a dictation: the thread "velto-nemotron-feed" frees the memory
// of the resident batch engine, loads the streaming model, follows the capture tap and feeds
// every chunk to the engine in grains; when the capture stops it hands the engine, still
// holding its stream, back as a LiveStream for the dictation's ASR stage to finalize.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velto_asr/models.hpp"
#include "velto_asr/vad/vad.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_base/thread/worker.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/asr/live_stream.hpp"
#include "velto_core/capture/live_capture_shared.hpp"

namespace velto_core::asr {

using TapReceiver = velto_base::thread::Receiver<std::vector<float>>;

struct LiveFeedRequest {
  TapReceiver tap;
  velto_base::thread::DropCounter tap_gaps;
  std::string model_id;
  velto_core::asr::ResidencyClaim claim;
  std::shared_ptr<velto_core::asr::AsrLifecycle> lifecycle;
  velto_core::asr::FailureObserverSlot observer;
  // The catalogue the model id is looked up in; the shipped one unless a test gives another.
  std::span<const velto_asr::models::ModelCatalogEntry> catalog = velto_asr::models::model_catalog();
  // The detector of the speech gate; without one every sample is fed.
  velto_asr::vad::VadFactory vad_factory;
};

// The feed's outcome: the live stream (possibly abandoned), or the failure's text.
using LiveFeedResult = std::expected<velto_core::asr::LiveStream, std::string>;

class NemotronFeedHandle {
 public:
  explicit NemotronFeedHandle(velto_base::thread::Worker<LiveFeedResult> worker);
  NemotronFeedHandle(NemotronFeedHandle&&) noexcept = default;

  // The thread's result, or the text of a panic that escaped it.
  [[nodiscard]] std::expected<LiveFeedResult, std::string> join() { return worker_.join(); }
  // As join, but gives up after `timeout` (empty then; the thread stays joinable).
  std::optional<std::expected<LiveFeedResult, std::string>> join_for(std::chrono::nanoseconds timeout) {
    return worker_.join_for(timeout);
  }

 private:
  velto_base::thread::Worker<LiveFeedResult> worker_;
};

// Starts the feed thread (2 MiB stack). When the thread cannot be made the request is
// dropped at once: the claim is released, the observer goes uncalled, the tap closes.
[[nodiscard]] std::expected<NemotronFeedHandle, std::string> spawn_nemotron_feed(LiveFeedRequest request);

// The thread's body; every failure is caught and becomes the returned text.
[[nodiscard]] LiveFeedResult run_nemotron_feed(LiveFeedRequest& request);

class SpeechOnsetGate;
// Feeds the tap's chunks once the gate hears speech (all of them since the press), until the tap
// closes or the stream is abandoned, and at the close what the gate doubted; the gate's decision
// goes into the status.
void run_stream_feed_consumer(TapReceiver& tap, const velto_base::thread::DropCounter& tap_gaps,
                              velto_asr::StreamingAsrEngine& engine, velto_core::asr::LiveFeedStatus& status,
                              SpeechOnsetGate& gate);

}  // namespace velto_core::asr
