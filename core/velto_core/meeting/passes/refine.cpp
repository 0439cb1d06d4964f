/*
 * Decides anew, once a meeting has stopped, which speaker each speech segment belongs to, and
 * writes the outcome back to the meeting. `replay_runs` rebuilds the live grouping as a
 * `LaneResult` from a list of segments, and `run_refine_pass` takes such a result through the
 * rest. It turns the stored speaker rows into links, clusters the segments under the pins those
 * links and people's own corrections give, and stores the resulting spans. After that it repairs
 * words, sentences and turns split between speakers, retrying when another writer got in between,
 * and last writes speaker rows and voiceprints. One index names a segment throughout the clustered
 * set, so its lists must stay in step.
 */
#include "velto_core/meeting/passes/refine.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/passes/move_log.hpp"
#include "velto_core/meeting/passes/pass_log.hpp"
#include "velto_core/meeting/passes/seams.hpp"

namespace velto_core::meeting::passes {

namespace {

namespace log = velto_base::logging;
namespace tk = speaker::tracks;
using speaker::runs::Decision;
using store::MeetingTrack;

// Counts all tries, the first included. Each one reads the utterances afresh.
constexpr int kContinuityAttempts = 3;

// At 16000 samples a second, 24000 samples are 1500 ms. An end at or before the start gives 0,
// where the unsigned subtraction would otherwise wrap to a huge length.
std::uint64_t segment_ms(std::uint64_t start, std::uint64_t end) { return end > start ? (end - start) * 1000 / 16000 : 0; }

// `seg` points into the `LaneResult` it came from, which must outlive it unchanged.
struct Flat {
  const speaker::EmbeddedSegment* seg;
  std::uint32_t run;
};

// The segments of a run need not be in time order, as `replay_runs` puts the longest first.
// Sorting by start makes a segment's position here its index in the clustered set, and equal
// starts keep the order of their runs.
std::vector<Flat> flatten(const LaneResult& lane) {
  std::vector<Flat> out;
  for (const auto& r : lane.runs) {
    for (const auto& s : r.segments) out.push_back({&s, r.id});
  }
  std::stable_sort(out.begin(), out.end(), [](const Flat& a, const Flat& b) { return a.seg->start < b.seg->start; });
  return out;
}

// Stored links are asked before live ones, and the first match wins. `collect_row_links` sorts by
// speaker number, so a person linked to speakers 2 and 5 has group 2.
std::optional<std::uint32_t> group_of(const std::string& person, const RowLinks& links,
                                      const std::vector<std::pair<std::string, std::uint32_t>>& candidates) {
  for (const auto& [p, n] : links.linked) {
    if (p == person) return n;
  }
  for (const auto& [p, n] : candidates) {
    if (p == person) return n;
  }
  return std::nullopt;
}

const tk::SpeakerTrack* speaker_track(const tk::SpeakerTrackSet& set, std::uint32_t speaker) {
  for (const auto& t : set.tracks) {
    // The track's number is signed and the speaker's unsigned, so the cast makes the two
    // comparable; -1, for one, equals 4294967295.
    if (static_cast<std::uint32_t>(t.local) == speaker) return &t;
  }
  return nullptr;
}

bool overlaps_any(const std::vector<Range>& ranges, std::uint64_t first, std::uint64_t end) {
  // Ranges are half open: one that ends at sample 1600 does not overlap one that starts there.
  return std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) { return r.start < end && first < r.end; });
}

using VoiceMap = std::map<std::uint32_t, std::pair<std::vector<float>, std::uint64_t>>;

