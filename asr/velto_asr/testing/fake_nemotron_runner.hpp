#pragma once
// For tests only: a streaming runner without a model. Each grain is marked by its first
// feature value; decoding emits that mark as one token id. Calls are recorded, and faults
// and a gate that holds the thread at its start can be ordered.
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "velto_asr/nemotron/runner.hpp"

namespace velto_asr::testing {

struct FakeRunnerLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::size_t> batch_sizes;                // one entry per encoder call
  std::vector<nemotron::ArrayF> features;               // every grain's features, in call order
  std::vector<std::uint64_t> frame_counts;
  bool gate_open = true;
  bool fail_probe = false;
  bool fail_batch2 = false;
  bool short_batch2 = false;                            // a batch of two gets one encoding back
  bool throw_on_encode = false;
  std::set<float> fail_decode_marks;                    // decoding fails (once) for these marks

  void open_gate() {
    std::lock_guard lock(mutex);
    gate_open = true;
    changed.notify_all();
  }
};

class FakeNemotronRunner final : public nemotron::NemotronRunner {
 public:
  FakeNemotronRunner(std::shared_ptr<FakeRunnerLog> log, nemotron::NemotronDims dims)
      : log_(std::move(log)), dims_(dims) {}

  [[nodiscard]] std::expected<std::vector<nemotron::GrainEncoding>, nemotron::RunnerError> encode_grains(
      std::span<const nemotron::GrainInput* const> grains) override {
    std::lock_guard lock(log_->mutex);
    if (log_->throw_on_encode) throw std::runtime_error("fake encoder exploded");
    if (grains.size() == 2 && log_->fail_batch2) {
      return std::unexpected(nemotron::RunnerError::runtime("fake batch of two refused"));
    }
    log_->batch_sizes.push_back(grains.size());
    std::vector<nemotron::GrainEncoding> out;
    for (const auto* g : grains) {
      log_->features.push_back(g->features);
      log_->frame_counts.push_back(g->frame_count);
      nemotron::GrainEncoding e;
      const float mark = g->features.data.empty() ? 0.0f : g->features.data[0];
      e.encoded = nemotron::ArrayF{{1, 1, 1}, {mark}};
      e.encoded_len = 1;
      // The caches count grains, so a test can see which state a stream continues with.
      e.next_last_channel = g->state.encoder.last_channel;
      for (auto& v : e.next_last_channel.data) v += 1.0f;
      e.next_last_time = g->state.encoder.last_time;
      e.next_last_channel_len = g->state.encoder.last_channel_len;
      out.push_back(std::move(e));
    }
    if (grains.size() == 2 && log_->short_batch2) out.pop_back();
    return out;
  }

  [[nodiscard]] std::expected<std::vector<std::uint64_t>, nemotron::RunnerError> decode_grain(const nemotron::GrainEncoding& e,
                                                                                nemotron::DecoderState& state) override {
    const float mark = e.encoded.data[0];
    state.last_token = static_cast<std::int32_t>(mark);
    for (auto& v : state.state_1.data) v += 1.0f;
    std::lock_guard lock(log_->mutex);
    if (log_->fail_decode_marks.erase(mark) > 0) {
      return std::unexpected(nemotron::RunnerError::model("fake decoder failed"));
    }
    if (mark < 0) return std::vector<std::uint64_t>{};
    return std::vector<std::uint64_t>{static_cast<std::uint64_t>(mark)};
  }

  [[nodiscard]] std::expected<void, nemotron::RunnerError> probe_batch2() override {
    std::unique_lock lock(log_->mutex);
    log_->changed.wait(lock, [&] { return log_->gate_open; });
    if (log_->fail_probe) return std::unexpected(nemotron::RunnerError::runtime("fake probe refused"));
    return {};
  }

 private:
  std::shared_ptr<FakeRunnerLog> log_;
  nemotron::NemotronDims dims_;
};

inline nemotron::NemotronDims tiny_dims(std::uint64_t vocab = 29) {
  nemotron::NemotronDims d;
  d.encoder_layers = 2;
  d.model_width = 8;
  d.channel_cache_len = 4;
  d.time_cache_len = 3;
  d.vocab_bound = vocab;
  d.blank_id = vocab;
  return d;
}

}  // namespace velto_asr::testing
