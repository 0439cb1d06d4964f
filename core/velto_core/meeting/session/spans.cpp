/*
 * Turns timed speaker spans into speaker labels on a meeting's stored utterances, and keeps one
 * row per speaker beside them. A batch read from the store is relabelled in memory through queued
 * revisions and put back in one call; when the store answers that a row moved, the work starts
 * again from a fresh read. For a set of spans the labels go first and the speaker rows second, and
 * a failure in the first does not stop the second. The event hub hears of either only after the
 * store has accepted it. Microphone spans yield rows but relabel no utterance here.
 */
#include "velto_core/meeting/session/spans.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/deadline.hpp"

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;
using store::Attribution;
using store::Range;
using store::Revision;
using store::RevisionKind;
using store::UtteranceBatch;
using store::UtteranceId;

// Spans and utterances are matched by comparing this text, so both sides need the same format.
// System speaker 2 gives "sys-2"; the microphone ignores the number.
std::string lane_span_label(MeetingTrack track, std::uint32_t speaker) {
  if (track == MeetingTrack::Microphone) return "mic";
  return fmt::format("sys-{}", speaker);
}

// 0 belongs to the microphone, so system speakers shift up by one: speaker 2 gets 3. Widening
// before the addition keeps the largest 32-bit number from wrapping round to 0.
std::uint64_t lane_span_local_id(MeetingTrack track, std::uint32_t speaker) {
  return track == MeetingTrack::Microphone ? 0 : static_cast<std::uint64_t>(speaker) + 1;
}

namespace {

// Ranges that are apart or only touch give 0; comparing before subtracting keeps the unsigned
// result from wrapping.
std::uint64_t overlap(Range a, Range b) {
  const auto lo = std::max(a.start, b.start);
  const auto hi = std::min(a.end, b.end);
  return hi > lo ? hi - lo : 0;
}
std::uint64_t length(Range r) { return r.end > r.start ? r.end - r.start : 0; }
// Strictly more than half. For an utterance over samples 0 to 16000, a span from 0 to 8000 fails
// (16000 > 16000) and one to 8001 passes. An empty utterance is never covered.
bool covers_most(Range span, Range u) { return 2 * overlap(span, u) > length(u); }
bool human_corrected(const Utterance& u) { return u.attribution.kind == Attribution::Kind::Corrected && u.attribution.by_human; }

}  // namespace

// Edits the batch in place. Utterances a human corrected, or that already carry the label, are
// skipped, so applying the same span twice raises no revision number and queues nothing the second
// time.
revision::RevisionPartsReport speaker_span_parts(UtteranceBatch& batch, Revision rev, const revision::AnchorTables&) {
  revision::RevisionPartsReport report;
  for (auto& u : batch.utterances) {
    if (u.track != rev.track || human_corrected(u) || !covers_most(rev.kind.samples, u.samples)) continue;
    if (u.attribution.kind == Attribution::Kind::Attributed && u.attribution.speaker == rev.kind.speaker) continue;
    u.attribution = Attribution::attributed(rev.kind.speaker);
    ++u.revision;
    // The queued revision takes the new number of the utterance it is anchored to; if that one did
    // not change, it keeps the number it came with.
    if (u.id.seq == rev.seq) rev.revision = u.revision;
    report.changed.push_back(u.id);
  }
  if (!report.changed.empty()) batch.revisions.push_back(std::move(rev));
  return report;
}

// With no system spans, every attributed system utterance counts as stale. Corrected ones are
// never returned.
std::vector<UtteranceId> stale_system_label_ids(const std::vector<Utterance>& utterances, const std::vector<LaneSpan>& system_spans) {
  std::set<std::string> labels;
  for (const auto& s : system_spans) labels.insert(lane_span_label(MeetingTrack::System, s.speaker));
  std::vector<UtteranceId> out;
  for (const auto& u : utterances) {
    if (u.track != MeetingTrack::System || u.attribution.kind != Attribution::Kind::Attributed) continue;
    if (!labels.contains(u.attribution.speaker)) out.push_back(u.id);
  }
  return out;
}

namespace {

// The state of one attempt. It refers to the batch and the parts function without owning them, so
// it must not outlive either.
struct SpanPass {
  const MeetingWriteContext& context;
  UtteranceBatch& batch;
  revision::AppliedRevisions applied;
  const revision::RevisionPartsFn& parts;
  revision::AnchorTables anchors;