// The person's voiceprints this meeting left provisional become the voice the refine heard for
// them, speaker by speaker.
void finish_linked_voices(const SpeakerWriteContext& ctx, const RowLinks& links, const LaneResult& lane, const HumanLocks& locks,
                          const ClusteredVoices& clustered, const VoiceMap& voices, const SpeakerStoreStamp& stamp) {
  const auto& set = clustered.set;
  // Segments of runs whose row has a typed name but no person link. The name does not say which
  // stored person was speaking, so this audio must not shape anybody's voiceprint.
  std::set<std::uint64_t> excluded;
  for (const auto& [name, n] : links.named) {
    for (const auto& r : lane.runs) {
      if (r.id != n) continue;
      for (const auto& s : r.segments) excluded.insert(s.start);
    }
  }
  // Says whether a segment may count as this person's voice. It may not if it comes from a named
  // run, overlaps a microphone range, or holds a pin to a speaker number not linked to the person.
  // A pin exactly at `end` belongs to the next segment.
  auto admissible = [&](const std::string& person, std::uint64_t first, std::uint64_t end) {
    if (excluded.contains(first) || overlaps_any(locks.mic_ranges, first, end)) return false;
    for (const auto& pin : locks.pins) {
      if (pin.sample < first || pin.sample >= end) continue;
      const bool linked = std::any_of(links.linked.begin(), links.linked.end(), [&](const auto& l) { return l.first == person && l.second == pin.speaker; });
      if (!linked) return false;
    }
    return true;
  };
  const auto holding = live_links_that_hold(lane.live_links, links);
  struct Entry {
    std::string person;
    bool consistent = false;
    std::optional<std::uint32_t> chosen;
  };
  std::vector<Entry> plan;
  for (const auto& [person, n] : links.linked) {
    // The person's segments are gathered under the live run number here, while the vote below
    // looks at the clustered numbers, which may differ. The start sample is what ties the two
    // together.
    std::set<std::uint64_t> person_set;
    for (const auto& r : lane.runs) {
      if (r.id != n) continue;
      for (const auto& s : r.segments) {
        if (admissible(person, s.start, s.end)) person_set.insert(s.start);
      }
    }
    std::optional<std::uint32_t> chosen;
    std::uint64_t best = 0;
    for (const auto& [speaker, voice] : voices) {
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < set.runs.size(); ++i) {
        if (clustered.speaker_of[i] == speaker && person_set.contains(set.runs[i].start)) sum += segment_ms(set.runs[i].start, set.runs[i].end);
      }
      // A speaker that shares no time with the person is never chosen, which the `sum > 0` test
      // ensures while `best` is still 0. With speakers 1 and 3 at 4000 ms each, 3 is chosen.
      if (sum > 0 && sum >= best) {  // ascending numbers: the higher wins a tie
        best = sum;
        chosen = speaker;
      }
    }
    bool consistent = false;
    if (chosen) {
      const auto other = [&](const std::vector<std::pair<std::string, std::uint32_t>>& xs) {
        return std::any_of(xs.begin(), xs.end(), [&](const auto& x) { return x.second == *chosen && x.first != person; });
      };
      const bool own = std::any_of(links.linked.begin(), links.linked.end(), [&](const auto& x) { return x.first == person && x.second == *chosen; });
      // The chosen speaker may serve as this person's voice if it is linked to them, or if neither
      // a stored link nor a live link that still holds gives it to somebody else.
      consistent = own || (!other(links.linked) && !other(holding));
    }
    // A person with several rows can reach the same speaker more than once. One entry stays for
    // each consistent speaker, and at most one inconsistent entry for the person.
    const bool dropped = std::any_of(plan.begin(), plan.end(), [&](const Entry& e) {
      return e.person == person && (consistent ? (e.consistent && e.chosen == chosen) : !e.consistent);
    });
    if (!dropped) plan.push_back({person, consistent, chosen});
  }
  std::vector<speaker::store::MeetingSpeakerVoice> out;
  for (const auto& e : plan) {
    // A person without a usable track still goes to the store, with no embedding and 0 ms.
    speaker::store::MeetingSpeakerVoice v{e.person, std::nullopt, 0};
    const tk::SpeakerTrack* track = e.consistent && e.chosen ? speaker_track(set, *e.chosen) : nullptr;
    if (track) {
      std::vector<std::size_t> members;
      for (const std::size_t m : track->members) {
        if (admissible(e.person, set.runs[m].start, set.runs[m].end)) members.push_back(m);
      }
      // Longest first, so that the sum is built from the best evidence and the loop below can stop
      // early.
      std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) { return tk::run_ms(set.runs[a]) > tk::run_ms(set.runs[b]); });
      std::vector<float> sum;
      std::uint64_t total = 0;
      for (const std::size_t m : members) {
        const std::uint64_t ms = tk::run_ms(set.runs[m]);
        // Short segments only fill up a voice that has not yet reached the strong length. Because
        // of the sort, the first short one after that means the rest are short too. Long ones are
        // added however much there is.
        if (total >= ctx.tuning.strong_voiceprint_ms && ms < ctx.tuning.short_segment_ms) break;
        const auto& emb = set.embeddings[m];
        if (sum.empty() && total == 0) {
          sum = emb;
        } else {
          for (std::size_t k = 0; k < std::min(sum.size(), emb.size()); ++k) sum[k] += emb[k];
        }
        total += ms;
      }
      float squares = 0.0F;
      for (const float x : sum) squares += x * x;
      // A sum of zero has no direction and cannot be scaled to length one, so the voice then stays
      // without an embedding.
      if (squares > 0.0F) {
        const float len = std::sqrt(squares);
        for (float& x : sum) x /= len;
        v.embedding = std::move(sum);
        v.clean_ms = total;
      }
    }
    out.push_back(std::move(v));
  }
  // `ctx.space` is read without a check, so the caller has to make sure it is set. A failure here
  // is logged and leaves what the pass stored earlier in place.
  if (auto done = speaker::store::finish_provisional_voiceprints(stamp.store, ctx.meeting_id, out, *ctx.space, ctx.tuning, stamp.now_unix_ms);
      !done) {
    log::warn(kMeetingTarget, "a provisional voiceprint could not be finished", {{"error", speaker::store::speaker_store_error_text(done.error())}});
  }
}

}  // namespace

