#include "velto_core/speaker/tracks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "velto_base/logging/log.hpp"
#include "velto_core/speaker/voice_graph.hpp"

namespace velto_core::speaker::tracks {

namespace {

constexpr std::string_view kSpeakerLog = "velto_core::speaker";
constexpr double kNone = -std::numeric_limits<double>::infinity();

SpeakerTrack new_track(const std::vector<float>& embedding, std::size_t index, std::uint64_t ms, std::int32_t local) {
  SpeakerTrack t;
  t.sum = embedding;
  t.members = {index};
  t.total_ms = ms;
  t.local = local;
  refresh_track_centroid(t);
  return t;
}

void add_into(std::vector<float>& sum, const std::vector<float>& v) {
  const std::size_t n = std::min(sum.size(), v.size());
  for (std::size_t i = 0; i < n; ++i) sum[i] += v[i];
}

std::pair<std::int32_t, std::vector<TrackScore>> join_or_start(SpeakerTrackSet& set, std::optional<std::size_t> track, const SpeakerRun& run,
                                                               std::vector<float> embedding, std::vector<TrackScore> scores) {
  const std::size_t index = set.runs.size();
  std::int32_t local;
  if (track) {
    auto& t = set.tracks[*track];
    add_into(t.sum, embedding);
    t.members.push_back(index);
    t.total_ms += run_ms(run);
    refresh_track_centroid(t);
    local = t.local;
  } else {
    local = static_cast<std::int32_t>(set.next_local);
    set.next_local += 1;
    set.tracks.push_back(new_track(embedding, index, run_ms(run), local));
  }
  set.runs.push_back(run);
  set.embeddings.push_back(std::move(embedding));
  set.locals.push_back(local);
  return {local, std::move(scores)};
}

// Across over the tighter group's within, below which the live lane's split stands: between the
// development conversations' live speakers near the merge threshold of one person (0.70 and up)
// and of two people (0.69 and below).
constexpr float kSplitHolds = 0.7F;
constexpr float kNoVoiceOfItsOwn = 0.5F;
// The least spread within a group that its likeness to another is measured against.
constexpr float kLeastWithin = 0.05F;

// Two groups the live lane kept apart stay apart while either group's own members are much more
// alike than the pair across, as a tight voice beside a mixed one is (a mixed group's low spread
// within would otherwise draw every voice into it), unless the looser group is no voice of its
// own (a few fragments far less alike than they are to the other group).
bool live_split_holds(float across, float within_a, float within_b) {
  const bool voice_of_its_own = std::min(within_a, within_b) >= kNoVoiceOfItsOwn * across;
  return voice_of_its_own && across < kSplitHolds * std::max(within_a, within_b);
}

float sum_of_squares(const std::vector<float>& v) {
  float s = 0.0F;
  for (const float x : v) s += x * x;
  return s;
}

// How alike two groups are for how alike each group's own members are: the mean similarity
// across over the geometric mean of the mean similarities within.
float alike_across(float across, float within_a, float within_b) {
  return across / std::sqrt(std::max(within_a, kLeastWithin) * std::max(within_b, kLeastWithin));
}

// The mean similarity of a group's unit-length members to one another, from their sum's squares.
float mean_within(float squares, std::size_t members) {
  const float n = static_cast<float>(members);
  return (squares - n) / (n * (n - 1.0F));
}

float dot_of(const std::vector<float>& a, const std::vector<float>& b) {
  float d = 0.0F;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) d += a[k] * b[k];
  return d;
}

// ---- the working clusters of one clustering ----

struct Cluster {
  std::vector<std::size_t> members;
  std::vector<float> sum;
  std::optional<std::int32_t> pin;
  bool gone = false;
};

struct Work {
  std::vector<Cluster> clusters;
  std::vector<std::size_t> cluster_of;  // run -> cluster
  std::vector<std::pair<std::size_t, std::size_t>> cannot;
  std::vector<std::vector<std::size_t>> cannot_of;  // run -> runs it may not share a cluster with
};

bool tracks_can_merge(const Work& w, std::size_t a, std::size_t b) {
  const auto& ca = w.clusters[a];
  const auto& cb = w.clusters[b];
  if (ca.gone || cb.gone) return false;
  if (ca.pin && cb.pin && *ca.pin != *cb.pin) return false;
  for (const auto& [x, y] : w.cannot) {
    const std::size_t cx = w.cluster_of[x], cy = w.cluster_of[y];
    if ((cx == a && cy == b) || (cx == b && cy == a)) return false;
  }
  return true;
}

bool tracks_merge(Work& w, std::size_t a, std::size_t b) {
  if (a == b || !tracks_can_merge(w, a, b) || w.clusters[a].sum.size() != w.clusters[b].sum.size()) return false;
  auto& ca = w.clusters[a];
  auto& cb = w.clusters[b];
  add_into(ca.sum, cb.sum);
  for (const std::size_t r : cb.members) {
    ca.members.push_back(r);
    w.cluster_of[r] = a;
  }
  if (!ca.pin) ca.pin = cb.pin;
  cb.members.clear();
  cb.gone = true;
  return true;
}

std::optional<std::size_t> run_at_start(const SpeakerTrackSet& set, std::uint64_t start) {
  for (std::size_t i = 0; i < set.runs.size(); ++i) {
    if (set.runs[i].start == start) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> run_containing(const SpeakerTrackSet& set, std::uint64_t position) {
  for (std::size_t i = 0; i < set.runs.size(); ++i) {
    if (set.runs[i].start <= position && position < set.runs[i].end) return i;
  }
  return std::nullopt;
}

// The upper triangle of the similarity matrix, with each row's best allowed candidate kept so
// that a merge costs a few rows instead of a full rescan. A pair that may not merge never may
// again (clusters only gain members and pins), so a refused entry is set to minus infinity.
class Similarities {
 public:
  Similarities(Work& w, float threshold, bool relative)
      : w_(w), n_(w.clusters.size()), threshold_(threshold), relative_(relative), values_(n_ * (n_ - 1) / 2), best_(n_), squares_(n_) {
    for (std::size_t i = 0; i < n_; ++i) squares_[i] = sum_of_squares(w_.clusters[i].sum);
    if (relative_) {
      // A one-member cluster's own spread is unknown: the meeting's clusters' average stands in.
      double total = 0.0;
      std::size_t counted = 0;
      for (std::size_t i = 0; i < n_; ++i) {
        if (w_.clusters[i].gone || w_.clusters[i].members.size() < 2) continue;
        total += within(i);
        ++counted;
      }
      pooled_within_ = counted ? static_cast<float>(total / static_cast<double>(counted)) : 1.0F;
    }
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t j = i + 1; j < n_; ++j) at(i, j) = fresh(i, j);
    }
    for (std::size_t i = 0; i < n_; ++i) rescan(i);
  }

  void run() {
    for (;;) {
      std::optional<std::size_t> row;
      for (std::size_t i = 0; i < n_; ++i) {
        if (best_[i].col && (!row || best_[i].value > best_[*row].value)) row = i;
      }
      if (!row) return;
      const std::size_t i = *row;
      const std::size_t j = *best_[i].col;
      if (!tracks_merge(w_, i, j)) {
        at(i, j) = kNone;
        rescan(i);
        continue;
      }
      for (std::size_t k = 0; k < n_; ++k) {
        if (k != j) entry(k, j) = kNone;
      }
      best_[j] = {};
      squares_[i] = sum_of_squares(w_.clusters[i].sum);
      for (std::size_t k = 0; k < n_; ++k) {
        if (k != i && k != j) entry(k, i) = fresh(std::min(i, k), std::max(i, k));
      }
      rescan(i);
      for (std::size_t k = 0; k < i; ++k) {
        const auto& b = best_[k];
        const double v = at(k, i);
        if (b.col && *b.col == i && v >= b.value && tracks_can_merge(w_, k, i)) {
          // Still the row's largest value, and no earlier column ties it.
          best_[k].value = v;
          continue;
        }
        if (b.col && (*b.col == i || *b.col == j)) {
          rescan(k);
          continue;
        }
        if (v >= threshold_ && (!b.col || v > b.value || (v == b.value && i < *b.col))) {
          if (tracks_can_merge(w_, k, i)) {
            best_[k] = {v, i};
          } else {
            at(k, i) = kNone;
          }
        }
      }
      for (std::size_t k = i + 1; k < j; ++k) {
        if (best_[k].col && *best_[k].col == j) rescan(k);
      }
    }
  }

 private:
  struct Best {
    double value = kNone;
    std::optional<std::size_t> col;
  };
  float& at(std::size_t i, std::size_t j) { return values_[i * (2 * n_ - i - 1) / 2 + (j - i - 1)]; }
  float& entry(std::size_t a, std::size_t b) { return a < b ? at(a, b) : at(b, a); }
  float fresh(std::size_t i, std::size_t j) const {
    const auto& a = w_.clusters[i];
    const auto& b = w_.clusters[j];
    if (a.gone || b.gone || a.sum.size() != b.sum.size()) return -std::numeric_limits<float>::infinity();
    // The cosine of the sums, with each sum's squares kept between merges; the dot product in
    // eight lanes so that the compiler can vectorise it.
    const float* x = a.sum.data();
    const float* y = b.sum.data();
    const std::size_t len = a.sum.size();
    float lanes[8] = {};
    std::size_t k = 0;
    for (; k + 8 <= len; k += 8) {
      for (std::size_t l = 0; l < 8; ++l) lanes[l] += x[k + l] * y[k + l];
    }
    float dot = 0.0F;
    for (const float l : lanes) dot += l;
    for (; k < len; ++k) dot += x[k] * y[k];
    if (relative_) {
      // How alike the two groups' members are, for how alike each group's own members are: the
      // mean similarity across the pair over the geometric mean of their mean similarity within
      // (unit vectors, so both come from the sums). It does not grow with a cluster's size,
      // where the sums' cosine does: a voice's two small fragments are not held apart while two
      // large clusters of alike voices come together.
      const float na = static_cast<float>(a.members.size()), nb = static_cast<float>(b.members.size());
      const float across = dot / (na * nb);
      const float wi = own_within(i), wj = own_within(j);
      if (live_split_holds(across, wi, wj)) return -std::numeric_limits<float>::infinity();
      return alike_across(across, wi, wj);
    }
    const float p = squares_[i] * squares_[j];
    return p > 0.0F ? dot / std::sqrt(p) : 0.0F;
  }
  // The mean similarity of a cluster's members to one another.
  float within(std::size_t i) const {
    return mean_within(squares_[i], w_.clusters[i].members.size());
  }
  float own_within(std::size_t i) const { return w_.clusters[i].members.size() < 2 ? pooled_within_ : within(i); }
  void rescan(std::size_t i) {
    Best b;
    for (std::size_t j = i + 1; j < n_; ++j) {
      const double v = at(i, j);
      if (v < threshold_ || v <= b.value) continue;
      if (!tracks_can_merge(w_, i, j)) {
        at(i, j) = kNone;
        continue;
      }
      b = {v, j};
    }
    best_[i] = b;
  }

  Work& w_;
  std::size_t n_;
  double threshold_;
  bool relative_;
  float pooled_within_ = 1.0F;
  std::vector<float> values_;  // cosines of 32-bit sums: a float holds them exactly
  std::vector<Best> best_;
  std::vector<float> squares_;
};

std::uint64_t members_ms(const SpeakerTrackSet& set, const std::vector<std::size_t>& members) {
  std::uint64_t total = 0;
  for (const std::size_t r : members) total += run_ms(set.runs[r]);
  return total;
}

}  // namespace

