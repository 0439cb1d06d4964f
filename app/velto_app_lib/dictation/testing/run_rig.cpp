// Compiled into velto_app_run_testing, not the app library.
#include "velto_app_lib/dictation/testing/run_rig.hpp"

#include <algorithm>

#include "velto_app_lib/machine/machine.hpp"
#include "velto_asr/vad/silero_vad.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/dictation/hold_session.hpp"
#include "velto_core/dictation/live_failure.hpp"
#include "velto_core/history/memory_store.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/normalize/normalize_io.hpp"
#include "velto_platform/input/fake_input.hpp"

namespace velto_app_lib::dictation::testing {
namespace {

// Runs dictations against a fake clipboard and keyboard and records what each run reports. RunRig
// wires the services around the caller's loader, clock, sampler and gateway; capture() starts a
// live consumer and feeds it audio, input() turns that capture into a run's input, and run()
// blocks until the run ends. The observer handed to the services appends stages, notices and
// deliveries to lists under one mutex, and its getters return copies.
class CapitalisingLlm final : public velto_core::llm::LlmGateway {
 public:
  // Only a first byte from a to z changes, so "hello there" becomes "Hello there", while empty
  // text or text that starts with a digit or a non-ASCII letter passes through as it came. The
  // provider name is echoed from the request; the other response fields are constants.
  velto_core::llm::LlmResult cleanup(std::string_view text, const velto_core::llm::CleanupRequest& request,
                                     std::stop_token) override {
    std::string out(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return velto_core::llm::LlmResponse{out, request.provider.name, "fake-llm", "cleanup/v4", 0.001, 12, 20, 18};
  }
  velto_core::llm::LlmResult coherence_pass() override {
    return std::unexpected(velto_core::llm::LlmError::not_implemented("no coherence pass here"));
  }
  velto_core::llm::LlmResult complete(const velto_core::llm::LlmRequest&, const velto_core::llm::ProviderConfig&,
                                      const velto_core::llm::ModelPrices&, std::stop_token) override {
    return std::unexpected(velto_core::llm::LlmError::not_implemented("no completions here"));
  }
};

}  // namespace

void RecordingRunObserver::show_stage(const overlay::DictationStatePayload& payload) {
  velto_base::sync::LockGuard lock(mu_);
  stages_.emplace_back(overlay::stage_name(payload.stage));
}

// Appends to the same list as show_stage, so stages() gives both kinds in order of arrival.
void RecordingRunObserver::final_stage(const overlay::DictationStatePayload& payload) {
  velto_base::sync::LockGuard lock(mu_);
  stages_.emplace_back(overlay::stage_name(payload.stage));
}

void RecordingRunObserver::notice(std::string_view, const RunNotice& n) {
  // The exchange clears the flag as it reads it, so one notice throws and the next is recorded
  // again. It throws before the push, so the failed notice leaves no entry.
  if (throw_at_next_notice.exchange(false)) throw std::runtime_error("the notice service is broken");
  velto_base::sync::LockGuard lock(mu_);
  notices_.push_back({std::string(n.id), std::string(n.title), n.page});
}

void RecordingRunObserver::delivered(std::string_view, const DeliveryOutcome& outcome) {
  velto_base::sync::LockGuard lock(mu_);
  deliveries_.push_back(outcome);
}

void RecordingRunObserver::history_kept(std::string_view trace_id) {
  velto_base::sync::LockGuard lock(mu_);
  kept_.emplace_back(trace_id);
}

// Returns a copy made under the lock, so a caller can walk it while a run still appends.
std::vector<std::string> RecordingRunObserver::kept() const {
  velto_base::sync::LockGuard lock(mu_);
  return kept_;
}

// Recorded as an ordinary notice under a fixed id, so it shows up in notices(); both arguments are
// dropped.
void RecordingRunObserver::history_not_saved(std::string_view, std::string_view) {
  velto_base::sync::LockGuard lock(mu_);
  notices_.push_back({"history-not-saved", "Velto: dictations aren't being saved", AppPage::DictationHistory});
}

void RecordingRunObserver::live_failure(std::string_view, velto_core::dictation::LiveFailureSlot& slot) {
  // The stage is read before the message is taken from the slot, because the choice of page below
  // depends on it.
  const auto peeked = slot.live_failure_peek();
  // With no message to take, neither a notice nor a Failed stage is added.
  if (!slot.live_failure_take_message()) return;
  const bool capture = peeked && peeked->first == velto_core::dictation::LiveFailureStage::Capture;
  velto_base::sync::LockGuard lock(mu_);
  // A capture failure points to the device settings; any other stage, or an empty peek, points to
  // the history.
  notices_.push_back({"dictation-failure", std::string(kDictationFailedTitle),
                      capture ? AppPage::SettingsDevices : AppPage::DictationHistory});
  stages_.emplace_back(overlay::stage_name(overlay::DictationStage::Failed));
}

std::vector<std::string> RecordingRunObserver::stages() const {
  velto_base::sync::LockGuard lock(mu_);
  return stages_;
}

std::vector<RecordedNotice> RecordingRunObserver::notices() const {
  velto_base::sync::LockGuard lock(mu_);
  return notices_;
}

std::vector<DeliveryOutcome> RecordingRunObserver::deliveries() const {
  velto_base::sync::LockGuard lock(mu_);
  return deliveries_;
}

std::shared_ptr<velto_core::llm::LlmGateway> capitalising_llm() { return std::make_shared<CapitalisingLlm>(); }

velto_core::segmentation::VadFactory silero_vad_factory() {
  // Each call loads a model of its own, and a load error is passed on as the factory's error.
  return []() -> std::expected<std::unique_ptr<velto_core::segmentation::VadEngine>, std::string> {
    auto v = velto_asr::vad::load_silero_vad(0.5f);
    if (!v) return std::unexpected(v.error());
    return std::make_unique<velto_asr::vad::SileroVad>(std::move(*v));
  };
}

RunRig::RunRig(RunRigOptions options)
    : clipboard(std::make_shared<velto_platform::input::FakeClipboard>()),
      keyboard(std::make_shared<velto_platform::input::FakeKeyboard>()),
      runtime_(std::make_unique<velto_base::async::Runtime>(2, 8)),
      vad_(std::move(options.vad)) {
  // Dereferences the clock, so the options must carry one; the platform below gets the same clock.
  lifecycle = velto_core::asr::asr_lifecycle_new(std::move(options.loader), std::nullopt, *options.clock);
  auto platform = std::make_shared<machine::Machine>();
  // The injector shares the rig's own fakes, so what a run pastes can be read from the rig's
  // clipboard and keyboard.
  platform->injector = std::make_shared<velto_core::inject::TextInjector>(clipboard, keyboard);
  platform->clock = options.clock;
  platform->sampler = std::move(options.sampler);
  platform->vad_factory = vad_;
  services = std::make_shared<DictationServices>();
  services->platform = platform;
  // A bare pointer: the rig owns the runtime, so services must not be used after the rig is gone.
  services->runtime = runtime_.get();
  services->tracker = std::make_shared<velto_core::dictation::TrackerRecord>();
  services->hold = std::make_shared<velto_core::dictation::HoldShared>();
  services->lifecycle = lifecycle;
  services->reap_count = velto_core::watchdog::new_orphan_counter();
  services->trace_store =
      options.store ? std::move(options.store) : std::make_shared<velto_core::history::MemoryTraceStore>();
  services->sink = [] { return velto_core::telemetry::SharedTraceSink(); };
  services->wipe_in_progress = std::make_shared<std::atomic<bool>>(false);
  services->llm_gateway = std::move(options.llm);
  services->build = "test";
  services->observer = observer;
}

RunRig::~RunRig() = default;

// Queues the whole clip before it returns, without real-time pacing. The slot and failure list are
// shared with the report callback, which can therefore still fire after this call.
std::expected<Capture, std::string> RunRig::capture(const std::string& model, const std::vector<float>& audio,
                                                   EngineKind engine) {
  Capture c;
  c.slot = std::make_shared<velto_core::dictation::LiveFailureSlot>();
  c.failures = std::make_shared<std::vector<std::string>>();
  c.samples = audio.size();
  c.engine = engine;
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto dropped = velto_base::thread::new_drop_counter();
  // Only the consumer's thread reports, before its join.
  auto report = [slot = c.slot, failures = c.failures](std::string text) {
    // Copies the text first, since the next line moves it away.
    failures->push_back(text);
    (void)slot->live_failure_record(velto_core::dictation::LiveFailureStage::Asr, std::move(text));
  };
  auto consumer = spawn_live_consumer(*services, engine, std::move(rx), dropped, model, "rig", std::move(report));
  if (!consumer || std::holds_alternative<velto_core::pipeline_runner::UnavailableConsumer>(*consumer)) {
    // Prefers the first reason the consumer reported; the general text serves when it reported
    // none.
    return std::unexpected(c.failures->empty() ? std::string("the consumer did not start") : c.failures->front());
  }
  c.consumer.emplace(std::move(*consumer));
  // Sends blocks of 320 samples, 20 ms at the 16000 rate set in input(). A clip of 700 samples
  // goes out as 320, 320 and 60, the min keeping the last block inside the clip; an empty clip
  // sends nothing.
  for (std::size_t i = 0; i < audio.size(); i += 320) {
    tx.send(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(i),
                               audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), i + 320))));
  }
  // Keeps the sending end alive past this function. input() does not pass it on, so it goes away
  // with that call's capture parameter.
  c.tap = std::move(tx);
  return c;
}

DictationRunInput RunRig::input(const std::string& trace_id, const std::string& model, Capture capture) const {
  DictationRunInput in;
  in.model_id = model;
  in.trace_id = trace_id;
  in.normalize = std::make_shared<const velto_core::normalize::NormalizeOptions>();
  in.clip.report.samples = capture.samples;
  in.clip.output_rate = 16000;
  in.engine = capture.engine;
  // A capture without a consumer gives an input without one.
  if (capture.consumer) in.consumer.emplace(std::move(*capture.consumer));
  in.slot = std::move(capture.slot);
  in.spawned_at = services->clock().monotonic();
  return in;
}

DictationRunResult RunRig::run(DictationRunInput input) {
  DictationRun run(services, std::move(input));
  // Blocks the calling thread, which keeps the local run alive until its task has finished.
  return runtime_->block_on(run.run());
}

}  // namespace velto_app_lib::dictation::testing