// Sorts the rows into linked speakers and merely named ones; a row with a person link never counts
// as named, even if it also has a display name. Rows whose label has no system speaker number are
// passed over. Both lists come out in ascending number, which the first-match lookups rely on.
RowLinks collect_row_links(const std::vector<SpeakerAssignment>& rows) {
  std::vector<std::pair<std::uint32_t, const SpeakerAssignment*>> pairs;
  for (const auto& r : rows) {
    if (const auto n = store::system_speaker_index(r.speaker)) pairs.emplace_back(*n, &r);
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  RowLinks out;
  for (const auto& [n, r] : pairs) {
    if (auto link = person_link_of(*r)) {
      out.linked.emplace_back(link->person, n);
    } else if (r->display_name) {
      out.named.emplace_back(*r->display_name, n);
    }
    if (r->link && r->link->band == store::LinkBand::Identified) {
      const std::string shown = r->display_name.value_or(r->link->name);
      std::pair<std::string, std::string> entry(shown, r->link->person);
      // A name stands for the identified person only while the row still shows it. Once the
      // display name was changed to something else, the pair is left out, so the new name cannot
      // lead to the old person.
      if (shown == r->link->name && std::find(out.identified_names.begin(), out.identified_names.end(), entry) == out.identified_names.end()) {
        out.identified_names.push_back(std::move(entry));
      }
    }
  }
  return out;
}

// What the rows say outranks the live lane. With live links Ana to 1 and Ben to 2, and a row
// linking 2 to Ana, only Ana's link to 1 is kept; a typed name on 1 would drop that one as well.
std::vector<std::pair<std::string, std::uint32_t>> live_links_that_hold(const std::vector<std::pair<std::string, std::uint32_t>>& live,
                                                                        const RowLinks& links) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const auto& [person, n] : live) {
    const bool named = std::any_of(links.named.begin(), links.named.end(), [&](const auto& x) { return x.second == n; });
    const bool other = std::any_of(links.linked.begin(), links.linked.end(), [&](const auto& x) { return x.second == n && x.first != person; });
    if (!named && !other) out.emplace_back(person, n);
  }
  return out;
}

