#pragma once
// The post-stop passes' test kit: a meeting store in a temporary folder, a spool written by the
// tracks' own writer, and a streaming recogniser that "hears" the level of each grain it is fed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velto_asr/engine.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/meeting/passes/repair.hpp"
#include "velto_core/meeting/passes/voice_step.hpp"
#include "velto_core/meeting/store/database.hpp"
#include "velto_core/meeting/tracks/spool.hpp"

namespace velto_core::meeting::passes::testing {

inline const std::string kMeetingId = "01JAAAAAAAAAAAAAAAAAAAAAAA";

// Loud audio (a tone at 0.5) says "loud", quiet audio says "hush", for every grain.
std::vector<float> tone(std::size_t samples, float level = 0.5F);

// Each fed grain of 8960 samples becomes one word: "loud" or "hush" by its mean level. The final
// transcript repeats the fed words and adds "done".
class LevelStream final : public velto_asr::StreamingAsrEngine {
 public:
  std::string_view name() const override { return "level"; }
  std::string_view model_id() const override { return "level-stream"; }
  velto_asr::EnginePlacement placement() const override { return velto_asr::cpu_placement(); }
  std::optional<std::uint32_t> model_size_mib() const override { return 1; }
  bool is_batch() const override { return false; }
  [[nodiscard]] std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> transcribe(std::span<const float>) override;
  [[nodiscard]] std::expected<velto_asr::StreamPartial, velto_asr::AsrError> feed(std::span<const float> samples) override;
  [[nodiscard]] std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> finalize_stream() override;
  void reset() override { text_.clear(); }
  std::chrono::nanoseconds wait_total() const override { return {}; }
  std::uint64_t paired_grain_count() const override { return 0; }

 private:
  std::string text_;
};

struct StreamCounter {
  int opened = 0;
  bool fail = false;
};
StreamOpener level_streams(std::shared_ptr<StreamCounter> counter = std::make_shared<StreamCounter>());

// Hears how loud a clip is: loud and quiet clips point different ways.
class LevelEncoder final : public speaker::SpeakerEncoder {
 public:
  [[nodiscard]] std::expected<std::vector<float>, speaker::SpeakerModelError> embed(std::span<const float> clip) override;
  std::string space_id() const override { return "level"; }
  std::uint64_t dimension() const override { return 2; }
};

// One single-speaker turn over each whole window; fails from call `fail_at` on (counting from 1).
class WindowSegmenter final : public speaker::SpeechSegmenter {
 public:
  [[nodiscard]] std::expected<std::vector<speaker::SpeechTurn>, speaker::SegmentationError> segment(std::span<const float> window,
                                                                                                   std::uint64_t first_sample) override;
  std::size_t max_window_samples() const override { return speaker::kSegmenterWindow; }
  std::shared_ptr<std::vector<std::uint64_t>> firsts = std::make_shared<std::vector<std::uint64_t>>();
  int fail_at = 0;
};

SpeakerModelLoader level_models(std::shared_ptr<std::vector<std::uint64_t>> firsts = nullptr, int fail_at = 0);

class PassesFixture {
 public:
  PassesFixture();
  const std::filesystem::path& meetings() const { return meetings_; }
  std::filesystem::path folder() const { return meetings_ / kMeetingId; }
  store::MeetingStoreHandle store() const { return db_; }
  store::MeetingDatabase& db() { return *db_; }
  // The meeting row, in the given state.
  void add_meeting(store::MeetingState state, std::uint64_t started_at = 1'700'000'000'000);
  // Writes the track's blocks through the spool writer (creating the spool on first use).
  void spool(store::MeetingTrack track, std::vector<float> samples);
  // A provisional utterance of the track with that text over [start, end).
  store::Utterance utterance(std::uint64_t seq, store::MeetingTrack track, std::uint64_t start, std::uint64_t end, std::string text);

 private:
  velto_base::testing::TempDir dir_;
  std::filesystem::path meetings_;
  std::shared_ptr<store::MeetingDatabase> db_;
  bool spool_made_ = false;
  std::shared_ptr<tracks::Spool> spool_;
};

}  // namespace velto_core::meeting::passes::testing
