/*
 * Groups speech segments into runs of one voice and ties runs to people in a voice bank. Each
 * segment is placed by a bank match to an already named run or, failing that, by its similarity to
 * the runs' members; it then joins a run or starts one, and that run's updated centroid is matched
 * against the bank. The tracker's segments, embeddings and labels grow in step, and runs refer to
 * their members by index into them, so an entry must be added to all of them or none.
 */
#include "velto_core/speaker/runs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velto_core::speaker::runs {

namespace {

// 16 samples make a millisecond at 16 kHz, rounded down. The comparison keeps a reversed segment
// from wrapping the unsigned difference into a huge duration.
std::uint64_t segment_ms(const Segment& s) { return s.end > s.start ? (s.end - s.start) / 16 : 0; }

// Serves only to break ties between voiceprints of equal strength and score.
int state_rank(store::VoiceprintState s) {
  switch (s) {
    case store::VoiceprintState::Candidate: return 0;
    case store::VoiceprintState::Confirmed: return 1;
    case store::VoiceprintState::Trusted: return 2;
    case store::VoiceprintState::Revoked: return -1;
  }
  return -1;
}

float run_score(const RunTracker& t, const SpeakerRun& run, const std::vector<float>& embedding) {
  float best = -std::numeric_limits<float>::infinity(), second = best;
  for (const std::size_t m : run.members) {
    const float c = store::cosine(embedding, t.embeddings[m]);
    if (c > best) {
      second = best;
      best = c;
    } else if (c > second) {
      second = c;
    }
  }
  return std::isinf(second) ? best : (best + second) / 2.0F;
}

// A run whose members matched it closely (one synthesiser's voice, say) takes a segment only
// within run_join_spread of their mean: another voice of that engine still scores above the
// threshold that a recorded person's own speech needs.
constexpr std::uint32_t kJoinsForSpread = 2;
// The spread can only raise the base threshold. With a base of 0.5, a spread of 0.1 and two joins
// averaging 0.85, a segment needs 0.75. The run's founding segment has no score and does not count
// as a join.
float join_threshold_of(const RunTracker& t, const SpeakerRun& run) {
  if (t.tuning.run_join_spread <= 0.0F || run.joined < kJoinsForSpread) return t.join_threshold;
  const auto own = static_cast<float>(run.joined_score_sum / run.joined);
  return std::max(t.join_threshold, own - t.tuning.run_join_spread);
}

std::optional<std::uint32_t> named_run(const RunTracker& t, const std::string& person) {
  for (const auto& [p, run] : t.names_map) {
    if (p == person) return run;
  }
  return std::nullopt;
}

// Must run before the segment is appended to the tracker: the current size of t.segments is the
// index the new member will get. A score that is not finite is left out, as it would spoil the
// mean behind join_threshold_of.
void join(RunTracker& t, std::size_t run, const std::vector<float>& embedding, std::uint64_t ms, float score) {
  auto& r = t.runs[run];
  if (std::isfinite(score)) {
    r.joined_score_sum += score;
    ++r.joined;
  }
  const std::size_t n = std::min(r.sum.size(), embedding.size());
  for (std::size_t i = 0; i < n; ++i) r.sum[i] += embedding[i];
  r.members.push_back(t.segments.size());
  r.total_ms += ms;
  r.l2_normalize();
}

}  // namespace

// The sum stays unnormalised and the centroid is derived afresh, so earlier segments keep their
// weight as the run grows. A sum of (3, 4) gives (0.6, 0.8); an all-zero sum is left as zeros, not
// divided by zero.
void SpeakerRun::l2_normalize() {
  float squares = 0.0F;
  for (const float v : sum) squares += v * v;
  centroid = sum;
  if (squares > 0.0F) {
    const float len = std::sqrt(squares);
    for (float& v : centroid) v /= len;
  }
}

SpeakerRun new_run(std::uint32_t id, std::size_t first, std::vector<float> embedding, std::uint64_t ms) {
  SpeakerRun r;
  r.sum = std::move(embedding);
  r.members = {first};
  r.total_ms = ms;
  r.id = id;
  r.l2_normalize();
  return r;
}