// Turns links and names into pins, each tying the segment that starts at a given sample to a
// group. Speakers that share a group number are meant to end up as one, so each person or name
// needs a single group.
std::vector<GroupPin> refine_group_pins(const LaneResult& lane, const RowLinks& links, const VoiceBank& bank, const SpeakerTuning& tuning) {
  const auto candidates = live_links_that_hold(lane.live_links, links);
  std::vector<GroupPin> pins;
  auto pin_run = [&](std::uint32_t n, std::uint32_t group) {
    for (const auto& r : lane.runs) {
      if (r.id != n) continue;
      for (const auto& s : r.segments) pins.push_back({group, s.start});
    }
  };
  for (const auto& [name, n] : links.named) {
    std::optional<std::uint32_t> group;
    const auto identified = std::find_if(links.identified_names.begin(), links.identified_names.end(), [&](const auto& x) { return x.first == name; });
    // A typed name equal to that of an identified person joins that person's group, if a link
    // still gives them one.
    if (identified != links.identified_names.end()) group = group_of(identified->second, links, candidates);
    if (!group) {
      // Otherwise the first speaker with the same name gives the group: if 3 and 6 are both called
      // "Ana", both are pinned to 3. The search cannot come back empty, since it runs over the
      // list being walked.
      group = std::find_if(links.named.begin(), links.named.end(), [&](const auto& x) { return x.first == name; })->second;
    }
    pin_run(n, *group);
  }
  for (const auto& [person, n] : links.linked) {
    // A stored link that the live lane also made is left to the next loop, which checks short
    // segments one by one instead of pinning the whole run.
    const bool live = std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) { return c.first == person && c.second == n; });
    if (!live) pin_run(n, *group_of(person, links, candidates));
  }
  for (const auto& [person, n] : candidates) {
    const std::uint32_t group = *group_of(person, links, candidates);
    for (const auto& r : lane.runs) {
      if (r.id != n) continue;
      for (const auto& s : r.segments) {
        // A long segment follows its run's link. A short one may have landed in the run by
        // mistake, so it is pinned only if its own voice is accepted as the same person, and is
        // otherwise left free for the clustering. The match is asked with `min_clean_ms`, not with
        // the segment's own length.
        if (segment_ms(s.start, s.end) >= tuning.short_segment_ms) {
          pins.push_back({group, s.start});
          continue;
        }
        const auto m = speaker::runs::match_run_to_voices(tuning, bank, s.embedding, tuning.min_clean_ms);
        if (m.decision == Decision::Accept && m.person == person) pins.push_back({group, s.start});
      }
    }
  }
  return pins;
}