std::uint64_t run_ms(const SpeakerRun& run) { return run.end > run.start ? (run.end - run.start) * 1000 / 16000 : 0; }

float cosine(const std::vector<float>& a, const std::vector<float>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  float dot = 0.0F, aa = 0.0F, bb = 0.0F;
  for (std::size_t i = 0; i < n; ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  const float p = aa * bb;
  return p > 0.0F ? dot / std::sqrt(p) : 0.0F;
}

void refresh_track_centroid(SpeakerTrack& track) {
  float squares = 0.0F;
  for (const float v : track.sum) squares += v * v;
  track.centroid = track.sum;
  if (squares > 0.0F) {
    const float len = std::sqrt(squares);
    for (float& v : track.centroid) v /= len;
  }
}

double run_to_track_score(const SpeakerTrackSet& set, const std::vector<std::size_t>& members, const std::vector<float>& embedding) {
  double best = kNone, second = kNone;
  for (const std::size_t m : members) {
    const double c = cosine(embedding, set.embeddings[m]);
    if (c > best) {
      second = best;
      best = c;
    } else if (c > second) {
      second = c;
    }
  }
  if (best == kNone) return kNone;
  return second == kNone ? best : (best + second) / 2.0;
}

std::vector<TrackScore> track_scores(const SpeakerTrackSet& set, const std::vector<float>& embedding) {
  std::vector<TrackScore> out;
  for (const auto& t : set.tracks) {
    if (t.centroid.size() != embedding.size()) continue;
    out.push_back({t.local, static_cast<float>(run_to_track_score(set, t.members, embedding))});
  }
  return out;
}

std::pair<std::int32_t, std::vector<TrackScore>> assign_run(SpeakerTrackSet& set, const SpeakerRun& run, std::vector<float> embedding) {
  auto scores = track_scores(set, embedding);
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (!best || scores[i].score > scores[*best].score) best = i;
  }
  std::optional<std::size_t> track;
  if (best && scores[*best].score >= set.join_threshold) {
    for (std::size_t t = 0; t < set.tracks.size(); ++t) {
      if (set.tracks[t].local == scores[*best].local) {
        track = t;
        break;
      }
    }
  }
  return join_or_start(set, track, run, std::move(embedding), std::move(scores));
}

