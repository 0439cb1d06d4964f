#pragma once
// The speaker settings the meeting session hands to the speaker lanes, the post-stop passes and
// the speaker store: ten counts, one small count, sixteen similarity levels and where the refine
// starts, in this order.
#include <cstdint>

namespace velto_core::speaker {

// Some values go by a second name where another reader uses them: display_floor_ms is the
// clustering's keep_cluster_ms, strong_voiceprint_ms a track voice's budget and short_segment_ms
// its shortest run, run_join_threshold the track set's join_threshold.
struct SpeakerTuning {
  std::uint64_t display_floor_ms = 6000;
  std::uint64_t min_segment_ms = 2000;
  std::uint64_t min_clean_ms = 3000;
  std::uint64_t min_voiceprint_clean_ms = 4000;
  std::uint64_t strong_voiceprint_ms = 15000;
  std::uint64_t short_segment_ms = 3000;
  std::uint64_t seam_lag_ms = 280;
  std::uint64_t voice_min_piece_ms = 500;
  std::uint64_t voice_lead_min_ms = 1500;
  std::uint64_t max_voiceprints_per_space = 5;
  std::uint32_t lane_reserved_count = 1;  // carried to the lane, read by nothing yet
  float accept_threshold = 0.55F;
  float suggest_threshold = 0.4F;
  float short_accept_threshold = 0.5F;
  float accept_margin = 0.1F;
  float run_join_threshold = 0.68F;
  float run_join_spread = 0.0F;  // a close run's own margin (runs.cpp); 0 leaves only the threshold
  // How closely each of the voice graph's groups of one live speaker agrees within for the
  // refine to part them (tracks.cpp), and by how much less they must agree across; a
  // close_voice_within of 0 keeps live speakers whole.
  float close_voice_within = 0.0F;
  float close_voice_apart = 0.0F;
  // By how much two live speakers of one cluster of the voice graph must be more alike than either
  // is to the graph's other clusters to join where the level's test refuses them (tracks.cpp); 0
  // leaves the level's test alone.
  float voice_contrast = 0.0F;
  float merge_threshold = 0.6F;
  float nearest_threshold = 0.5F;    // an orphan run joins the nearest settled speaker
  float previous_threshold = 0.45F;  // or else the speaker of the run before it
  float voice_strong_threshold = 0.7F;
  float voice_lead_threshold = 0.55F;
  float voice_lead_margin = 0.1F;
  float voice_previous_threshold = 0.35F;
  // The refine starts from the clusters of the meeting's own similarity graph rather than from the
  // live speakers: for models whose similarity levels vary from voice to voice.
  bool refine_from_voice_graph = false;
};

}  // namespace velto_core::speaker