// Starts with one track per live run and lets the clustering change that under the locks.
// `speaker_of` in the result gives the final speaker for the segment at the same index in
// `set.runs`, `set.embeddings` and `set.locals`.
ClusteredVoices cluster_meeting_voices(const LaneResult& lane, const HumanLocks& locks, const RowLinks& links, const VoiceBank& bank,
                                       const SpeakerTuning& tuning) {
  ClusteredVoices out;
  auto& set = out.set;
  set.join_threshold = tuning.run_join_threshold;
  std::map<std::uint32_t, std::size_t> track_of;
  std::uint32_t next = 0;
  for (const auto& f : flatten(lane)) {
    // Taken before the push, so it is the index the segment gets in all three lists and in its
    // track's members.
    const std::size_t i = set.runs.size();
    set.runs.push_back({f.seg->start, f.seg->end, std::nullopt, f.seg->overlap});
    set.embeddings.push_back(f.seg->embedding);
    set.locals.push_back(static_cast<std::int32_t>(f.run));
    auto [it, fresh] = track_of.emplace(f.run, set.tracks.size());
    if (fresh) {
      tk::SpeakerTrack t;
      t.local = static_cast<std::int32_t>(f.run);
      t.sum.assign(f.seg->embedding.size(), 0.0F);
      set.tracks.push_back(std::move(t));
    }
    auto& t = set.tracks[it->second];
    for (std::size_t k = 0; k < std::min(t.sum.size(), f.seg->embedding.size()); ++k) t.sum[k] += f.seg->embedding[k];
    t.members.push_back(i);
    t.total_ms += segment_ms(f.seg->start, f.seg->end);
    // One above the highest run number, so a number handed out from here does not collide with a
    // live run.
    next = std::max(next, f.run + 1);
  }
  // Waits until each track has its full sum and total.
  for (auto& t : set.tracks) tk::refresh_track_centroid(t);
  set.next_local = next;
  std::vector<tk::TrackLock> track_locks;
  // People's own pins go in first and under a different kind from the pins derived from links and
  // names below.
  for (const auto& p : locks.pins) track_locks.push_back({tk::LockKind::PinFollow, static_cast<std::int32_t>(p.speaker), p.sample, 0});
  for (const auto& p : refine_group_pins(lane, links, bank, tuning)) {
    track_locks.push_back({tk::LockKind::Pin, static_cast<std::int32_t>(p.group), p.sample, 0});
  }
  // The live speakers are where the clustering starts: it joins two only where their whole
  // voices agree, and never takes a live speaker apart, so the stop keeps every split the live
  // lane made that the refine's own evidence cannot overturn. With models whose similarity
  // levels vary from voice to voice, the meeting's own similarity graph says which segments are
  // one voice, and the live speakers only where that graph would join two people.
  const auto seeds = tuning.refine_from_voice_graph ? tk::ClusterSeeds::Voices : tk::ClusterSeeds::Tracks;
  tk::constrained_track_clustering(set, tuning, track_locks, seeds);
  out.speaker_of.reserve(set.locals.size());
  // `locals` went in holding live run numbers; the clustering rewrites it in place, so it must be
  // read after the call.
  for (const std::int32_t l : set.locals) out.speaker_of.push_back(static_cast<std::uint32_t>(l));
  return out;
}

