#pragma once
// For tests and benchmarks: the program's dictation run over fakes at its edges. Recognition runs
// the real segmentation consumer over the caller's voice detector and engines; delivery types
// into the fake clipboard and keyboard; cleanup calls the caller's language model; the history
// goes to the caller's store; the overlay and the notices go to a recorder. Compiled once, in
// the library velto_app_run_testing that the app's tests and the dictation benchmark link.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_app_lib/dictation/dictation_run.hpp"
#include "velto_asr/engine.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_core/segmentation/consumer.hpp"

namespace velto_base::async {
class Runtime;
}
namespace velto_core::sysinfo {
class Sampler;
}
namespace velto_platform::input {
class FakeClipboard;
class FakeKeyboard;
}

namespace velto_app_lib::dictation::testing {

struct RecordedNotice {
  std::string id;
  std::string title;
  std::optional<AppPage> page;
};

// What the runs told the overlay and the user, in order.
class RecordingRunObserver final : public DictationRunObserver {
 public:
  void show_stage(const overlay::DictationStatePayload& payload) override;
  void final_stage(const overlay::DictationStatePayload& payload) override;
  void notice(std::string_view trace_id, const RunNotice& notice) override;
  void delivered(std::string_view trace_id, const DeliveryOutcome& outcome) override;
  void history_kept(std::string_view trace_id) override;
  // Recorded as the notice "history-not-saved".
  void history_not_saved(std::string_view trace_id, std::string_view in_words) override;
  void live_failure(std::string_view trace_id, velto_core::dictation::LiveFailureSlot& slot) override;

  // The overlay's stages by name ("cleaning", "delivered", ...).
  std::vector<std::string> stages() const;
  std::vector<RecordedNotice> notices() const;
  std::vector<DeliveryOutcome> deliveries() const;
  // The trace ids of the rows the history stored.
  std::vector<std::string> kept() const;
  // The next call of `notice` throws, as a broken notice service would.
  std::atomic<bool> throw_at_next_notice{false};

 private:
  mutable velto_base::sync::Mutex mu_;
  std::vector<std::string> stages_ VELTO_GUARDED_BY(mu_);
  std::vector<std::string> kept_ VELTO_GUARDED_BY(mu_);
  std::vector<RecordedNotice> notices_ VELTO_GUARDED_BY(mu_);
  std::vector<DeliveryOutcome> deliveries_ VELTO_GUARDED_BY(mu_);
};

// A language model that capitalises the text's first letter, as a cleanup would; each call
// costs 0.001 USD.
std::shared_ptr<velto_core::llm::LlmGateway> capitalising_llm();

// The real Silero detector, one per consumer.
velto_core::segmentation::VadFactory silero_vad_factory();

struct RunRigOptions {
  velto_asr::EngineLoader loader;
  velto_core::segmentation::VadFactory vad;
  // None: a store in memory.
  std::shared_ptr<velto_core::history::TraceStore> store;
  // None: cleanup has no model to call.
  std::shared_ptr<velto_core::llm::LlmGateway> llm;
  // None: the traces carry no machine facts.
  std::shared_ptr<velto_core::sysinfo::Sampler> sampler;
  // Outlives the rig.
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
};

// One capture as the run receives it: the segmentation consumer on the capture's audio, which
// was sent in 20 ms chunks. Its failures go to the slot, as the driver's do.
struct Capture {
  std::optional<LiveAsrConsumer> consumer;
  std::shared_ptr<velto_core::dictation::LiveFailureSlot> slot;
  std::uint64_t samples = 0;
  EngineKind engine = EngineKind::Segmented;
  // What the consumer reported as failed.
  std::shared_ptr<std::vector<std::string>> failures;
  // The capture's end: the consumer sees no more audio.
  void end() { tap.release(); }
  velto_base::thread::Sender<std::vector<float>> tap;
};

class RunRig {
 public:
  explicit RunRig(RunRigOptions options);
  ~RunRig();
  RunRig(const RunRig&) = delete;
  RunRig& operator=(const RunRig&) = delete;

  // The consumer on `model` over `audio` at 16 kHz, as the driver starts it for the engine's
  // kind; an error when it does not start.
  [[nodiscard]] std::expected<Capture, std::string> capture(const std::string& model, const std::vector<float>& audio,
                                                            EngineKind engine = EngineKind::Segmented);
  // A run's input for an ended capture: no cleanup, no Markdown, the default normalisation.
  DictationRunInput input(const std::string& trace_id, const std::string& model, Capture capture) const;
  // One run to its end.
  DictationRunResult run(DictationRunInput input);

  velto_base::async::Runtime& runtime() { return *runtime_; }
  std::shared_ptr<velto_core::asr::AsrLifecycle> lifecycle;
  std::shared_ptr<velto_platform::input::FakeClipboard> clipboard;
  std::shared_ptr<velto_platform::input::FakeKeyboard> keyboard;
  std::shared_ptr<RecordingRunObserver> observer = std::make_shared<RecordingRunObserver>();
  std::shared_ptr<DictationServices> services;

 private:
  std::unique_ptr<velto_base::async::Runtime> runtime_;
  velto_core::segmentation::VadFactory vad_;
};

}  // namespace velto_app_lib::dictation::testing