std::pair<std::int32_t, std::vector<TrackScore>> assign_run_to_local(SpeakerTrackSet& set, std::int32_t local, const SpeakerRun& run,
                                                                     std::vector<float> embedding) {
  auto scores = track_scores(set, embedding);
  std::optional<std::size_t> track;
  for (std::size_t t = 0; t < set.tracks.size(); ++t) {
    if (set.tracks[t].local == local && set.tracks[t].centroid.size() == embedding.size()) {
      track = t;
      break;
    }
  }
  return join_or_start(set, track, run, std::move(embedding), std::move(scores));
}

std::optional<std::pair<std::vector<float>, std::uint64_t>> track_voice(const SpeakerTrackSet& set, std::int32_t local,
                                                                        const SpeakerTuning& tuning) {
  const SpeakerTrack* track = nullptr;
  for (const auto& t : set.tracks) {
    if (t.local == local) {
      track = &t;
      break;
    }
  }
  if (!track) return std::nullopt;
  auto order = track->members;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return run_ms(set.runs[a]) > run_ms(set.runs[b]); });
  std::vector<float> sum;
  std::uint64_t total = 0;
  bool any = false;
  for (const std::size_t r : order) {
    const std::uint64_t ms = run_ms(set.runs[r]);
    // strong_voiceprint_ms is the voice's budget, short_segment_ms its shortest run.
    if (!(ms >= tuning.short_segment_ms || total < tuning.strong_voiceprint_ms)) break;
    if (!any) {
      sum = set.embeddings[r];
      any = true;
    } else {
      add_into(sum, set.embeddings[r]);
    }
    total += ms;
  }
  if (!any) return std::nullopt;
  float squares = 0.0F;
  for (const float v : sum) squares += v * v;
  if (!(squares > 0.0F)) return std::nullopt;
  const float len = std::sqrt(squares);
  for (float& v : sum) v /= len;
  return std::pair(std::move(sum), total);
}