std::vector<RefinedSpeaker> run_refine_pass(const SpeakerWriteContext& ctx, const MeetingEvents& events, const LaneResult& lane,
                                            const HumanLocks& locks, const RefineTraceWriter& trace,
                                            const std::vector<store::UtteranceId>& settle, const std::optional<SpeakerStoreStamp>& stamp) {
  auto rows = ctx.store->list_speaker_rows(ctx.meeting_id);
  if (!rows) {
    log::warn(kMeetingTarget,
              "the speaker rows could not be read; no person's link holds the refine and provisional voiceprints stay as they are",
              {{"error", rows.error().text()}});
  }
  // If the rows could not be read the pass goes on with no links, and the clustering is then held
  // by people's pins and the live links alone.
  const RowLinks links = collect_row_links(rows ? *rows : std::vector<SpeakerAssignment>{});
  const ClusteredVoices clustered = cluster_meeting_voices(lane, locks, links, ctx.bank, ctx.tuning);
  const auto& set = clustered.set;

  // Speakers in ascending number, each with its segments in first-sample order.
  std::map<std::uint32_t, std::vector<std::size_t>> speaker_segments;
  for (std::size_t i = 0; i < set.runs.size(); ++i) speaker_segments[clustered.speaker_of[i]].push_back(i);
  VoiceMap voices;
  for (const auto& [speaker, segs] : speaker_segments) {
    if (speaker == kUnknownSpeakerNumber) continue;
    // A speaker may yield no voice. Its spans are still written, with an empty voiceprint and 0
    // clean ms, but it gets no speaker row below.
    if (auto v = tk::track_voice(set, static_cast<std::int32_t>(speaker), ctx.tuning)) voices.emplace(speaker, std::move(*v));
  }

  const bool system = lane.track == MeetingTrack::System;
  std::vector<SpeakerSpanInput> spans;
  for (const auto& [speaker, segs] : speaker_segments) {
    const tk::SpeakerTrack* run = speaker_track(set, speaker);
    if (!run) continue;
    // Matched once on the whole track's centroid and length, so the spans of one speaker all carry
    // the same match.
    const auto match = speaker::runs::match_run_to_voices(ctx.tuning, ctx.bank, run->centroid, run->total_ms);
    const auto voice = voices.find(speaker);
    const std::vector<float> voiceprint = voice != voices.end() ? voice->second.first : std::vector<float>{};
    const std::uint64_t clean = voice != voices.end() ? voice->second.second : 0;
    for (const std::size_t i : segs) {
      if (trace) {
        RefineTraceLine line{{set.runs[i].start, set.runs[i].end}, match, run->total_ms, {}, speaker, ctx.tuning.merge_threshold};
        for (const auto& t : set.tracks) line.scores.emplace_back(static_cast<std::uint32_t>(t.local), tk::cosine(set.embeddings[i], t.centroid));
        std::sort(line.scores.begin(), line.scores.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        trace(line);
      }
      spans.push_back({voiceprint, match, {set.runs[i].start, set.runs[i].end}, clean, speaker, system});
    }
  }
  // Stored before the seam repair begins its batch, so that the repair works on utterances that
  // already carry the new speakers.
  write_speaker_span_batch(ctx, events, spans, !lane.note.has_value(), true, settle);

  std::vector<SeamSpan> assigned;
  for (const auto& s : spans) {
    // The seams take an unknown speaker as no speaker at all, not as one more number. For a
    // microphone lane the list stays empty.
    if (s.system) assigned.push_back({s.samples.start, s.samples.end, s.speaker == kUnknownSpeakerNumber ? std::nullopt : std::optional(s.speaker)});
  }
  SeamCounts counts;
  std::optional<std::string> failure;
  std::vector<std::uint64_t> refused_rows;
  bool refused = false;
  // Another writer may change a row between reading the batch and storing it. The store then
  // refuses with `Moved`, and the repair is worked out again on fresh rows; other errors end the
  // loop at once, as a new read would not answer them.
  for (int attempt = 0; attempt < kContinuityAttempts; ++attempt) {
    auto begun = ctx.store->begin_utterance_batch(ctx.meeting_id);
    if (!begun) {
      failure = begun.error().text();
      break;
    }
    store::UtteranceBatch batch = std::move(*begun);
    // Has to be taken before the seams change the batch, or the labels the moves started from
    // would be lost.
    MoveSnapshot snapshot = utterances_with_labels(batch);
    revision::AppliedRevisions pending;
    const SeamCounts got = run_all_seams(batch, pending, assigned, ctx.tuning, ctx.anchors, snapshot);
    // With nothing to revise there is nothing to store, and the attempt counts as done.
    if (pending.revisions.empty()) {
      counts = got;
      append_speaker_move(snapshot, *ctx.store, ctx.meeting_id);
      refused = false;
      break;
    }
    auto put = ctx.store->put_utterance_batch(batch, pending.revisions);
    if (put) {
      counts = got;
      // Events and the move log follow the successful write, so neither tells of a change from an
      // attempt that was refused.
      publish_utterances(events, pending.utterances);
      append_speaker_move(snapshot, *ctx.store, ctx.meeting_id);
      refused = false;
      break;
    }
    if (put.error().kind != store::MeetingStoreError::Kind::Moved) {
      failure = put.error().text();
      break;
    }
    refused = true;
    refused_rows = put.error().rows;
  }
  if (refused) {
    log::warn(kMeetingTarget, "a post-stop pass was refused every time another writer moved a row; the rows stay as they were",
              {{"meeting_id", ctx.meeting_id}, {"pass", "continuity"}, {"attempts", kContinuityAttempts},
               {"rows", fmt::format("[{}]", fmt::join(refused_rows, ", "))}});
  } else if (failure) {
    log::warn(kMeetingTarget, "a post-stop pass could not be stored; the rows stay as they were",
              {{"meeting_id", ctx.meeting_id}, {"pass", "continuity"}, {"error", *failure}});
  }
  // Logged in either case; the counts are still zero if no attempt went through.
  log::info(kMeetingTarget, "the refine joined words and sentences split across speakers and cut turns",
            {{"meeting_id", ctx.meeting_id}, {"words_joined", counts.words_joined}, {"sentences_joined", counts.sentences_joined},
             {"turns_cut", counts.turns_cut}});

  // A voice can be compared only within its embedding space, so without one neither rows nor
  // voiceprints are written.
  if (ctx.space) {
    for (const auto& [speaker, voice] : voices) {
      const tk::SpeakerTrack* run = speaker_track(set, speaker);
      if (!run) continue;
      const auto match = speaker::runs::match_run_to_voices(ctx.tuning, ctx.bank, run->centroid, run->total_ms);
      write_speaker_row(ctx, events, lane.track, speaker, match, voice.first, ctx.space, voice.second);
    }
    if (stamp) finish_linked_voices(ctx, links, lane, locks, clustered, voices, *stamp);
  }

  std::vector<RefinedSpeaker> out;
  for (const auto& [speaker, segs] : speaker_segments) {
    if (speaker == kUnknownSpeakerNumber) continue;
    if (const tk::SpeakerTrack* run = speaker_track(set, speaker)) out.push_back({system_label(speaker), run->centroid});
  }
  return out;
}

// Runs the segments through a new tracker in the order given, as each assignment builds on those
// before it. The embeddings are moved into the tracker, and `clustered` also picks the lane:
// system if true, microphone if not.
LaneResult replay_runs(bool clustered, std::vector<speaker::EmbeddedSegment> history, const VoiceBank& bank, const SpeakerTuning& tuning,
                       std::optional<std::string> note, const std::vector<std::uint32_t>& shown) {
  auto tracker = speaker::runs::new_tracker(tuning, bank, clustered);
  for (auto& s : history) {
    (void)speaker::runs::assign_segment_to_run(tracker, {s.start, s.end, s.single, s.speaker, s.overlap}, std::move(s.embedding));
  }
  // The shown numbers are matched to segments by position, so they count only when there is one
  // for each; otherwise the tracker's own grouping stands.
  if (shown.size() == tracker.segments.size()) {
    // Each segment to the run it was shown under; one shown under none keeps its own.
    std::map<std::uint32_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < tracker.segments.size(); ++i) {
      // With shown numbers 1, unknown, 1 and tracker labels 0, 2, 0, run 1 gets the first and
      // third segments and run 2 the second.
      const std::uint32_t run = shown[i] != kUnknownSpeakerNumber ? shown[i] : tracker.labels[i];
      groups[run].push_back(i);
    }
    std::vector<speaker::runs::SpeakerRun> regrouped;
    for (auto& [id, members] : groups) {
      speaker::runs::SpeakerRun r;
      r.id = id;
      r.members = std::move(members);
      for (const std::size_t m : r.members) r.total_ms += segment_ms(tracker.segments[m].start, tracker.segments[m].end);
      regrouped.push_back(std::move(r));
    }
    tracker.runs = std::move(regrouped);
  }
  LaneResult out;
  out.note = std::move(note);
  out.track = clustered ? MeetingTrack::System : MeetingTrack::Microphone;
  for (const auto& r : tracker.runs) {
    LaneRun run;
    run.id = r.id;
    // Sorts a copy, longest segment first, with equal lengths kept in tracker order. The numbers
    // are indexes into the tracker's segments and embeddings alike, so sorting them keeps each
    // segment with its own embedding.
    auto members = r.members;
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      const auto& x = tracker.segments[a];
      const auto& y = tracker.segments[b];
      return x.end - x.start > y.end - y.start;
    });
    for (const std::size_t m : members) {
      const auto& seg = tracker.segments[m];
      run.segments.push_back({seg.start, seg.end, seg.single, seg.speaker, seg.overlap, tracker.embeddings[m]});
    }
    out.runs.push_back(std::move(run));
  }
  out.live_links = tracker.names;
  return out;
}

}  // namespace velto_core::meeting::passes