RunTracker new_tracker(const SpeakerTuning& tuning, VoiceBank bank, bool clustered) {
  RunTracker t;
  t.tuning = tuning;
  t.bank = std::move(bank);
  t.clustered = clustered;
  // Without clustering the base is -1, the bottom of the cosine range, so it turns no score away
  // by itself; join_threshold_of can still raise it.
  t.join_threshold = clustered ? tuning.run_join_threshold : -1.0F;
  return t;
}

RunAssignment assign_segment_to_run(RunTracker& t, const Segment& segment, std::vector<float> embedding) {
  const std::uint64_t ms = segment_ms(segment);
  RunAssignment out;
  out.threshold = t.join_threshold;
  std::optional<std::size_t> chosen;
  bool decided = false;
  if (t.clustered && !t.names_map.empty()) {
    // A single segment is too little speech to pass the bank's minimum, so the longest total among
    // the named runs is passed in its place.
    std::uint64_t named = 0;
    for (const auto& r : t.runs) {
      if (std::any_of(t.names_map.begin(), t.names_map.end(), [&](const auto& e) { return e.second == r.id; })) {
        named = std::max(named, r.total_ms);
      }
    }
    const auto m = match_segment_to_voices(t.tuning, t.bank, embedding, ms, named);
    if (m.decision == Decision::Accept && m.person) {
      // The bank decides only if the accepted person already has a run; otherwise similarity does.
      // Scores are still gathered, for the caller and for the join below.
      if (const auto id = named_run(t, *m.person)) {
        decided = true;
        for (const auto& r : t.runs) {
          if (r.centroid.size() == embedding.size()) out.scores.emplace_back(r.id, run_score(t, r, embedding));
        }
        for (std::size_t i = 0; i < t.runs.size(); ++i) {
          if (t.runs[i].id == *id && t.runs[i].centroid.size() == embedding.size()) {
            chosen = i;
            break;
          }
        }
      }
    }
  }
  if (!decided) {
    std::optional<std::size_t> best;
    float best_score = 0.0F;
    for (std::size_t i = 0; i < t.runs.size(); ++i) {
      if (t.runs[i].centroid.size() != embedding.size()) continue;
      const float s = run_score(t, t.runs[i], embedding);
      out.scores.emplace_back(t.runs[i].id, s);
      // The strict comparison keeps the earlier run on a tie.
      if (!best || s > best_score) {
        best = i;
        best_score = s;
      }
    }
    // A segment too short to say whose voice it is on its own never starts a run of its own:
    // it joins the run it sounds most like.
    const bool too_short = ms < t.tuning.min_segment_ms;
    // Only the best run's threshold is consulted; a runner-up is not tried. When no run is
    // comparable, even a short segment starts one.
    out.threshold = best ? join_threshold_of(t, t.runs[*best]) : t.join_threshold;
    if (best && (best_score >= out.threshold || too_short)) chosen = best;
  }
  std::uint32_t id;
  if (chosen) {
    // Its score is among those already taken: the run is not scored over its members again.
    float score = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [run_id, s] : out.scores) {
      if (run_id == t.runs[*chosen].id) score = s;
    }
    join(t, *chosen, embedding, ms, score);
    id = t.runs[*chosen].id;
  } else {
    id = t.next_id++;
    t.runs.push_back(new_run(id, t.segments.size(), embedding, ms));
  }
  // Appended only now, because join and new_run used the old size as this segment's index. The
  // embedding is moved last, after its final copy.
  t.segments.push_back(segment);
  t.embeddings.push_back(embedding);
  t.labels.push_back(id);
  t.history.emplace_back(segment, std::move(embedding));
  out.run = id;
  // Looked up after the push_back above, which may move the runs in memory.
  const SpeakerRun* run = nullptr;
  for (const auto& r : t.runs) {
    if (r.id == id) run = &r;
  }
  if (t.clustered && run) {
    out.match = match_run_to_voices(t.tuning, t.bank, run->centroid, run->total_ms);
    if (out.match.decision == Decision::Accept && out.match.person) {
      // names_map keeps the first run given to a person, while names collects each distinct pair:
      // if runs 1 and 4 both match one person, names has both and names_map only run 1.
      if (!named_run(t, *out.match.person)) t.names_map.emplace_back(*out.match.person, id);
      const std::pair<std::string, std::uint32_t> pair(*out.match.person, id);
      if (std::find(t.names.begin(), t.names.end(), pair) == t.names.end()) t.names.push_back(pair);
    }
  }
  return out;
}