namespace {

void seed_by_tracks(Work& w, const SpeakerTrackSet& set) {
  const std::size_t n = set.runs.size();
  for (const auto& t : set.tracks) {
    for (std::size_t k = 1; k < t.members.size(); ++k) {
      if (t.members[k] >= n || t.members[0] >= n) continue;
      const auto into = w.cluster_of[t.members[0]];
      if (w.cluster_of[t.members[k]] != into) (void)tracks_merge(w, into, w.cluster_of[t.members[k]]);
    }
  }
}

// A live speaker's runs, as the refine seeds its clusters from them.
struct Piece {
  std::map<std::size_t, std::uint64_t> ms_in;  // speech in each of the graph's clusters
  std::size_t voice = 0;
  std::vector<float> sum;
  std::vector<std::size_t> members;
  float within = 0.0F;

  // Run r, in the graph's cluster `cluster_of_run[r]`.
  void take(const SpeakerTrackSet& set, const std::vector<std::size_t>& cluster_of_run, std::size_t r) {
    if (sum.empty()) sum.assign(set.embeddings[r].size(), 0.0F);
    add_into(sum, set.embeddings[r]);
    members.push_back(r);
    ms_in[cluster_of_run[r]] += run_ms(set.runs[r]) + 1;  // a run of no length still counts
  }
  // The mean likeness of its members' pairs, and of theirs with another piece's.
  float own_within() const { return mean_within(sum_of_squares(sum), members.size()); }
  float across(const Piece& other) const { return dot_of(sum, other.sum) / static_cast<float>(members.size() * other.members.size()); }
};

// A live speaker whose runs the voice graph puts in groups that each agree within at least
// `close_within`, and with one another at least `apart` less than the least of those, is parted
// along the groups: two synthesised voices that the live lane joined from their first pieces on.
// A recorded person's groups agree within far less (0.71 at most on the development
// conversations), so a person is never parted so. A run alone in its cluster has no spread of
// its own to judge: it neither holds the parting back nor starts a voice, and goes with the group
// it is most alike.
std::vector<Piece> part_close_voices(std::vector<Piece> pieces, const SpeakerTrackSet& set, const std::vector<std::size_t>& voice,
                                     float close_within, float apart) {
  std::vector<Piece> parted;
  for (auto& p : pieces) {
    std::map<std::size_t, Piece> groups;
    std::vector<std::size_t> alone;
    for (const std::size_t r : p.members) groups[voice[r]].take(set, voice, r);
    std::erase_if(groups, [&](const auto& g) {
      if (g.second.members.size() >= 2) return false;
      alone.push_back(g.second.members.front());
      return true;
    });
    bool part = groups.size() >= 2;
    float least_within = 1.0F;
    for (auto& [cluster, g] : groups) {
      if (!part) break;
      g.within = g.own_within();
      least_within = std::min(least_within, g.within);
      part = g.within >= close_within;
    }
    for (auto a = groups.begin(); part && a != groups.end(); ++a) {
      for (auto b = std::next(a); part && b != groups.end(); ++b) {
        part = a->second.across(b->second) <= least_within - apart;
      }
    }
    if (part) {
      for (const std::size_t r : alone) {
        const auto nearest = std::ranges::max_element(groups, {}, [&](const auto& g) {
          return dot_of(set.embeddings[r], g.second.sum) / static_cast<float>(g.second.members.size());
        });
        nearest->second.take(set, voice, r);
      }
      for (auto& [cluster, g] : groups) parted.push_back(std::move(g));
    } else {
      parted.push_back(std::move(p));
    }
  }
  return parted;
}

// Whether pieces i and j of one cluster of the voice graph are one voice by what the meeting's
// other voices score: each is the other's most alike piece, and they are more alike by `margin`
// than either is to any piece of the graph's other clusters. A recorded person's voice agrees
// little with itself through the denoiser, so the live fragments of one person agree across no
// better than each within, which the level's test reads as two people; another person of the
// same meeting scores far lower still. Never with the graph's one cluster alone, as in a meeting
// of one voice.
bool joined_by_contrast(const std::vector<std::size_t>& cluster, const std::vector<std::vector<float>>& across, std::size_t i, std::size_t j,
                        float margin) {
  const auto nearest = [&](std::size_t a) {
    std::size_t best = a;
    for (std::size_t k = 0; k < cluster.size(); ++k) {
      if (k != a && (best == a || across[a][k] > across[a][best])) best = k;
    }
    return best;
  };
  if (nearest(i) != j || nearest(j) != i) return false;
  std::optional<float> elsewhere;
  for (std::size_t k = 0; k < cluster.size(); ++k) {
    if (cluster[k] == cluster[i]) continue;
    elsewhere = std::max({elsewhere.value_or(-1.0F), across[i][k], across[j][k]});
  }
  return elsewhere && across[i][j] >= *elsewhere + margin;
}

// The live speakers of a meeting the graph hears as one voice, joined two groups at a time, the
// most alike first, while a pair of groups is alike to the merge threshold as wholes: their
// runs' mean likeness across over that within each. Joined pair by pair, two people came together
// through a third speaker alike to each of them. With one voice there is no second voice for the
// split's hold to keep a tight one from, nor the clusters the graph was made to find.
std::vector<std::size_t> join_one_voice(const std::vector<float>& within, const std::vector<std::vector<float>>& across,
                                        float merge_threshold, const std::vector<std::size_t>& runs) {
  const std::size_t n = within.size();
  std::vector<double> count(n), pairs_sum(n), mean(n);
  std::vector<std::vector<double>> cross(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) count[i] = static_cast<double>(runs.size() == n ? std::max<std::size_t>(runs[i], 1) : 1);
  for (std::size_t i = 0; i < n; ++i) {
    pairs_sum[i] = within[i] * count[i] * (count[i] - 1.0) / 2.0;
    mean[i] = within[i];
    for (std::size_t j = 0; j < n; ++j) cross[i][j] = static_cast<double>(across[i][j]) * count[i] * count[j];
  }
  std::vector<std::size_t> group(n);
  for (std::size_t i = 0; i < n; ++i) group[i] = i;
  std::vector<bool> alive(n, true);
  for (;;) {
    std::optional<std::pair<std::size_t, std::size_t>> best;
    float best_alike = merge_threshold;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        if (!alive[i] || !alive[j]) continue;
        const auto a = static_cast<float>(cross[i][j] / (count[i] * count[j]));
        const float alike = alike_across(a, static_cast<float>(mean[i]), static_cast<float>(mean[j]));
        if (alike >= best_alike) {
          best = std::pair(i, j);
          best_alike = alike;
        }
      }
    }
    if (!best) break;
    const auto [i, j] = *best;
    pairs_sum[i] += pairs_sum[j] + cross[i][j];
    count[i] += count[j];
    mean[i] = pairs_sum[i] / (count[i] * (count[i] - 1.0) / 2.0);
    for (std::size_t k = 0; k < n; ++k) {
      cross[i][k] += cross[j][k];
      cross[k][i] = cross[i][k];
    }
    alive[j] = false;
    for (auto& g : group) {
      if (g == j) g = i;
    }
  }
  return group;
}

}  // namespace

