#pragma once
// A meeting's local speakers: the runs of one track grouped into tracks by voice, filled one run
// at a time while the meeting records and re-clustered as a whole after it stops.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "velto_core/speaker/tuning.hpp"

namespace velto_core::speaker::tracks {

struct SpeakerRun {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::uint8_t> slot;
  bool overlapped = false;
  friend bool operator==(const SpeakerRun&, const SpeakerRun&) = default;
};

// (end - start) in milliseconds, truncated; 0 when end is not after start.
std::uint64_t run_ms(const SpeakerRun& run);

struct SpeakerTrack {
  std::vector<float> sum;
  std::vector<float> centroid;
  std::vector<std::size_t> members;
  std::uint64_t total_ms = 0;
  std::int32_t local = 0;
};

enum class PlacementOutcome : std::uint32_t { Nearest = 0, Previous = 1, Unplaced = 2 };

struct OrphanPlacement {
  SpeakerRun run;
  PlacementOutcome outcome = PlacementOutcome::Unplaced;
  std::int32_t local = -1;
};

struct SpeakerTrackSet {
  std::vector<SpeakerRun> runs;
  std::vector<std::vector<float>> embeddings;
  std::vector<std::int32_t> locals;
  std::vector<SpeakerTrack> tracks;
  std::vector<OrphanPlacement> placements;
  float join_threshold = 0.68F;
  std::uint32_t next_local = 0;
};

struct TrackScore {
  std::int32_t local = 0;
  float score = 0.0F;
  friend bool operator==(const TrackScore&, const TrackScore&) = default;
};

// Over the shorter length, in 32-bit floats; 0 when either has no length.
float cosine(const std::vector<float>& a, const std::vector<float>& b);
void refresh_track_centroid(SpeakerTrack& track);
// Mean of the two best cosines with the track's members; the best alone for one member; minus
// infinity for none.
double run_to_track_score(const SpeakerTrackSet& set, const std::vector<std::size_t>& members, const std::vector<float>& embedding);

std::vector<TrackScore> track_scores(const SpeakerTrackSet& set, const std::vector<float>& embedding);
std::pair<std::int32_t, std::vector<TrackScore>> assign_run(SpeakerTrackSet& set, const SpeakerRun& run, std::vector<float> embedding);
std::pair<std::int32_t, std::vector<TrackScore>> assign_run_to_local(SpeakerTrackSet& set, std::int32_t local, const SpeakerRun& run,
                                                                     std::vector<float> embedding);
// The unit-length voice of the track with that local id and the clean speech behind it.
std::optional<std::pair<std::vector<float>, std::uint64_t>> track_voice(const SpeakerTrackSet& set, std::int32_t local,
                                                                        const SpeakerTuning& tuning);

enum class LockKind : std::uint32_t { MustLink = 0, CannotLink = 1, PinFollow = 2, Pin = 3 };

struct TrackLock {
  LockKind kind = LockKind::MustLink;
  std::int32_t local = 0;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

struct LocalMove {
  SpeakerRun run;
  std::int32_t local = 0;
};

// Where the clustering starts: every run on its own, or every track of the set as one cluster
// (the refine's live speakers, which it then only merges where their whole voices agree: the
// members' mean similarity across the two, against their mean similarity within each, reaches
// merge_threshold, and neither group is much more alike within than across), or the tracks
// joined where the clusters of the runs' own similarity graph put them together and that same
// test passes, not merged further (the tracks alone when the graph has too few runs).
enum class ClusterSeeds : std::uint8_t { Runs, Tracks, Voices };

// Re-groups every run of the set by voice under the locks, drops clusters with too little
// speech and re-places their runs, and gives every cluster a local id that keeps live ids where
// it can. Runs and embeddings stay; tracks, locals, placements and next_local are replaced.
std::vector<LocalMove> constrained_track_clustering(SpeakerTrackSet& set, const SpeakerTuning& tuning,
                                                    const std::vector<TrackLock>& locks, ClusterSeeds seeds = ClusterSeeds::Runs);

// Which live speakers the refine joins when seeded by the voice graph, from the graph's cluster
// each is in, how alike its own runs are and how alike each pair is: the group each ends in.
// `one_voice`: the graph, allowed a single voice, found one, so that speakers alike to the merge
// threshold join, whatever cluster the graph was made to put them in: the two most alike first,
// each group then judged whole (`runs`: how many runs each speaker has, one each when empty).
std::vector<std::size_t> join_live_speakers(const std::vector<std::size_t>& cluster, const std::vector<float>& within,
                                            const std::vector<std::vector<float>>& across, float merge_threshold, float contrast,
                                            bool one_voice = false, const std::vector<std::size_t>& runs = {});

}  // namespace velto_core::speaker::tracks