  void relabel(const std::string& label, Range samples, std::uint64_t seq) {
    Revision rev;
    rev.meeting_id = context.meeting_id;
    rev.track = MeetingTrack::System;
    rev.seq = seq;
    rev.kind = RevisionKind::speaker_span(samples, label, false);
    (void)revision::apply_revision(applied, batch, std::move(rev), anchors, parts);
  }
};

// The pointers lead into the batch's own vector and hold only while that vector is not resized.
std::vector<Utterance*> system_overlapping(UtteranceBatch& batch, Range samples) {
  std::vector<Utterance*> out;
  for (auto& u : batch.utterances) {
    if (u.track == MeetingTrack::System && overlap(u.samples, samples) > 0) out.push_back(&u);
  }
  return out;
}

// The speaker a set of partly covering spans gives one utterance, if any.
std::optional<std::uint32_t> winning_speaker(const Utterance& u, const std::vector<LaneSpan>& spans, bool claim) {
  // Keyed by start sample, so of several overlapping spans with one start only the last given
  // remains.
  std::map<std::uint64_t, const LaneSpan*> by_start;
  for (const auto& s : spans) {
    if (overlap(s.samples, u.samples) > 0) by_start[s.samples.start] = &s;
  }
  std::vector<std::uint32_t> order;
  std::map<std::uint32_t, std::vector<Range>> clipped;
  // Entries in span order of first appearance, a later span with the same start replacing.
  for (const auto& s : spans) {
    auto it = by_start.find(s.samples.start);
    // Comparing addresses drops the spans that were replaced, as well as those that miss the
    // utterance.
    if (it == by_start.end() || it->second != &s) continue;
    if (!clipped.contains(s.speaker)) order.push_back(s.speaker);
    clipped[s.speaker].push_back(Range{std::max(s.samples.start, u.samples.start), std::min(s.samples.end, u.samples.end)});
  }
  const auto len = length(u.samples);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> sums;
  for (auto speaker : order) {
    // Overlapping or touching pieces are merged before summing, so no sample counts twice: 0 to
    // 5000 and 4000 to 7000 give 7000, not 8000.
    auto ranges = clipped[speaker];
    std::ranges::sort(ranges, [](Range a, Range b) { return std::tie(a.start, a.end) < std::tie(b.start, b.end); });
    std::uint64_t sum = 0;
    Range cur = ranges.front();
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      if (ranges[i].start <= cur.end) {
        cur.end = std::max(cur.end, ranges[i].end);
      } else {
        sum += length(cur);
        cur = ranges[i];
      }
    }
    sum += length(cur);
    sums.emplace_back(speaker, sum);
  }
  // If spans of two speakers overlap, both can pass half; the one that appears first in the spans
  // wins.
  for (auto [speaker, sum] : sums) {
    if (2 * sum > len) return speaker;
  }
  // A sole speaker may claim an utterance from two fifths upwards. With 7000 of 16000 samples the
  // half rule fails (14000 > 16000), but 35000 >= 32000 holds here.
  if (claim && sums.size() == 1 && 5 * sums.front().second >= 2 * len) return sums.front().first;
  return std::nullopt;
}