std::vector<std::size_t> join_live_speakers(const std::vector<std::size_t>& cluster, const std::vector<float>& within,
                                            const std::vector<std::vector<float>>& across, float merge_threshold, float contrast,
                                            bool one_voice, const std::vector<std::size_t>& runs) {
  if (one_voice) return join_one_voice(within, across, merge_threshold, runs);
  const std::size_t n = cluster.size();
  std::vector<std::size_t> root(n);
  for (std::size_t i = 0; i < n; ++i) root[i] = i;
  const auto find = [&](std::size_t x) {
    while (root[x] != x) x = root[x] = root[root[x]];
    return x;
  };
  // One that passes only for having no voice of its own joins the one it is most alike: a live
  // speaker the lane mixed of several people is that to each of them, and would otherwise join
  // them all into one.
  std::vector<std::optional<std::pair<float, std::size_t>>> absorbed_by(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const float a = across[i][j], wi = within[i], wj = within[j];
      const bool alike = alike_across(a, wi, wj) >= merge_threshold;
      if (cluster[i] != cluster[j]) continue;
      const bool by_level = alike && !live_split_holds(a, wi, wj);
      // Joined by the level although the split would hold: the looser one has no voice of its own.
      if (by_level && a < kSplitHolds * std::max(wi, wj)) {
        const std::size_t k = wi < wj ? i : j, other = k == i ? j : i;
        if (!absorbed_by[k] || a > absorbed_by[k]->first) absorbed_by[k] = std::pair(a, other);
        continue;
      }
      if (by_level || (contrast > 0.0F && joined_by_contrast(cluster, across, i, j, contrast))) root[find(j)] = find(i);
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (absorbed_by[k]) root[find(k)] = find(absorbed_by[k]->second);
  }
  std::vector<std::size_t> group(n);
  for (std::size_t i = 0; i < n; ++i) group[i] = find(i);
  return group;
}

