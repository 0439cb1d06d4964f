/*
 * Answers engine calls with canned results and needs no model. Transcribe, feed and finalize calls
 * are noted in a log that the test shares with the engine, so the log can still be read after the
 * engine is destroyed. The public fields choose which call fails and which identity a result
 * claims; set them before the call they should affect.
 */
#pragma once
// For tests only: a scriptable streaming engine that records its calls and its destruction.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velto_asr/engine.hpp"

namespace velto_core::asr::testing {

// Plain fields without a lock: when the engine runs on another thread, the test must order its
// reads after the engine's writes.
struct FakeEngineLog {
  std::vector<std::size_t> feeds;
  int transcribes = 0;
  int finalizes = 0;
  int destroyed = 0;
  std::function<void()> on_destroy;
  std::function<void()> on_finalize;  // runs inside finalize_stream, before it answers
};

class FakeEngine final : public velto_asr::StreamingAsrEngine {
 public:
  FakeEngine(std::string model_id, std::shared_ptr<FakeEngineLog> log) : model_id_(std::move(model_id)), log_(std::move(log)) {}
  // The count goes up before the callback runs, so on_destroy already sees this engine counted.
  // The callback must not throw, since an exception leaving a destructor ends the process.
  ~FakeEngine() override {
    ++log_->destroyed;
    if (log_->on_destroy) log_->on_destroy();
  }

  std::string model_id_;
  velto_asr::ExecutionProvider placement_provider = velto_asr::ExecutionProvider::Kind::Cpu;
  // Set apart from placement_provider, it makes transcribe_standalone see a result from a provider
  // other than the loaded one and report an identity mismatch.
  velto_asr::ExecutionProvider result_provider = velto_asr::ExecutionProvider::Kind::Cpu;
  std::string result_model_id;  // empty: the engine's own
  bool fail_transcribe = false;
  bool throw_in_finalize = false;
  // Makes describe_engine throw, for instance while a SlotGuard is held.
  bool throw_in_name = false;
  // Counts from 0 over the log's feeds, so engines that share a log share the count. With 1 the
  // first feed succeeds and the second fails; -1 matches none.
  int fail_feed_at = -1;  // index of the feed call that fails

  std::string_view name() const override {
    if (throw_in_name) throw std::runtime_error("name");
    return "fake";
  }
  std::string_view model_id() const override { return model_id_; }
  velto_asr::EnginePlacement placement() const override {
    return {"auto", {velto_asr::ExecutionProvider::Kind::Cpu}, placement_provider};
  }
  std::optional<std::uint32_t> model_size_mib() const override { return 7; }
  bool is_batch() const override { return true; }
  [[nodiscard]] std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> transcribe(std::span<const float> samples) override {
    ++log_->transcribes;
    if (fail_transcribe) return std::unexpected(velto_asr::AsrError::inference_failed("Model error: broken"));
    // The text is the sample count, so 16000 samples give "16000" and a test can tell what audio
    // arrived.
    return result(std::to_string(samples.size()));
  }
  [[nodiscard]] std::expected<velto_asr::StreamPartial, velto_asr::AsrError> feed(std::span<const float> samples) override {
    const int index = static_cast<int>(log_->feeds.size());
    // Noted before the failure check, so a failed feed is in the log too.
    log_->feeds.push_back(samples.size());
    if (index == fail_feed_at) return std::unexpected(velto_asr::AsrError::inference_failed("Model error: feed"));
    return velto_asr::StreamPartial{"p", samples.size(), 0};
  }
  [[nodiscard]] std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> finalize_stream() override {
    ++log_->finalizes;
    if (log_->on_finalize) log_->on_finalize();
    if (throw_in_finalize) throw std::runtime_error("boom");
    return result("final");
  }
  void reset() override {}
  std::chrono::nanoseconds wait_total() const override { return {}; }
  std::uint64_t paired_grain_count() const override { return 0; }

 private:
  velto_asr::AsrTranscript result(std::string text) const {
    velto_asr::AsrTranscript t;
    t.text = std::move(text);
    t.model_id = result_model_id.empty() ? model_id_ : result_model_id;
    t.execution_provider = result_provider;
    return t;
  }
  std::shared_ptr<FakeEngineLog> log_;
};

}  // namespace velto_core::asr::testing