// One attempt of the attribution; the revisions it queued, or none.
bool attribute_spans(SpanPass& pass, const std::vector<LaneSpan>& system, bool settle_unclaimed, bool from_refine,
                     const std::vector<UtteranceId>& overridable) {
  auto& batch = pass.batch;
  // First step: a span that alone covers most of an utterance labels it directly. Spans apply in
  // order, so a later one can replace an earlier one's label.
  for (const auto& s : system) {
    const auto label = lane_span_label(MeetingTrack::System, s.speaker);
    std::vector<Utterance*> kept;
    for (auto* u : system_overlapping(batch, s.samples)) {
      if (covers_most(s.samples, u->samples) && !human_corrected(*u)) kept.push_back(u);
    }
    if (kept.empty()) continue;
    const bool same = std::ranges::all_of(
        kept, [&](const Utterance* u) { return u->attribution.kind == Attribution::Kind::Attributed && u->attribution.speaker == label; });
    if (same) continue;
    pass.relabel(label, s.samples, kept.front()->id.seq);
  }
  // Built after the first step, so an utterance that step has just relabelled is no longer stale.
  std::vector<UtteranceId> override_ids = overridable;
  if (from_refine) {
    for (auto& id : stale_system_label_ids(batch.utterances, system)) override_ids.push_back(std::move(id));
  }
  std::set<std::uint64_t> seen;
  std::vector<std::pair<UtteranceId, std::uint32_t>> noted;
  for (const auto& s : system) {
    for (auto* u : system_overlapping(batch, s.samples)) {
      // Each utterance is judged once, because the checks below already look at all the system
      // spans.
      if (!seen.insert(u->id.seq).second) continue;
      if (u->attribution.kind == Attribution::Kind::Corrected) continue;
      bool claim = settle_unclaimed;
      std::optional<std::string> current;
      if (u->attribution.kind == Attribution::Kind::Attributed) {
        const bool overrides = std::ranges::find(override_ids, u->id) != override_ids.end();
        // An utterance that already has a speaker can lose it to the weaker two-fifths rule only
        // if it is listed as overridable; a majority can still replace it.
        claim = overrides && settle_unclaimed;
        current = u->attribution.speaker;
      }
      if (std::ranges::any_of(system, [&](const LaneSpan& o) { return covers_most(o.samples, u->samples); })) continue;
      const auto winner = winning_speaker(*u, system, claim);
      if (!winner) continue;
      if (current && *current == lane_span_label(MeetingTrack::System, *winner)) continue;
      // Winners are noted by id and applied after the loop, so relabelling cannot disturb the
      // pointers or the labels being judged.
      noted.emplace_back(u->id, *winner);
    }
  }
  for (const auto& [id, speaker] : noted) {
    auto it = std::ranges::find_if(batch.utterances, [&](const Utterance& u) { return u.id == id; });
    if (it == batch.utterances.end()) continue;
    pass.relabel(lane_span_label(MeetingTrack::System, speaker), it->samples, it->id.seq);
  }
  // What is still stale now has a label that no span uses, so it falls back to the label for no
  // speaker. The check against that label avoids rewriting it, since it can be stale itself.
  if (from_refine && settle_unclaimed) {
    const auto unknown = lane_span_label(MeetingTrack::System, kNoSpeaker);
    for (const auto& id : stale_system_label_ids(batch.utterances, system)) {
      auto it = std::ranges::find_if(batch.utterances, [&](const Utterance& u) { return u.id == id; });
      if (it == batch.utterances.end() || it->attribution.speaker == unknown) continue;
      pass.relabel(unknown, it->samples, it->id.seq);
    }
  }
  return !pass.applied.revisions.empty();
}

// Each attempt reads a new batch and decides everything again, because labels chosen from rows
// that have since moved may no longer fit. Only a moved row is retried; other store errors are
// logged and end the work.
void attribute_with_retries(const MeetingWriteContext& context, MeetingEventHub& hub, const std::vector<LaneSpan>& system,
                            bool settle_unclaimed, bool from_refine, const std::vector<UtteranceId>& overridable) {
  const revision::RevisionPartsFn parts = context.parts ? context.parts : revision::RevisionPartsFn(speaker_span_parts);
  std::vector<std::uint64_t> moved;
  for (int attempt = 1; attempt <= kSpanBatchAttempts; ++attempt) {
    auto batch = context.store->begin_utterance_batch(context.meeting_id);
    if (!batch) {
      vlog::error(kMeetingTarget, "a speaker span could not be stored", {{"meeting_id", context.meeting_id}, {"error", batch.error().text()}});
      return;
    }
    SpanPass pass{context, *batch, {}, parts, {}};
    // With nothing queued there is no write and no event.
    if (!attribute_spans(pass, system, settle_unclaimed, from_refine, overridable)) return;
    auto put = context.store->put_utterance_batch(*batch, pass.applied.revisions);
    if (put) {
      utterances_split_changed(hub, pass.applied.utterances);
      return;
    }
    if (put.error().kind != store::MeetingStoreError::Kind::Moved) {
      vlog::error(kMeetingTarget, "a speaker span could not be stored", {{"meeting_id", context.meeting_id}, {"error", put.error().text()}});
      return;
    }
    moved = put.error().rows;
  }
  const auto rows = fmt::format("{}", fmt::join(moved, ","));
  if (from_refine) {
    vlog::error(kMeetingTarget, "the refine's batch was refused every time another writer moved a row; nothing re-emits these rows after it",
                {{"meeting_id", context.meeting_id}, {"attempts", kSpanBatchAttempts}, {"rows", rows}});
  } else {
    vlog::warn(kMeetingTarget,
               "a speaker span batch was refused every time another writer moved a row; the next flush and the refine re-emit these spans",
               {{"meeting_id", context.meeting_id}, {"attempts", kSpanBatchAttempts}, {"rows", rows}});
  }
}