namespace {

// Live speakers join where the voice graph puts them in one cluster and their voices also agree
// as the merges from the live speakers require (alike across against within, to the merge
// threshold, and the live split not holding); each goes whole to the graph's cluster that holds
// most of its speech. The graph keeps apart two people whose loose voices the level alone joins;
// the level keeps apart two the graph alone joins, as it did two women on a call heard through the
// capture's denoiser. Taken apart along the graph's clusters, a live speaker
// gave voices the live lane had mixed their own speaker, but as often moved speech the live lane
// had right, so that the stop showed a meeting worse than it was shown live. With `contrast`
// above 0, two live speakers of one cluster also join by joined_by_contrast.
void seed_by_voices(Work& w, const SpeakerTrackSet& set, const voice_graph::Voices& voices, float merge_threshold,
                    float close_within, float apart, float contrast) {
  const auto& voice = voices.of_segment;
  std::map<std::int32_t, std::size_t> index;
  std::vector<Piece> pieces;
  for (std::size_t r = 0; r < set.runs.size() && r < voice.size(); ++r) {
    const auto [at, fresh] = index.emplace(set.locals[r], pieces.size());
    if (fresh) pieces.emplace_back();
    pieces[at->second].take(set, voice, r);
  }
  if (close_within > 0.0F) pieces = part_close_voices(std::move(pieces), set, voice, close_within, apart);
  // A one-member piece's own spread is unknown: the meeting's pieces' average stands in.
  double pooled = 0.0;
  std::size_t counted = 0;
  for (auto& p : pieces) {
    p.voice = std::max_element(p.ms_in.begin(), p.ms_in.end(), [](const auto& x, const auto& y) { return x.second < y.second; })->first;
    if (p.members.size() < 2) continue;
    p.within = p.own_within();
    pooled += p.within;
    ++counted;
  }
  for (auto& p : pieces) {
    if (p.members.size() < 2) p.within = counted ? static_cast<float>(pooled / static_cast<double>(counted)) : 1.0F;
  }
  std::vector<std::size_t> cluster;
  std::vector<float> withins;
  for (const auto& p : pieces) {
    cluster.push_back(p.voice);
    withins.push_back(p.within);
  }
  std::vector<std::vector<float>> across(pieces.size(), std::vector<float>(pieces.size(), 0.0F));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (std::size_t j = i + 1; j < pieces.size(); ++j) across[i][j] = across[j][i] = pieces[i].across(pieces[j]);
  }
  std::vector<std::size_t> runs;
  for (const auto& p : pieces) runs.push_back(p.members.size());
  const auto group = join_live_speakers(cluster, withins, across, merge_threshold, contrast, voices.one_when_allowed, runs);
  std::map<std::size_t, std::size_t> first_of;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto [at, fresh] = first_of.emplace(group[i], pieces[i].members.front());
    for (const std::size_t r : pieces[i].members) {
      const auto into = w.cluster_of[at->second];
      if (w.cluster_of[r] != into) (void)tracks_merge(w, into, w.cluster_of[r]);
    }
  }
}

}  // namespace

