#pragma once
// The segmentation consumer: while the user speaks, the thread "velto-segmentation" cuts the
// dictation's audio at pauses and decodes it segment by segment on the resident batch engine;
// when the capture tap closes it decodes the tail and hands one result to the recognition stage.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velto_base/thread/channel.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/asr/live_stream.hpp"
#include "velto_core/segmentation/boundary.hpp"
#include "velto_core/segmentation/digit_cut.hpp"

namespace velto_core::segmentation {

struct SegmentationOutcome {
  std::string text;
  std::vector<MergeAttempt> merge_attempts;
  std::optional<EngineIdentity> engine_identity;
  std::uint64_t piece_count = 0;
  std::uint64_t forced_cut_count = 0;
  std::uint64_t tail_decode_ms = 0;
  // What the voice-activity detector made of the segments; none when nothing was decoded.
  std::optional<trace::VadDecision> vad_decision;
};

struct SegmentationAbort {
  enum class Kind : std::uint8_t { VadFailure, AsrFailure, TapGap };
  Kind kind;
  std::string message;  // none for TapGap
  std::string display() const;
};

using SegmentationResult = std::variant<SegmentationOutcome, SegmentationAbort>;

struct SegmentationInputs {
  velto_base::thread::Receiver<std::vector<float>> tap;
  velto_base::thread::DropCounter dropped;
  VadFactory vad_factory;
  std::shared_ptr<asr::AsrLifecycle> lifecycle;
  std::string model_id;
  BoundaryConfig config = kDictationBoundaryConfig;
  std::function<void(std::string)> observer;  // the dictation's failure observer
};

class SegmentationHandle {
 public:
  SegmentationHandle(velto_base::thread::Thread thread, std::shared_ptr<std::optional<SegmentationResult>> result)
      : thread_(std::move(thread)), result_(std::move(result)) {}
  SegmentationHandle(SegmentationHandle&&) noexcept = default;
  SegmentationHandle& operator=(SegmentationHandle&&) noexcept = default;
  // The body's result, or the text of a panic that escaped it.
  [[nodiscard]] std::expected<SegmentationResult, std::string> join();

 private:
  velto_base::thread::Thread thread_;
  std::shared_ptr<std::optional<SegmentationResult>> result_;
};

[[nodiscard]] std::expected<SegmentationHandle, std::string> spawn_segmentation_consumer(SegmentationInputs inputs);
SegmentationResult run_segmentation_consumer(SegmentationInputs& inputs);

// Trimmed pieces joined with single spaces; a lone full stop before a lowercase start goes.
std::string join_segment_texts(const std::vector<std::string>& pieces);

}  // namespace velto_core::segmentation
