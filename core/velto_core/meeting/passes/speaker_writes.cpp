/*
 * Relabels the system-track utterances of a meeting from speaker spans and writes the matching
 * speaker rows. A span batch starts from the utterances that begin_utterance_batch returns,
 * gathers revisions in passes that build on each other, and hands both to put_utterance_batch. If
 * the store answers that another writer moved a row, the passes start over on a fresh batch.
 * Speaker rows follow after the utterances, with the naming of stored rows copied in first.
 * Listeners hear of a change once its write has succeeded.
 */
#include "velto_core/meeting/passes/speaker_writes.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/passes/pass_log.hpp"
#include "velto_core/meeting/passes/revisions.hpp"

namespace velto_core::meeting::passes {

namespace {

namespace log = velto_base::logging;
using store::Attribution;
using store::MeetingTrack;

constexpr int kSpanBatchAttempts = 3;

bool covers_most(Range span, const Utterance& u) {
  const std::uint64_t lo = std::max(span.start, u.samples.start);
  const std::uint64_t hi = std::min(span.end, u.samples.end);
  const std::uint64_t overlap = hi > lo ? hi - lo : 0;
  const std::uint64_t len = u.samples.end > u.samples.start ? u.samples.end - u.samples.start : 0;
  return 2 * overlap > len;
}

Revision span_revision(std::string_view meeting_id, MeetingTrack track, std::uint64_t seq, Range samples, std::string label) {
  Revision r;
  r.meeting_id = std::string(meeting_id);
  r.track = track;
  r.seq = seq;
  r.kind = store::RevisionKind::speaker_span(samples, std::move(label), false);
  return r;
}

// The lone speaker, or the first with more than half, that claims an utterance no single span covers.
std::optional<std::uint32_t> claiming_speaker(const Utterance& u, const std::vector<const SpeakerSpanInput*>& spans, bool claim) {
  // Keyed by start, so speakers are met in time order below. Of two spans that start at the same
  // sample, the one later in the list is kept.
  std::map<std::uint64_t, const SpeakerSpanInput*> by_start;
  for (const auto* s : spans) {
    if (s->samples.start < u.samples.end && s->samples.end > u.samples.start) by_start[s->samples.start] = s;
  }
  std::vector<std::pair<std::uint32_t, std::vector<Range>>> per_speaker;
  for (const auto& [start, s] : by_start) {
    const Range clip{std::max(s->samples.start, u.samples.start), std::min(s->samples.end, u.samples.end)};
    auto it = std::find_if(per_speaker.begin(), per_speaker.end(), [&](const auto& p) { return p.first == s->speaker; });
    if (it == per_speaker.end()) {
      per_speaker.push_back({s->speaker, {}});
      it = per_speaker.end() - 1;
    }
    it->second.push_back(clip);
  }
  const std::uint64_t len = u.samples.end - u.samples.start;
  std::vector<std::uint64_t> sums;
  for (auto& [speaker, ranges] : per_speaker) {
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    std::uint64_t sum = 0;
    // The furthest sample already counted, so a speaker's overlapping spans are not counted twice:
    // clips 0..600 and 400..900 add 600 and then 300, giving 900 rather than 1100.
    std::uint64_t reach = 0;
    for (const auto& r : ranges) {
      const std::uint64_t from = std::max(r.start, reach);
      if (r.end > from) sum += r.end - from;
      reach = std::max(reach, r.end);
    }
    // Speakers are tried in order of their first span, and a majority wins whether or not claim is
    // set.
    if (2 * sum > len) return speaker;
    sums.push_back(sum);
  }
  // Short of a majority, a lone speaker can claim with two fifths: of 1000 samples, 400 are enough
  // (2000 >= 2000) and 399 are not (1995). A second overlapping speaker rules this out.
  if (claim && per_speaker.size() == 1 && 5 * sums[0] >= 2 * len) return per_speaker[0].first;
  return std::nullopt;
}

// The spans' rows, one per local id (a later span's replaces an earlier one's), with the stored
// rows' naming carried over.
std::vector<SpeakerAssignment> rows_of(const SpeakerWriteContext& ctx, const std::vector<SpeakerSpanInput>& spans) {
  std::vector<SpeakerAssignment> rows;
  for (const auto& s : spans) {
    auto row = speaker_span_row_new(ctx.meeting_id, s, ctx.bank, ctx.space, ctx.tuning);
    const auto same = std::find_if(rows.begin(), rows.end(), [&](const SpeakerAssignment& r) { return r.local_id == row.local_id; });
    if (same != rows.end()) {
      *same = std::move(row);
    } else {
      rows.push_back(std::move(row));
    }
  }
  auto stored = ctx.store->list_speaker_rows(ctx.meeting_id);
  // The rows above were built without looking at the store, so the link has to be copied before
  // they are put over the stored ones.
  if (stored) {
    for (auto& row : rows) {
      const auto found = std::find_if(stored->begin(), stored->end(), [&](const SpeakerAssignment& r) { return r.local_id == row.local_id; });
      if (found != stored->end()) copy_person_link(*found, row);
    }
  }
  return rows;
}

void put_rows(const SpeakerWriteContext& ctx, const MeetingEvents& events, const std::vector<SpeakerAssignment>& rows) {
  if (rows.empty()) return;
  if (auto put = ctx.store->put_speaker_row(rows); !put) {
    // Nothing is published for a row that is not stored: a listener would show a speaker the
    // meeting does not have.
    log::error(kMeetingTarget, "a speaker row could not be written", {{"error", put.error().text()}});
    return;
  }
  if (!events.speaker_row_changed) return;
  for (const auto& row : rows) events.speaker_row_changed(row);
}

}  // namespace

void publish_utterances(const MeetingEvents& events, const std::vector<Utterance>& written) {
  if (!events.utterance_changed) return;
  for (const auto& u : written) events.utterance_changed(u);
}

// Looks at the Attributed kind alone, so provisional and corrected utterances are not reported.
// Without spans the label set is empty, and each attributed system utterance counts as stale.
std::vector<store::UtteranceId> stale_system_label_ids(const std::vector<Utterance>& utterances,
                                                       const std::vector<SpeakerSpanInput>& system_spans) {
  std::set<std::string> labels;
  for (const auto& s : system_spans) labels.insert(system_label(s.speaker));
  std::vector<store::UtteranceId> out;
  for (const auto& u : utterances) {
    if (u.track == MeetingTrack::System && u.attribution.kind == Attribution::Kind::Attributed && !labels.contains(u.attribution.speaker)) {
      out.push_back(u.id);
    }
  }
  return out;
}

// Each round makes up to three passes over one batch: cover by a single span, then shares summed
// per speaker, then the unknown label for what is still stale. Later passes read the batch after
// earlier revisions were applied, so their order matters. Spans without the system flag take part
// in rows_of alone.
void write_speaker_span_batch(const SpeakerWriteContext& ctx, const MeetingEvents& events, const std::vector<SpeakerSpanInput>& spans,
                              bool settle_unclaimed, bool from_refine, const std::vector<store::UtteranceId>& overridable) {
  std::vector<SpeakerSpanInput> system;
  for (const auto& s : spans) {
    if (s.system) system.push_back(s);
  }
  std::vector<const SpeakerSpanInput*> sys_ptrs;
  for (const auto& s : system) sys_ptrs.push_back(&s);
  std::vector<std::uint64_t> last_rows;
  // Still true after the loop when each round ended in Moved. The other ways out clear it, which
  // keeps exhausted retries apart from errors that were already logged.
  bool refused = !system.empty();
  for (int attempt = 0; attempt < kSpanBatchAttempts && !system.empty(); ++attempt) {
    auto begun = ctx.store->begin_utterance_batch(ctx.meeting_id);
    if (!begun) {
      log::error(kMeetingTarget, "a speaker span could not be stored", {{"meeting_id", ctx.meeting_id}, {"error", begun.error().text()}});
      refused = false;
      break;
    }
    store::UtteranceBatch batch = std::move(*begun);
    revision::AppliedRevisions pending;
    auto system_slice = [&](Range r) { return timeline::timeline_track_slice(batch, MeetingTrack::System, r.start, r.end); };

    // Spans that cover most of an utterance re-attribute it.
    for (const auto& s : system) {
      std::vector<std::uint64_t> kept;
      bool all_same = true;
      const std::string label = system_label(s.speaker);
      for (const std::size_t i : system_slice(s.samples)) {
        const Utterance& u = batch.utterances[i];
        if (!covers_most(s.samples, u) || is_human_corrected(u)) continue;
        kept.push_back(u.id.seq);
        if (!(u.attribution.kind == Attribution::Kind::Attributed && u.attribution.speaker == label)) all_same = false;
      }
      // One revision stands for the whole span, under the seq of the first utterance kept.
      // Skipping spans whose utterances already have the label lets an unchanged meeting finish
      // without a write.
      if (kept.empty() || all_same) continue;
      apply(pending, batch, span_revision(batch.meeting_id, MeetingTrack::System, kept.front(), s.samples, label), ctx.anchors);
    }

    // Utterances no single span covers go to the speaker whose spans hold most of them.
    std::vector<store::UtteranceId> overrides = overridable;
    // The caller's ids can be overridden in either mode; a refine adds the labels that are stale
    // after the first pass.
    if (from_refine) {
      const auto stale = stale_system_label_ids(batch.utterances, system);
      overrides.insert(overrides.end(), stale.begin(), stale.end());
    }
    std::set<std::uint64_t> seen;
    std::vector<std::pair<store::UtteranceId, std::uint32_t>> noted;
    for (const auto& s : system) {
      for (const std::size_t i : system_slice(s.samples)) {
        const Utterance& u = batch.utterances[i];
        // Several spans can overlap one utterance. Judging it once is enough, because
        // claiming_speaker weighs all system spans together.
        if (!seen.insert(u.id.seq).second) continue;
        if (u.attribution.kind == Attribution::Kind::Corrected) continue;
        // Decides whether the two-fifths rule may apply. An attributed utterance outside overrides
        // loses it and changes hands by majority alone. One inside overrides is treated as if it
        // had no label, so current stays empty and a winner is noted even when it matches the old
        // label.
        bool claim = settle_unclaimed;
        std::optional<std::string> current;
        if (u.attribution.kind == Attribution::Kind::Attributed) {
          const bool overridden = std::find(overrides.begin(), overrides.end(), u.id) != overrides.end();
          claim = overridden && settle_unclaimed;
          if (!overridden) current = u.attribution.speaker;
        }
        if (std::any_of(system.begin(), system.end(), [&](const SpeakerSpanInput& x) { return covers_most(x.samples, u); })) continue;
        const auto winner = claiming_speaker(u, sys_ptrs, claim);
        if (!winner || current == system_label(*winner)) continue;
        // Winners are applied after the loop, because apply works on the same batch that u refers
        // into and the slices index.
        noted.push_back({u.id, *winner});
      }
    }
    for (const auto& [id, speaker] : noted) {
      const auto it = std::find_if(batch.utterances.begin(), batch.utterances.end(), [&](const Utterance& u) { return u.id == id; });
      if (it == batch.utterances.end()) continue;
      apply(pending, batch, span_revision(batch.meeting_id, it->track, it->id.seq, it->samples, system_label(speaker)), ctx.anchors);
    }

    if (from_refine && settle_unclaimed) {
      for (const auto& id : stale_system_label_ids(batch.utterances, system)) {
        const auto it = std::find_if(batch.utterances.begin(), batch.utterances.end(), [&](const Utterance& u) { return u.id == id; });
        // The unknown label is itself stale when no span carries it, so utterances that already
        // have it need no further revision.
        if (it == batch.utterances.end() || it->attribution.speaker == system_label(kUnknownSpeakerNumber)) continue;
        apply(pending, batch, span_revision(batch.meeting_id, it->track, it->id.seq, it->samples, system_label(kUnknownSpeakerNumber)),
              ctx.anchors);
      }
    }

    if (pending.revisions.empty()) {
      refused = false;
      break;
    }
    auto put = ctx.store->put_utterance_batch(batch, pending.revisions);
    if (put) {
      publish_utterances(events, pending.utterances);
      refused = false;
      break;
    }
    // Moved means the batch was out of date, and a fresh one may go through. Other errors are
    // logged and end the loop.
    if (put.error().kind != store::MeetingStoreError::Kind::Moved) {
      log::error(kMeetingTarget, "a speaker span could not be stored", {{"meeting_id", ctx.meeting_id}, {"error", put.error().text()}});
      refused = false;
      break;
    }
    last_rows = put.error().rows;
  }
  if (refused) {
    const std::string rows = fmt::format("[{}]", fmt::join(last_rows, ", "));
    if (from_refine) {
      log::error(kMeetingTarget, "the refine's batch was refused every time another writer moved a row; nothing re-emits these rows after it",
                 {{"meeting_id", ctx.meeting_id}, {"attempts", kSpanBatchAttempts}, {"rows", rows}});
    } else {
      log::warn(kMeetingTarget,
                "a speaker span batch was refused every time another writer moved a row; the next flush and the refine re-emit these spans",
                {{"meeting_id", ctx.meeting_id}, {"attempts", kSpanBatchAttempts}, {"rows", rows}});
    }
  }
  // Takes all spans, system or not, and runs whatever became of the utterance batch, so the
  // speaker rows do not depend on it.
  put_rows(ctx, events, rows_of(ctx, spans));
}

void write_speaker_row(const SpeakerWriteContext& ctx, const MeetingEvents& events, MeetingTrack track, std::uint32_t speaker,
                       const VoiceMatch& match, std::vector<float> embedding, const std::optional<std::string>& space,
                       std::uint64_t clean_ms) {
  auto row = speaker_row_new(ctx.meeting_id, track == MeetingTrack::System, speaker, match, ctx.bank);
  row.voiceprint = store::VoiceCandidate{std::move(embedding), space.value_or(std::string()), clean_ms};
  if (auto stored = ctx.store->list_speaker_rows(ctx.meeting_id)) {
    const auto found = std::find_if(stored->begin(), stored->end(), [&](const SpeakerAssignment& r) { return r.local_id == row.local_id; });
    if (found != stored->end()) copy_person_link(*found, row);
  }
  put_rows(ctx, events, {row});
}

}  // namespace velto_core::meeting::passes