std::vector<LocalMove> constrained_track_clustering(SpeakerTrackSet& set, const SpeakerTuning& tuning, const std::vector<TrackLock>& locks,
                                                    ClusterSeeds seeds) {
  set.placements.clear();
  const std::size_t n = set.runs.size();
  if (n == 0) return {};
  Work w;
  w.clusters.resize(n);
  w.cluster_of.resize(n);
  w.cannot_of.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    w.clusters[i].members = {i};
    w.clusters[i].sum = set.embeddings[i];
    w.cluster_of[i] = i;
  }
  bool voice_seeded = false;
  if (seeds == ClusterSeeds::Voices) {
    // Two live speakers say the meeting has at least two voices, which an eigengap alone is
    // weakest at telling from one. Where the graph, allowed one, still finds one, they are most
    // often one recorded person the lane cut into pieces, and join at the level's test alone.
    const std::vector<int> groups(set.locals.begin(), set.locals.end());
    if (const auto voices = voice_graph::voices(set.embeddings, groups, set.tracks.size() >= 2 ? 2 : 1)) {
      seed_by_voices(w, set, *voices, tuning.merge_threshold, tuning.close_voice_within, tuning.close_voice_apart, tuning.voice_contrast);
      voice_seeded = true;
    } else {
      seeds = ClusterSeeds::Tracks;
    }
  }
  if (seeds == ClusterSeeds::Tracks) seed_by_tracks(w, set);
  for (const auto& lock : locks) {
    if (lock.kind != LockKind::CannotLink) continue;
    const auto a = run_at_start(set, lock.first);
    const auto b = run_at_start(set, lock.second);
    if (!a || !b) {
      velto_base::logging::debug(kSpeakerLog, "a cannot-link pair names a run this meeting has not seen; the lock is ignored",
                                 {{"a", lock.first}, {"b", lock.second}, {"runs", n}});
      continue;
    }
    w.cannot.emplace_back(*a, *b);
    w.cannot_of[*a].push_back(*b);
    w.cannot_of[*b].push_back(*a);
  }
  for (const auto& lock : locks) {
    if (lock.kind != LockKind::Pin && lock.kind != LockKind::PinFollow) continue;
    const auto r = run_containing(set, lock.first);
    if (!r) {
      velto_base::logging::debug(kSpeakerLog, "a pin names a position no run of this meeting contains; the lock is ignored",
                                 {{"start", lock.first}, {"runs", n}});
      continue;
    }
    auto& c = w.clusters[w.cluster_of[*r]];
    if (c.pin && *c.pin != lock.local) continue;
    c.pin = lock.local;
    std::vector<std::size_t> gathered;
    for (std::size_t s = 0; s < n; ++s) {
      const bool follows = lock.kind == LockKind::PinFollow ? set.locals[s] == lock.local
                                                            : w.clusters[w.cluster_of[s]].pin == lock.local;
      if (follows) gathered.push_back(s);
    }
    for (const std::size_t s : gathered) {
      if (w.cluster_of[s] != w.cluster_of[*r]) (void)tracks_merge(w, w.cluster_of[*r], w.cluster_of[s]);
    }
  }
  for (const auto& lock : locks) {
    if (lock.kind != LockKind::MustLink) continue;
    const auto x = run_at_start(set, lock.first);
    const auto y = run_at_start(set, lock.second);
    if (!x || !y) {
      velto_base::logging::debug(kSpeakerLog, "a must-link pair names a run this meeting has not seen; the lock is ignored",
                                 {{"x", lock.first}, {"y", lock.second}, {"runs", n}});
      continue;
    }
    if (w.cluster_of[*x] != w.cluster_of[*y]) (void)tracks_merge(w, w.cluster_of[*x], w.cluster_of[*y]);
  }
  // The voice graph has already decided which voices are one: merging its clusters by the
  // similarity level again joins the voices alike that it told apart.
  if (n > 1 && !voice_seeded) Similarities(w, tuning.merge_threshold, seeds == ClusterSeeds::Tracks).run();

  // Settled clusters keep their runs; the runs of the others are placed one by one.
  std::vector<std::size_t> settled;
  std::vector<std::optional<std::size_t>> settled_of(n);
  for (std::size_t c = 0; c < w.clusters.size(); ++c) {
    const auto& cl = w.clusters[c];
    if (cl.gone) continue;
    if (cl.pin || members_ms(set, cl.members) >= tuning.display_floor_ms) {
      settled.push_back(c);
      for (const std::size_t r : cl.members) settled_of[r] = c;
    }
  }
  auto orphan_score = [&](std::size_t r, std::size_t c) -> std::optional<double> {
    const auto& cl = w.clusters[c];
    if (cl.gone || set.embeddings[r].size() != cl.sum.size()) return std::nullopt;
    for (const std::size_t other : w.cannot_of[r]) {
      if (std::find(cl.members.begin(), cl.members.end(), other) != cl.members.end()) return std::nullopt;
    }
    return run_to_track_score(set, cl.members, set.embeddings[r]);
  };
  struct Placed {
    std::size_t run;
    PlacementOutcome outcome;
    std::size_t cluster;
  };
  std::vector<Placed> placed;
  for (std::size_t r = 0; r < n; ++r) {
    if (settled_of[r]) continue;
    std::optional<std::size_t> best;
    double best_score = kNone;
    for (const std::size_t c : settled) {
      const auto s = orphan_score(r, c);
      if (s && (!best || *s > best_score)) {
        best = c;
        best_score = *s;
      }
    }
    if (best && best_score >= tuning.nearest_threshold) {
      placed.push_back({r, PlacementOutcome::Nearest, *best});
      continue;
    }
    std::optional<std::size_t> previous;
    for (std::size_t k = r; k-- > 0;) {
      if (settled_of[k]) {
        previous = settled_of[k];
        break;
      }
    }
    if (previous) {
      const auto s = orphan_score(r, *previous);
      if (s && *s >= tuning.previous_threshold) {
        placed.push_back({r, PlacementOutcome::Previous, *previous});
        continue;
      }
    }
    // Speech is never left without a speaker while one can take it: the voice it matches best.
    if (best) {
      placed.push_back({r, PlacementOutcome::Nearest, *best});
      continue;
    }
    placed.push_back({r, PlacementOutcome::Unplaced, 0});
  }
  for (auto& cl : w.clusters) {
    if (!cl.gone && !cl.pin && members_ms(set, cl.members) < tuning.display_floor_ms) cl.gone = true;
  }
  std::optional<std::size_t> extra;
  for (auto& p : placed) {
    if (p.outcome == PlacementOutcome::Unplaced) {
      if (!extra) {
        Cluster c;
        c.sum.assign(set.embeddings[p.run].size(), 0.0F);
        c.pin = -1;
        w.clusters.push_back(std::move(c));
        extra = w.clusters.size() - 1;
      }
      p.cluster = *extra;
    }
    auto& cl = w.clusters[p.cluster];
    cl.members.push_back(p.run);
    if (cl.sum.size() == set.embeddings[p.run].size()) add_into(cl.sum, set.embeddings[p.run]);
  }

  std::vector<std::pair<std::size_t, std::size_t>> order;
  std::vector<std::int32_t> pinned;
  for (std::size_t c = 0; c < w.clusters.size(); ++c) {
    const auto& cl = w.clusters[c];
    if (cl.gone) continue;
    order.emplace_back(*std::min_element(cl.members.begin(), cl.members.end()), c);
    if (cl.pin) pinned.push_back(*cl.pin);
  }
  std::sort(order.begin(), order.end());
  std::vector<std::int32_t> taken;
  auto has = [](const std::vector<std::int32_t>& xs, std::int32_t v) { return std::find(xs.begin(), xs.end(), v) != xs.end(); };
  std::uint32_t next = set.next_local;
  auto fresh = [&]() {
    for (;;) {
      auto v = static_cast<std::int32_t>(next);
      next += 1;
      if (v == -1) {
        v = 0;
        next = 1;
      }
      if (!has(taken, v) && !has(pinned, v)) return v;
    }
  };
  std::vector<std::int32_t> new_locals = set.locals;
  std::vector<SpeakerTrack> new_tracks;
  std::vector<std::int32_t> local_of_cluster(w.clusters.size(), -1);
  for (const auto& [first_run, c] : order) {
    const auto& cl = w.clusters[c];
    std::int32_t id;
    if (cl.pin) {
      id = has(taken, *cl.pin) ? fresh() : *cl.pin;
    } else {
      std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
      for (const std::size_t r : cl.members) smallest = std::min(smallest, static_cast<std::uint32_t>(set.locals[r]));
      const auto live = static_cast<std::int32_t>(smallest);
      id = (live == -1 || has(taken, live) || has(pinned, live)) ? fresh() : live;
    }
    taken.push_back(id);
    local_of_cluster[c] = id;
    SpeakerTrack t;
    t.sum = cl.sum;
    t.members = cl.members;
    t.total_ms = members_ms(set, cl.members);
    t.local = id;
    refresh_track_centroid(t);
    for (const std::size_t r : cl.members) new_locals[r] = id;
    new_tracks.push_back(std::move(t));
  }
  set.next_local = next;
  std::vector<LocalMove> moves;
  for (std::size_t r = 0; r < n; ++r) {
    if (new_locals[r] != set.locals[r]) moves.push_back({set.runs[r], new_locals[r]});
  }
  set.tracks = std::move(new_tracks);
  set.locals = std::move(new_locals);
  for (const auto& p : placed) set.placements.push_back({set.runs[p.run], p.outcome, local_of_cluster[p.cluster]});
  return moves;
}

}  // namespace velto_core::speaker::tracks
