#pragma once
// The live speaker lane's runs: every embedded segment of a track joins a run of segments that
// sound alike, and runs are named after saved people whose voiceprints they match.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto_core/speaker/store/plans.hpp"
#include "velto_core/speaker/tuning.hpp"

namespace velto_core::speaker::runs {

using VoiceBank = std::vector<store::VoiceBankEntry>;

struct SpeakerRun {
  std::vector<float> sum;
  std::vector<float> centroid;
  std::vector<std::size_t> members;
  std::uint64_t total_ms = 0;
  std::uint32_t id = 0;
  // The scores its members joined at after the first, summed, and how many.
  double joined_score_sum = 0.0;
  std::uint32_t joined = 0;
  void l2_normalize();
};

SpeakerRun new_run(std::uint32_t id, std::size_t first, std::vector<float> embedding, std::uint64_t ms);

struct Segment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool single = true;
  std::uint8_t speaker = 0;
  bool overlap = false;
};

enum class Decision : std::uint8_t { Accept, Suggest, None };

struct VoiceMatch {
  Decision decision = Decision::None;
  std::optional<std::string> person;
  float best = 0.0F;
  std::optional<float> runner_up;
};

struct RunTracker {
  std::vector<Segment> segments;
  std::vector<std::vector<float>> embeddings;
  std::vector<std::uint32_t> labels;
  std::vector<SpeakerRun> runs;
  float join_threshold = -1.0F;
  std::uint32_t next_id = 0;
  std::vector<std::pair<Segment, std::vector<float>>> history;
  std::vector<std::pair<std::string, std::uint32_t>> names;
  VoiceBank bank;
  std::vector<std::pair<std::string, std::uint32_t>> names_map;  // person -> run, first accepted run kept
  SpeakerTuning tuning;
  bool clustered = false;
};

// A fresh tracker: on a clustered (system) track runs join at run_join_threshold; otherwise
// every segment joins the first run.
RunTracker new_tracker(const SpeakerTuning& tuning, VoiceBank bank, bool clustered);

struct RunAssignment {
  std::uint32_t run = 0;
  std::vector<std::pair<std::uint32_t, float>> scores;
  // What the best run held the segment to: the tracker's threshold, or above it for a close run.
  float threshold = -1.0F;
  VoiceMatch match;
};

RunAssignment assign_segment_to_run(RunTracker& tracker, const Segment& segment, std::vector<float> embedding);

VoiceMatch best_voiceprint_match(const SpeakerTuning& tuning, const std::vector<float>& query, std::uint64_t clean_ms,
                                 const VoiceBank& candidates, float accept_threshold);
VoiceMatch match_segment_to_voices(const SpeakerTuning& tuning, const VoiceBank& bank, const std::vector<float>& embedding,
                                   std::uint64_t segment_ms, std::uint64_t named_ms);
VoiceMatch match_run_to_voices(const SpeakerTuning& tuning, const VoiceBank& bank, const std::vector<float>& centroid,
                               std::uint64_t total_ms);

}  // namespace velto_core::speaker::runs