// First picks one voiceprint per person, then ranks the people by it.
VoiceMatch best_voiceprint_match(const SpeakerTuning& tuning, const std::vector<float>& query, std::uint64_t clean_ms,
                                 const VoiceBank& candidates, float accept_threshold) {
  VoiceMatch m;
  struct Best {
    const store::VoiceBankEntry* person;
    float score;
    bool strong;
    store::VoiceprintState state;
  };
  std::vector<Best> per_person;
  for (const auto& p : candidates) {
    std::optional<Best> b;
    for (const auto& v : p.voices) {
      if (v.state == store::VoiceprintState::Revoked || v.embedding.size() != query.size()) continue;
      const float score = store::cosine(query, v.embedding);
      const bool strong = v.clean_ms >= tuning.strong_voiceprint_ms;
      // Strength comes before score: a strong print at 0.6 displaces a weak one at 0.9. State
      // decides only on equal scores.
      if (!b || (strong && !b->strong) ||
          (strong == b->strong && (score > b->score || (score == b->score && state_rank(v.state) > state_rank(b->state))))) {
        b = Best{&p, score, strong, v.state};
      }
    }
    if (b) per_person.push_back(*b);
  }
  if (per_person.empty()) return m;
  std::size_t top = 0;
  for (std::size_t i = 1; i < per_person.size(); ++i) {
    if (per_person[i].score > per_person[top].score) top = i;
  }
  // The runner-up is another person's score; a second print of the same person does not narrow the
  // margin.
  for (std::size_t i = 0; i < per_person.size(); ++i) {
    if (i != top && (!m.runner_up || per_person[i].score > *m.runner_up)) m.runner_up = per_person[i].score;
  }
  const auto& b = per_person[top];
  m.person = b.person->person;
  m.best = b.score;
  // With too little speech the person and scores are still reported, but the decision stays at its
  // default.
  if (clean_ms < tuning.min_clean_ms) return m;
  const bool trusted = b.state == store::VoiceprintState::Confirmed || b.state == store::VoiceprintState::Trusted;
  const bool margin = !m.runner_up || b.score - *m.runner_up >= tuning.accept_margin;
  // Acceptance needs all four conditions. With a margin of 0.1, scores of 0.75 and 0.70 are too
  // close, and the result is at most a suggestion.
  if (trusted && b.strong && b.score >= accept_threshold && margin) {
    m.decision = Decision::Accept;
  } else if (b.score >= tuning.suggest_threshold) {
    m.decision = Decision::Suggest;
  }
  return m;
}

// The segment's own length only selects the threshold; named_ms is what counts as the amount of
// speech.
VoiceMatch match_segment_to_voices(const SpeakerTuning& tuning, const VoiceBank& bank, const std::vector<float>& embedding,
                                   std::uint64_t segment_duration_ms, std::uint64_t named_ms) {
  const float threshold = segment_duration_ms < tuning.short_segment_ms ? tuning.short_accept_threshold : tuning.accept_threshold;
  return best_voiceprint_match(tuning, embedding, named_ms, bank, threshold);
}

VoiceMatch match_run_to_voices(const SpeakerTuning& tuning, const VoiceBank& bank, const std::vector<float>& centroid,
                               std::uint64_t total_ms) {
  return best_voiceprint_match(tuning, centroid, total_ms, bank, tuning.accept_threshold);
}

}  // namespace velto_core::speaker::runs