// Gives no link without a person or when the decision is unknown. The name is filled in only if
// the person is among the saved voices.
std::optional<store::PersonLink> person_link(const MeetingWriteContext& context, const SpanResolution& r) {
  if (r.decision == SpanResolution::Decision::Unknown || !r.person) return std::nullopt;
  store::PersonLink link;
  link.person = *r.person;
  link.band = r.decision == SpanResolution::Decision::Identified ? store::LinkBand::Identified : store::LinkBand::Suggested;
  for (const auto& p : context.saved_voices) {
    if (p.id == *r.person) link.name = p.name;
  }
  return link;
}

SpeakerAssignment speaker_row_new(const MeetingWriteContext& context, MeetingTrack track, std::uint32_t speaker, const SpanResolution& r) {
  SpeakerAssignment row;
  row.meeting_id = context.meeting_id;
  row.local_id = lane_span_local_id(track, speaker);
  row.speaker = lane_span_label(track, speaker);
  row.retention = store::SpeakerRetention::PerSession;
  // The system track's "no speaker" row stands for nobody in particular, so it never links to a
  // person, whatever the resolution says.
  if (!(track == MeetingTrack::System && speaker == kNoSpeaker)) row.link = person_link(context, r);
  return row;
}

// The stored display name and retention outlive a rewrite of the row. The stored link does so only
// under persistent retention; otherwise the newly resolved link stands.
void copy_person_link(SpeakerAssignment& row, const SpeakerAssignment& stored) {
  row.display_name = stored.display_name;
  row.retention = stored.retention;
  if (stored.link && stored.retention == store::SpeakerRetention::Persistent) row.link = stored.link;
}

// Writes the rows; the interface hears of them only once the store holds them.
void put_and_publish(const MeetingWriteContext& context, MeetingEventHub& hub, std::vector<SpeakerAssignment> rows) {
  if (rows.empty()) return;
  auto stored = context.store->list_speaker_rows(context.meeting_id);
  for (auto& row : rows) {
    if (!stored) break;
    auto it = std::ranges::find_if(*stored, [&](const SpeakerAssignment& s) { return s.local_id == row.local_id; });
    if (it != stored->end()) copy_person_link(row, *it);
  }
  if (auto put = context.store->put_speaker_row(rows); !put) {
    vlog::error(kMeetingTarget, "a speaker row could not be written", {{"error", put.error().text()}});
    return;
  }
  // The rows are moved out here, so nothing may read them afterwards.
  for (auto& row : rows) hub.publish(MeetingEvent{std::move(row)});
}

}  // namespace

void write_speaker_span_batch(const MeetingWriteContext& context, MeetingEventHub& hub, const std::vector<LaneSpan>& spans,
                              bool settle_unclaimed, bool from_refine, const std::vector<UtteranceId>& overridable) {
  std::vector<LaneSpan> system;
  for (const auto& s : spans) {
    if (s.track == MeetingTrack::System) system.push_back(s);
  }
  if (!system.empty()) attribute_with_retries(context, hub, system, settle_unclaimed, from_refine, overridable);

  std::vector<SpeakerAssignment> rows;
  for (const auto& s : spans) {
    auto row = speaker_row_new(context, s.track, s.speaker, s.resolution);
    // A voiceprint needs a known embedding space, a real speaker and enough clean speech;
    // otherwise the row is written without one.
    if (context.embedding_space && !(s.track == MeetingTrack::System && s.speaker == kNoSpeaker) &&
        s.clean_ms >= context.voiceprint_min_clean_ms) {
      row.voiceprint = store::VoiceCandidate{s.embedding, *context.embedding_space, s.clean_ms};
    }
    // One row per local id: a later span replaces the whole row of an earlier one. All microphone
    // spans share id 0 and so end as a single row.
    auto same = std::ranges::find_if(rows, [&](const SpeakerAssignment& r) { return r.local_id == row.local_id; });
    if (same != rows.end()) {
      *same = std::move(row);
    } else {
      rows.push_back(std::move(row));
    }
  }
  put_and_publish(context, hub, std::move(rows));
}

// Writes a single row and touches no utterance. Unlike the batch path it applies no minimum of
// clean speech: passing a space is what attaches the voiceprint.
void write_speaker_row(const MeetingWriteContext& context, MeetingEventHub& hub, MeetingTrack track, std::uint32_t speaker,
                       const SpanResolution& resolution, std::vector<float> embedding, std::optional<std::string> space,
                       std::uint64_t clean_ms) {
  auto row = speaker_row_new(context, track, speaker, resolution);
  if (space) row.voiceprint = store::VoiceCandidate{std::move(embedding), std::move(*space), clean_ms};
  put_and_publish(context, hub, {std::move(row)});
}

}  // namespace velto_core::meeting::session
