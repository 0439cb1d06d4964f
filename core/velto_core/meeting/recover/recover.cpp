/*
 * Finishes meetings whose rows were left recording or sealed, at a moment when no meeting or
 * dictation is running. recover_meetings_at_idle drives the pass: it embeds system-track voices on
 * a worker thread, takes the meeting slot, decodes lost text again, then refines speakers,
 * compresses audio and closes each row. Embeddings wait in RecoveryState under its mutex, so a
 * pass refused after embedding leaves them for the next one; they go once the meeting is closed or
 * no longer listed. The voice step comes last, after the slot has been given back.
 */
#include "velto_core/meeting/recover/recover.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "velto_base/logging/log.hpp"
#include "velto_base/text/words.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/meeting/compress/compress.hpp"
#include "velto_core/meeting/passes/pass_log.hpp"
#include "velto_core/meeting/store/folders.hpp"
#include "velto_core/meeting/tracks/at_rest.hpp"

namespace velto_core::meeting::recover {

namespace {

namespace log = velto_base::logging;
using passes::kMeetingTarget;
using passes::kUnknownSpeakerNumber;
using store::Attribution;
using store::MeetingState;
using store::Range;
using store::Utterance;

// The furthest back from the end of a track that lost text is looked for: 960000 samples at 16 per
// millisecond is 60 seconds.
constexpr std::uint64_t kTailSamples = 960000;
// A tail under 8000 samples, 500 ms, is not worth decoding; exactly 8000 still counts.
constexpr std::uint64_t kShortestTail = 8000;
// A repair window may reach at most 240000 samples, 15 seconds, past either edge of its gap.
constexpr std::uint64_t kGapReach = 240000;

// An id that gives no valid folder yields an empty path, and callers must test for it before
// joining a file name to it.
std::filesystem::path folder_of(store::MeetingStore& meetings, std::string_view id) {
  auto f = store::meeting_folder_path(meetings.store_path(), id);
  return f ? *f : std::filesystem::path();
}

// The track's PCM16 sample count, or none when its file cannot be looked at.
std::optional<std::uint64_t> pcm16_samples(const std::filesystem::path& folder, MeetingTrack track) {
  // Without this check the bare file name would be looked up in the working directory.
  if (folder.empty()) return std::nullopt;
  struct stat st {};
  if (::stat((folder / tracks::track_pcm_file(track)).c_str(), &st) != 0) return std::nullopt;
  // Two bytes make a sample, so a half-written last sample is dropped: 5 bytes count as 2 samples.
  return static_cast<std::uint64_t>(st.st_size) / 2;
}

// The sample up to which a track already has text. Repair revisions count too, since a repair can
// reach past the last utterance and that audio must not be decoded a second time as a tail. A
// track without either gives 0.
std::uint64_t text_end(const store::UtteranceBatch& batch, MeetingTrack track) {
  std::uint64_t end = 0;
  for (const auto& u : batch.utterances) {
    if (u.track == track) end = std::max(end, u.samples.end);
  }
  for (const auto& r : batch.revisions) {
    if (r.track == track && r.kind.kind == store::RevisionKind::Kind::Repair) end = std::max(end, r.kind.samples.end);
  }
  return end;
}

// A clock set before 1970 gives 0, because a negative count would turn into a huge unsigned value.
std::uint64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() > 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) : 0;
}

// Chosen when there is no speaker lane or its models would not run. No voices are compared;
// speakers with too little speech merely lose their labels.
struct FloorOnly {
  speaker::SpeakerTuning tuning;
};
// Chosen when the models ran or the embeddings needed were already kept. Meetings listed in
// unreadable still get the display floor alone, while the others are refined.
struct FullSpeakers {
  passes::VoiceBank bank;
  std::string space;
  std::vector<std::string> unreadable;
  speaker::SpeakerTuning tuning;
  std::optional<speaker::store::SpeakerStore> speaker_store;
};
using SpeakerContext = std::variant<FloorOnly, FullSpeakers>;

// The explicit return type hands back a reference into the variant rather than a copy, so the
// result must not outlive the variant or a new value assigned to it. Each alternative has to keep
// a field named tuning.
const speaker::SpeakerTuning& tuning_of(const SpeakerContext& c) {
  return std::visit([](const auto& x) -> const speaker::SpeakerTuning& { return x.tuning; }, c);
}

// Carries a closed meeting over to the voice step, which runs after the slot is released. An empty
// refined list means that the step is skipped for it.
struct Finished {
  RecoveredMeeting meeting;
  std::vector<RefinedSpeaker> refined;
};

// Rows whose speaker has too little clean speech to keep a label of its own.
bool under_display_floor(const store::SpeakerAssignment& row, std::uint64_t floor_ms, const std::vector<passes::LabelPin>& pins) {
  // Only rows that parse as a numbered system speaker can lose their label; the microphone's row
  // never does.
  const auto n = store::system_speaker_index(row.speaker);
  if (!n) return false;
  // A row without a voiceprint counts as 0 ms of clean speech, so it falls under any floor above
  // zero.
  const std::uint64_t clean = row.voiceprint ? row.voiceprint->clean_ms : 0;
  // Anything that ties the row to a name or a person outweighs the floor. With a floor of 3000 ms,
  // for example, a speaker with 1000 ms keeps the label if it has a display name, and loses it if
  // nothing else holds it.
  if (clean >= floor_ms || row.display_name || passes::person_link_of(row)) return false;
  // A link that is merely suggested does not protect the label; any stronger band does.
  if (row.link && row.link->band != store::LinkBand::Suggested) return false;
  // The last protection is a label that a person pinned on one of the utterances.
  return std::none_of(pins.begin(), pins.end(), [&](const passes::LabelPin& p) { return p.speaker == *n; });
}

// Turns the utterances of weak speakers back to unknown by writing them as spans under the unknown
// number. A failed read is logged and changes nothing, and the meeting is still finished
// afterwards.
void apply_display_floor(const RecoveryContext& ctx, const std::string& id, const speaker::SpeakerTuning& tuning) {
  auto batch = ctx.store->begin_utterance_batch(id);
  auto rows = batch ? ctx.store->list_speaker_rows(id) : store::StoreResult<std::vector<store::SpeakerAssignment>>{};
  if (!batch || !rows) {
    const std::string error = !batch ? batch.error().text() : rows.error().text();
    log::warn(kMeetingTarget, "an unfinished meeting's display floor could not be applied", {{"meeting_id", id}, {"error", error}});
    return;
  }
  const auto pins = passes::human_label_pins(batch->utterances);
  std::vector<std::string> floor_labels;
  for (const auto& row : *rows) {
    if (under_display_floor(row, tuning.display_floor_ms, pins)) floor_labels.push_back(row.speaker);
  }
  std::vector<passes::SpeakerSpanInput> spans;
  for (const auto& u : batch->utterances) {
    // Only plain attributions are touched. Corrected rows keep what a person chose, and
    // provisional ones have no label to lose.
    if (u.track != MeetingTrack::System || u.attribution.kind != Attribution::Kind::Attributed) continue;
    if (std::find(floor_labels.begin(), floor_labels.end(), u.attribution.speaker) == floor_labels.end()) continue;
    spans.push_back({{}, {}, u.samples, 0, kUnknownSpeakerNumber, true});
  }
  if (!spans.empty()) {
    passes::SpeakerWriteContext wctx{id, ctx.store, {}, {}, tuning, std::nullopt};
    passes::write_speaker_span_batch(wctx, {}, spans, false, false, {});
  }
  // The rows value counts the utterances sent back to unknown, not the speakers.
  log::info(kMeetingTarget, "an unfinished meeting's speakers got the display floor alone", {{"meeting_id", id}, {"rows", spans.size()}});
}

// Runs while the caller holds the meeting slot. It returns nothing when the meeting must wait for
// embeddings, was already closed or deleted, or hit a store error; in the waiting and error cases
// the row stays unfinished, so a later pass lists it again.
std::optional<Finished> finish_meeting(const RecoveryContext& ctx, const MeetingRecord& listed,
                                       std::map<std::string, std::vector<UtteranceId>>& repaired, const SpeakerContext& speakers,
                                       std::uint64_t now) {
  const std::string& id = listed.id;
  std::vector<UtteranceId> refs;
  if (auto it = repaired.find(id); it != repaired.end()) {
    refs = std::move(it->second);
    repaired.erase(it);
  }
  RecoveryState& state = *ctx.state;
  const std::filesystem::path folder = folder_of(*ctx.store, id);

  // Decides how much speaker work is possible: none without a system track file, the floor alone
  // without usable voices, and otherwise a refine from the kept embeddings.
  enum class Case { NoSystemAudio, FloorOnly, Embedded };
  Case speaker_case = Case::Embedded;
  RecoveryEmbeddings embedded;
  if (!pcm16_samples(folder, MeetingTrack::System)) {
    speaker_case = Case::NoSystemAudio;
  } else if (const auto* full = std::get_if<FullSpeakers>(&speakers);
             !full || std::find(full->unreadable.begin(), full->unreadable.end(), id) != full->unreadable.end()) {
    speaker_case = Case::FloorOnly;
  } else {
    velto_base::sync::LockGuard lk(state.mu);
    const auto it = state.embeddings.find(id);
    // Embeddings were made for the first listing, while this row comes from the second, so a
    // meeting that turned up in between has none yet. It is left for the next pass rather than
    // closed with unrefined speakers.
    if (it == state.embeddings.end()) {
      log::debug(kMeetingTarget, "an unfinished meeting waits for its speaker embeddings", {{"meeting_id", id}});
      return std::nullopt;
    }
    // This is a copy, so the kept entry survives if a later step fails and the next try need not
    // run the models again.
    embedded = it->second;
  }
  // Takes the state's mutex itself, so it must not be called from a block that already holds it.
  auto forget_embeddings = [&] {
    velto_base::sync::LockGuard lk(state.mu);
    state.embeddings.erase(id);
  };
  auto not_finished = [&](const std::string& error) -> std::optional<Finished> {
    log::warn(kMeetingTarget, "an unfinished meeting could not be finished; the next idle tick tries again", {{"meeting_id", id}, {"error", error}});
    return std::nullopt;
  };

  // The listed row may be out of date by now. One that was deleted, completed or interrupted since
  // then is left alone, and its embeddings are dropped because nothing will use them.
  auto fresh = ctx.store->get_meeting(id);
  if (!fresh) return not_finished(fresh.error().text());
  if (!*fresh || (*fresh)->state.kind == MeetingState::Kind::Complete || (*fresh)->state.kind == MeetingState::Kind::Interrupted) {
    forget_embeddings();
    return std::nullopt;
  }
  const MeetingRecord row = **fresh;
  // An id that names no folder (not a canonical ULID) has no audio to read or compress.
  const tracks::SpoolAtRest spool = folder.empty() ? tracks::SpoolAtRest{} : tracks::read_spool_manifest(folder);

  std::vector<RefinedSpeaker> refined;
  std::optional<std::uint8_t> speaker_count;
  if (speaker_case == Case::FloorOnly) {
    apply_display_floor(ctx, id, tuning_of(speakers));
  } else if (speaker_case == Case::Embedded) {
    const auto& full = std::get<FullSpeakers>(speakers);
    auto batch = ctx.store->begin_utterance_batch(id);
    // Failing to refine does not stop the meeting from being finished; the speaker count simply
    // stays unset.
    if (!batch) {
      log::warn(kMeetingTarget, "an unfinished meeting's speakers could not be refined; its rows keep their live labels",
                {{"meeting_id", id}, {"error", batch.error().text()}});
    } else {
      const std::size_t replayed = embedded.segments.size();
      auto lane = passes::replay_runs(true, std::move(embedded.segments), full.bank, full.tuning, embedded.note);
      const passes::HumanLocks locks{passes::human_label_pins(batch->utterances), passes::mic_corrected_ranges(batch->utterances)};
      passes::SpeakerWriteContext wctx{id, ctx.store, {}, full.bank, full.tuning, full.space};
      std::optional<passes::SpeakerStoreStamp> stamp;
      // Without a speaker store there is nothing to stamp. The time is the same for all meetings
      // of a pass.
      if (full.speaker_store) stamp = passes::SpeakerStoreStamp{*full.speaker_store, now};
      refined = passes::run_refine_pass(wctx, {}, lane, locks, {}, refs, stamp);
      log::info(kMeetingTarget, "an unfinished meeting's speakers were refined",
                {{"meeting_id", id}, {"runs", replayed}, {"speakers", refined.size()}});
      // The microphone counts as one more speaker if it has any row: three refined speakers and a
      // microphone row make 4. If the transcript cannot be read here, the refined speakers are
      // counted alone.
      bool mic = false;
      if (auto us = ctx.store->read_transcript(id)) {
        mic = std::any_of(us->begin(), us->end(), [](const store::UtteranceRowView& u) { return u.track == MeetingTrack::Microphone; });
      }
      speaker_count = trace::capped_speaker_count(refined.size() + (mic ? 1 : 0));
    }
  }

  // The manifest's sample counts go to the compression when there is a manifest; an empty optional
  // tells it that none are known, which differs from an empty list.
  std::optional<compress::ManifestSamples> samples;
  if (spool.manifest) {
    samples.emplace();
    for (const auto& t : spool.manifest->tracks) samples->emplace_back(t.track, t.samples);
  }
  std::vector<store::AudioTrackRef> refs_at_rest =
      folder.empty() ? std::vector<store::AudioTrackRef>{} : compress::compress_track_to_flac(folder, samples, {});

  auto gaps = ctx.store->list_gap_rows(id);
  // Store reads that can fail come before the closing write, so an error here leaves the row
  // unfinished for another try.
  if (!gaps) return not_finished(gaps.error().text());
  // The transcript must still read; nothing of it is kept.
  auto utterances = ctx.store->read_transcript(id);
  if (!utterances) return not_finished(utterances.error().text());

  // A row left recording was cut short by the program's end; a sealed one keeps how it ended.
  trace::SealedEnd end = trace::SealedEnd::interrupted(trace::InterruptReason::of(trace::InterruptReason::Kind::AppCrash));
  if (row.state.kind == MeetingState::Kind::Sealed) end = row.state.ends;
  std::uint64_t ended_at = 0;
  std::uint64_t duration = 0;
  // A sealed row with an end time keeps its own times. In the other cases they are worked out from
  // the audio at rest.
  if (row.state.kind == MeetingState::Kind::Sealed && row.ended_at_unix_ms) {
    ended_at = *row.ended_at_unix_ms;
    duration = row.duration_ms;
  } else {
    // The end follows the longest track, pauses included, while the duration leaves pauses out. A
    // track of 960000 samples with a pause from 800000 to 1000000 has the pause cut at 960000, so
    // 160000 are paused: the end is 60000 ms after the start and the duration is 50000 ms. Without
    // any tracks both come to zero length.
    std::uint64_t longest = 0;
    for (const auto& t : refs_at_rest) {
      longest = std::max(longest, t.samples);
      std::uint64_t paused = 0;
      for (const auto& g : *gaps) {
        // Gaps of other kinds are lost audio rather than a pause, so they stay in the duration.
        if (g.track != t.track || g.kind != store::GapKind::Paused) continue;
        const std::uint64_t e = std::min(g.range.end, t.samples);
        if (e > g.range.start) paused += e - g.range.start;
      }
      // Overlapping pauses can add up to more than the track; the duration is then 0 instead of an
      // unsigned wrap.
      duration = std::max(duration, (t.samples > paused ? t.samples - paused : 0) / 16);
    }
    ended_at = row.started_at_unix_ms + longest / 16;
  }
  const MeetingState final_state =
      end.kind == trace::SealedEnd::Kind::Completed ? MeetingState::complete() : MeetingState::interrupted(end.interrupt);
  // This write closes the row. If it fails, the embeddings are still kept and the next pass starts
  // on the meeting again.
  if (auto sealed = passes::finish_meeting_row(*ctx.store, id, refs_at_rest, ended_at, duration, final_state); !sealed) {
    return not_finished(sealed.error().text());
  }

  trace::MeetingTrace t;
  if (end.kind == trace::SealedEnd::Kind::Completed) {
    t.outcomes.push_back({trace::MeetingOutcome::Completed{end.completion}});
  } else {
    t.outcomes.push_back({trace::MeetingOutcome::Interrupted{end.interrupt}});
  }
  // An end at or before the start gives a span of 0. The paused time is what remains of the span
  // after the duration: 60000 ms less 50000 ms leaves 10000 ms before bucketing.
  const std::uint64_t span = ended_at > row.started_at_unix_ms ? ended_at - row.started_at_unix_ms : 0;
  t.duration_bucket_ms = trace::minute_bucket_ms(duration);
  t.paused_bucket_ms = trace::minute_bucket_ms(span > duration ? span - duration : 0);
  t.gaps = trace::saturating_count(gaps->size());
  // Capped before the cast, since 256 would otherwise wrap to 0 in eight bits.
  t.track_count = static_cast<std::uint8_t>(std::min<std::size_t>(refs_at_rest.size(), 255));
  t.machine = ctx.machine;
  t.speaker_count_settled = true;
  if (speaker_count) {
    t.speaker_count = *speaker_count;
    t.speaker_lane = trace::SpeakerLaneCounts{embedded.segments.size(), 0};
  }
  // Dropped only now that the row is closed; any earlier and a failed write would cost another run
  // of the models.
  forget_embeddings();
  return Finished{{id, std::move(t)}, std::move(refined)};
}

// Gives the slot back on every way out of the run.
struct SlotRelease {
  std::atomic<std::uint64_t>* slot = nullptr;
  ~SlotRelease() { release(); }
  // Clearing the pointer makes a second call do nothing, so an early release followed by the
  // destructor lowers the slot only once.
  void release() {
    if (slot) slot->fetch_sub(1);
    slot = nullptr;
  }
};

}  // namespace

std::string_view admission_refusal_name(AdmissionRefusal refusal) {
  switch (refusal) {
    case AdmissionRefusal::Wiping: return "Wiping";
    case AdmissionRefusal::AnotherMeeting: return "AnotherMeeting";
    case AdmissionRefusal::DictationInFlight: return "DictationInFlight";
    case AdmissionRefusal::AsrBusy: return "AsrBusy";
  }
  // Reached only by a value outside the enumerators handled above; it satisfies the return type.
  return "Wiping";
}

// The caller cannot tell a failed listing from an empty one: both give an empty list, and rows
// gathered before the failure are thrown away.
std::vector<MeetingRecord> list_unfinished_meetings(store::MeetingStore& meetings) {
  std::vector<MeetingRecord> out;
  auto listing = meetings.visit_meeting_records([&](const MeetingRecord& r) {
    if (r.state.kind == MeetingState::Kind::Recording || r.state.kind == MeetingState::Kind::Sealed) out.push_back(r);
  });
  if (!listing) {
    log::warn(kMeetingTarget, "unfinished meetings could not be listed", {{"error", listing.error().text()}});
    return {};
  }
  // Oldest first, then by id, so a run finishes meetings in the order they were recorded.
  std::stable_sort(out.begin(), out.end(), [](const MeetingRecord& a, const MeetingRecord& b) {
    return a.started_at_unix_ms != b.started_at_unix_ms ? a.started_at_unix_ms < b.started_at_unix_ms : a.id < b.id;
  });
  return out;
}

// Plans the work without decoding anything. Each track can miss text after its last covered sample
// (a tail) or around a repairable gap (a repair); a meeting that has neither is left out of the
// result.
std::vector<MissingText> read_missing_text(store::MeetingStore& meetings, const std::vector<MeetingRecord>& rows) {
  std::vector<MissingText> out;
  for (const auto& row : rows) {
    const std::filesystem::path folder = folder_of(meetings, row.id);
    if (folder.empty()) continue;
    MissingText m{row, tracks::read_spool_manifest(folder), {}, {}};
    auto batch = meetings.begin_utterance_batch(row.id);
    auto gaps = batch ? meetings.list_gap_rows(row.id) : store::StoreResult<std::vector<store::GapEvent>>{};
    if (!batch || !gaps) {
      log::warn(kMeetingTarget, "an unfinished meeting's missing text could not be read; it is finished without it",
                {{"meeting_id", row.id}, {"error", !batch ? batch.error().text() : gaps.error().text()}});
      continue;
    }
    for (const MeetingTrack track : {MeetingTrack::Microphone, MeetingTrack::System}) {
      const auto n = pcm16_samples(folder, track);
      if (!n) continue;
      // The tail starts 60 seconds before the end or where the text stops, whichever is later.
      // With 2000000 samples and text up to 1500000, the first bound is 1040000 and the tail is
      // 1500000 to 2000000. Text up to 1995000 would leave 5000 samples, too few for a tail.
      std::uint64_t s = *n > kTailSamples ? *n - kTailSamples : 0;
      s = std::max(s, text_end(*batch, track));
      // The first comparison has to come first: text can end past the audio on disk, and the
      // subtraction would then wrap.
      if (*n > s && *n - s >= kShortestTail) m.tails.push_back({track, s, *n});
      for (const auto& g : *gaps) {
        if (g.track != track || !g.repairable) continue;
        // A gap that earlier repairs cover completely is finished; one covered in part is planned
        // again.
        if (passes::repair_coverage(track, g.range, batch->revisions) == passes::RepairCoverage::Whole) continue;
        const Utterance* before = nullptr;
        const Utterance* after = nullptr;
        for (const auto& u : batch->utterances) {
          if (u.track != track) continue;
          // Finds the nearest neighbours that lie wholly outside the gap. Among equal ends the
          // later row in the list wins, and among equal starts the earlier one.
          if (u.samples.end <= g.range.start && (!before || u.samples.end >= before->samples.end)) before = &u;
          if (u.samples.start >= g.range.end && (!after || u.samples.start < after->samples.start)) after = &u;
        }
        const std::uint64_t floor = g.range.start > kGapReach ? g.range.start - kGapReach : 0;
        // The window takes in the neighbouring utterances within reach. For a gap from 1000000 to
        // 1050000, a row before it starting at 700000 is held to 760000, and a row after it ending
        // at 1120000 fits under the limit of 1290000. A side without a neighbour stops at the
        // gap's own edge.
        const std::uint64_t w0 = before ? std::clamp(before->samples.start, floor, g.range.start) : g.range.start;
        const std::uint64_t w1 = after ? std::clamp(after->samples.end, g.range.end, g.range.end + kGapReach) : g.range.end;
        const auto inside = timeline::timeline_track_slice(*batch, track, w0, w1);
        // A repair replaces existing utterances, so a window that holds none gives it nothing to
        // work on.
        if (inside.empty()) continue;
        RepairSpan span{track, {}, g.range, {w0, w1}, g.at_ms, 0};
        for (const std::size_t i : inside) span.utterances.push_back(batch->utterances[i].id);
        m.repairs.push_back(std::move(span));
      }
    }
    if (!m.tails.empty() || !m.repairs.empty()) out.push_back(std::move(m));
  }
  return out;
}

store::StoreResult<std::vector<UtteranceId>> repair_unfinished_spans(store::MeetingStore& meetings, const MissingText& missing,
                                                                     const passes::StreamOpener& model,
                                                                     const normalize::NormalizeOptions& normalize) {
  const std::string& id = missing.row.id;
  // Captures the arguments by reference, which holds because it is used only within this call.
  const passes::Redecode redecode = [&](const passes::DecodeRequest& r) { return passes::redecode_span(r, missing.spool, model, normalize); };
  std::vector<UtteranceId> refs;
  // Repairs are stored before the tails are worked on, and one that fails does not stop the rest.
  // The ids gathered in refs go on to the speaker refine.
  for (const auto& span : missing.repairs) {
    (void)passes::store_repair_span(meetings, id, span, redecode, {}, "an unfinished meeting's span could not be re-decoded", refs);
  }
  if (missing.tails.empty()) return refs;

  // Read after the repairs, so that the tail bounds below take account of the text they added.
  auto begun = meetings.begin_utterance_batch(id);
  if (!begun) return std::unexpected(begun.error());
  const store::UtteranceBatch& batch = *begun;
  std::vector<Utterance> made;
  for (const auto& tail : missing.tails) {
    const std::uint64_t e = tail.end;
    // The planned start is worked out again, since a repair may have covered part of the tail. If
    // what is left is empty or under 500 ms, the tail is dropped.
    const std::uint64_t s = std::max(e > kTailSamples ? e - kTailSamples : 0, text_end(batch, tail.track));
    if (e <= s || e - s < kShortestTail) continue;
    auto decoded = redecode({tail.track, {s, e}});
    if (!decoded) {
      log::warn(kMeetingTarget, "an unfinished meeting's span could not be re-decoded",
                {{"track", tracks::track_file_stem(tail.track)}, {"error", decoded.error()}});
      continue;
    }
    if (velto_base::text::is_blank(decoded->text)) continue;
    // The track's last utterance anchors the new one: its epoch is raised by one and its host time
    // is carried on. A track without text starts at epoch 0.
    const Utterance* last = nullptr;
    for (const auto& u : batch.utterances) {
      if (u.track == tail.track && (!last || u.samples.end >= last->samples.end)) last = &u;
    }
    Utterance u;
    u.id = {id, batch.take_seq()};
    u.track = tail.track;
    u.attribution = Attribution::provisional(tail.track);
    u.epoch = last ? last->epoch + 1 : 0;
    u.raw_text = decoded->raw_text;
    u.text = decoded->text;
    u.normalize = decoded->normalize;
    // The range is what the decoder reports, which need not equal the range asked for.
    u.samples = {decoded->start, decoded->read_end};
    // Host time continues from the last utterance, plus the silence between them. If that one
    // ended at sample 1600000 and host 103000 ms, a tail starting at 1760000 begins at 113000 ms.
    // An overlap adds nothing, and without an earlier utterance the sample position alone gives
    // 110000 ms.
    const std::uint64_t host_start =
        last ? last->host_ms.end + (u.samples.start > last->samples.end ? u.samples.start - last->samples.end : 0) / 16 : u.samples.start / 16;
    u.host_ms = {host_start, host_start + (u.samples.end - u.samples.start) / 16};
    u.slots = store::slots_of(u.samples);
    made.push_back(std::move(u));
  }
  if (made.empty()) return refs;

  auto stored_rows = meetings.list_speaker_rows(id);
  std::vector<store::SpeakerAssignment> new_rows;
  for (const auto& u : made) {
    const bool had = std::any_of(batch.utterances.begin(), batch.utterances.end(), [&](const Utterance& x) { return x.track == u.track; });
    // A track that already had text has its speaker row; only one whose first text was recovered
    // here needs a new one.
    if (had) continue;
    auto row = passes::text_row_new(id, u.track);
    const auto same = [&](const store::SpeakerAssignment& r) { return r.local_id == row.local_id; };
    // The same row must not be written twice, whether it is already in the store or was just
    // prepared. If the stored rows could not be read, only the prepared ones are compared.
    if ((stored_rows && std::any_of(stored_rows->begin(), stored_rows->end(), same)) || std::any_of(new_rows.begin(), new_rows.end(), same)) continue;
    new_rows.push_back(std::move(row));
  }
  if (!new_rows.empty()) {
    if (auto put = meetings.put_speaker_row(new_rows); !put) {
      // A missing speaker row is only logged, because the recovered text is still worth storing.
      log::warn(kMeetingTarget, "a recovered track's own speaker row could not be written", {{"meeting_id", id}, {"error", put.error().text()}});
    }
  }
  if (auto put = meetings.put_utterances(made); !put) return std::unexpected(put.error());
  return refs;
}

std::filesystem::path system_track_pcm16_path(const std::filesystem::path& meetings_folder, std::string_view meeting_id) {
  auto folder = store::meeting_folder_path(meetings_folder, meeting_id);
  return folder ? *folder / tracks::track_pcm_file(MeetingTrack::System) : std::filesystem::path();
}

// Keeps the state from growing: embeddings stay only for meetings that are still unfinished.
void prune_recovery_embeddings(RecoveryState& state, const std::vector<MeetingRecord>& rows) {
  velto_base::sync::LockGuard lk(state.mu);
  std::erase_if(state.embeddings, [&](const auto& e) {
    return std::none_of(rows.begin(), rows.end(), [&](const MeetingRecord& r) { return r.id == e.first; });
  });
}

std::vector<std::string> meetings_to_embed(RecoveryState& state, const std::filesystem::path& meetings_folder,
                                           const std::vector<MeetingRecord>& rows) {
  velto_base::sync::LockGuard lk(state.mu);
  std::vector<std::string> ids;
  for (const auto& r : rows) {
    // Embeddings kept by an earlier pass are reused, so only new meetings with a system track file
    // reach the models.
    if (state.embeddings.contains(r.id)) continue;
    const auto path = system_track_pcm16_path(meetings_folder, r.id);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) continue;
    ids.push_back(r.id);
  }
  return ids;
}

std::expected<std::vector<UnreadableMeeting>, std::string> recovery_voice_worker(RecoveryState& state, const std::vector<std::string>& ids,
                                                                                 const passes::SpeakerModelLoader& loader,
                                                                                 const std::filesystem::path& meetings_folder,
                                                                                 const speaker::SpeakerTuning& tuning,
                                                                                 const std::function<void(std::string_view)>& lower_priority) {
  // Acts on the calling thread, which is why this function is given a thread of its own.
  if (lower_priority) lower_priority("velto-recover-speakers");
  auto models = loader();
  // A load failure fails the whole call, whereas a problem with one meeting only adds it to the
  // unreadable list.
  if (!models) return std::unexpected(models.error());
  std::vector<UnreadableMeeting> unreadable;
  for (const auto& id : ids) {
    auto folder = store::meeting_folder_path(meetings_folder, id);
    if (!folder) {
      unreadable.push_back({id, folder.error().text()});
      continue;
    }
    const auto total = tracks::spool_track_sample_count(*folder, MeetingTrack::System);
    if (!total) {
      unreadable.push_back({id, tracks::spool_error_fmt(total.error())});
      continue;
    }
    const std::size_t max = models->segmenter->max_window_samples();
    // A segmenter that reports a window of 0 would make each read empty, so at least one sample is
    // read at a time.
    const std::uint64_t window = max == 0 ? 1 : max;
    RecoveryEmbeddings entry;
    std::optional<std::string> failed;
    // The start moves on by what was really read, so a short read skips nothing. With a window of
    // 160000 and 400000 samples in all, the reads begin at 0, 160000 and 320000, and the last one
    // is 80000 long.
    for (std::uint64_t start = 0; start < *total;) {
      auto samples = tracks::read_spool_pcm_range(*folder, MeetingTrack::System, start, std::min(start + window, *total));
      if (!samples) {
        // A read error rejects the meeting as a whole, even if earlier windows gave segments.
        failed = tracks::spool_error_fmt(samples.error());
        break;
      }
      // An empty read would leave the start where it is and loop forever.
      if (samples->empty()) break;
      auto segments = speaker::segment_and_embed(*models->segmenter, *models->encoder, *samples, start, tuning);
      if (!segments) {
        // A model error is treated more mildly than a read error: the segments so far are kept
        // along with the error's text, and the meeting can still be refined from them.
        entry.note = std::move(segments.error());
        break;
      }
      for (auto& s : *segments) entry.segments.push_back(std::move(s));
      start += samples->size();
    }
    if (failed) {
      unreadable.push_back({id, std::move(*failed)});
      continue;
    }
    // The lock covers only the store into the map; holding it while the models run would block the
    // other users of the state.
    velto_base::sync::LockGuard lk(state.mu);
    state.embeddings[id] = std::move(entry);
  }
  return unreadable;
}

std::expected<std::vector<RecoveredMeeting>, AdmissionRefusal> recover_meetings_at_idle(const RecoveryContext& ctx) {
  RecoveryState& state = *ctx.state;
  passes::ExclusiveSlots& slots = *ctx.slots;
  // Looks for work before taking any flag or slot, so an idle tick with nothing to finish ends
  // here.
  const std::vector<MeetingRecord> first = list_unfinished_meetings(*ctx.store);
  if (first.empty()) return std::vector<RecoveredMeeting>{};
  bool expected_idle = false;
  // Only one pass runs at a time. A second caller gets an empty list rather than a refusal.
  if (!state.running.compare_exchange_strong(expected_idle, true)) {
    log::debug(kMeetingTarget, "a recovery pass is already running");
    return std::vector<RecoveredMeeting>{};
  }
  // Clears the flag on every return below, refusals included. It stays set through the voice
  // steps, since it is destroyed only when the function ends.
  struct Running {
    std::atomic<bool>& flag;
    ~Running() { flag.store(false, std::memory_order_release); }
  } running{state.running};

  if (ctx.wipe_check) {
    if (auto refused = ctx.wipe_check()) return std::unexpected(*refused);
  }
  prune_recovery_embeddings(state, first);

  // The starting choice, with default tuning, holds when there is no speaker lane or it cannot be
  // set up.
  SpeakerContext speakers = FloorOnly{speaker::SpeakerTuning{}};
  if (ctx.speaker_lane) {
    auto lane = ctx.speaker_lane();
    if (!lane) {
      log::warn(kMeetingTarget, "the speaker lane is unavailable; unfinished meetings get the display floor alone", {{"error", lane.error()}});
    } else {
      // Stays true when there is nothing new to embed, because the kept embeddings are then enough
      // for a refine.
      bool models_ran = true;
      std::vector<std::string> unreadable;
      const auto ids = meetings_to_embed(state, ctx.store->store_path(), first);
      if (!ids.empty()) {
        // Starts out as an error, so the result cannot pass for a success unless the worker has
        // assigned it.
        std::expected<std::vector<UnreadableMeeting>, std::string> result = std::unexpected(std::string());
        // The worker writes to locals by reference, so it has to be joined before they go out of
        // scope. The join also makes its result visible to this thread.
        auto thread = velto_base::thread::spawn("velto-recover-speakers", [&] {
          result = recovery_voice_worker(state, ids, lane->model_loader, ctx.store->store_path(), lane->tuning, ctx.lower_priority);
        });
        std::optional<std::string> reason;
        if (!thread) {
          reason = thread.error();
        } else if (auto joined = thread->join(); !joined) {
          reason = joined.error();
        } else if (!result) {
          reason = result.error();
        }
        if (reason) {
          log::warn(kMeetingTarget, "the speaker models would not run; unfinished meetings get the display floor alone", {{"reason", *reason}});
          speakers = FloorOnly{lane->tuning};
          models_ran = false;
        } else {
          for (const auto& u : *result) {
            log::warn(kMeetingTarget,
                      "an unfinished meeting's audio could not be read for its speakers; if it is still unfinished it gets the display floor alone",
                      {{"meeting_id", u.meeting_id}, {"error", u.error}});
            unreadable.push_back(u.meeting_id);
          }
        }
      }
      if (models_ran) {
        // The bank stays empty without a speaker store or when reading it fails; speakers are
        // still refined, but no saved voice can name them.
        passes::VoiceBank bank;
        if (lane->speaker_store) {
          auto read = lane->speaker_store->speaker_store_txn_voice_bank(lane->space_id);
          if (read) {
            bank = std::move(*read);
          } else {
            log::warn(kMeetingTarget, "the saved voices could not be read; recovered meetings name nobody",
                      {{"error", speaker::store::speaker_store_error_text(read.error())}});
          }
        }
        speakers = FullSpeakers{std::move(bank), lane->space_id, std::move(unreadable), lane->tuning, lane->speaker_store};
      }
    }
  }

  // Asked again because embedding can take long and a wipe may have begun in the meantime.
  if (ctx.wipe_check) {
    if (auto refused = ctx.wipe_check()) return std::unexpected(*refused);
  }
  std::uint64_t free_slot = 0;
  // The slot goes from 0 to 1 in one step, so two meetings cannot both get it. From here on each
  // refusal gives it back through the guard, and the embeddings made above stay for the next pass.
  if (!slots.meeting_slot.compare_exchange_strong(free_slot, 1)) return std::unexpected(AdmissionRefusal::AnotherMeeting);
  SlotRelease slot{&slots.meeting_slot};
  if (slots.dictation_capture_slot.load() != 0) return std::unexpected(AdmissionRefusal::DictationInFlight);
  if (ctx.dictation_in_progress && ctx.dictation_in_progress()) return std::unexpected(AdmissionRefusal::DictationInFlight);
  if (slots.meeting_claim.load()) return std::unexpected(AdmissionRefusal::AsrBusy);
  if (slots.standalone_streaming.load() != 0 || (ctx.standalone_streaming && ctx.standalone_streaming())) {
    return std::unexpected(AdmissionRefusal::AsrBusy);
  }

  // Listed again now that the slot is held, since rows may have changed while the voices were
  // embedded. Everything below works from this list.
  const std::vector<MeetingRecord> second = list_unfinished_meetings(*ctx.store);
  std::map<std::string, std::vector<UtteranceId>> repaired;
  if (ctx.meeting_model) {
    const auto jobs = read_missing_text(*ctx.store, second);
    if (!jobs.empty()) {
      bool unclaimed = false;
      // The model is claimed only when there is text to decode, so a pass without missing text
      // never competes for it.
      if (!slots.meeting_claim.compare_exchange_strong(unclaimed, true)) return std::unexpected(AdmissionRefusal::AsrBusy);
      slots.claim_count.fetch_add(1);
      // Clears the claim at the end of this block. The model is declared after the guard and so is
      // destroyed before it, which means the claim is not free while the model still exists.
      struct Claim {
        std::atomic<bool>& flag;
        ~Claim() { flag.store(false); }
      } claim{slots.meeting_claim};
      if (ctx.evict_resident) ctx.evict_resident();
      auto model = ctx.meeting_model->load();
      if (!model) {
        log::warn(kMeetingTarget, "the meeting model would not load; unfinished meetings are finished without their missing text",
                  {{"detail", model.error()}});
      } else {
        for (const auto& job : jobs) {
          auto refs = repair_unfinished_spans(*ctx.store, job, *model, ctx.normalize);
          if (!refs) {
            log::warn(kMeetingTarget, "an unfinished meeting's missing text could not be stored",
                      {{"meeting_id", job.row.id}, {"error", refs.error().text()}});
            // The meeting is still finished below, only without repaired ids for its refine.
            continue;
          }
          repaired[job.row.id] = std::move(*refs);
        }
      }
    }
  }

  const std::uint64_t now = unix_now_ms();
  std::vector<Finished> finished;
  for (const auto& row : second) {
    if (auto f = finish_meeting(ctx, row, repaired, speakers, now)) finished.push_back(std::move(*f));
  }
  log::info(kMeetingTarget, "unfinished meetings were finished", {{"meetings", finished.size()}});
  // Released before the voice steps because run_voice_step stops with MeetingStarted when it sees
  // the meeting slot taken; holding it here would make the pass stop its own step.
  slot.release();

  std::vector<RecoveredMeeting> out;
  for (auto& f : finished) {
    if (!f.refined.empty()) {
      // The context and the input live on this stack frame, and the input only points at the
      // context, so both must last until run_voice_step returns.
      passes::SpeakerWriteContext wctx{f.meeting.meeting_id, ctx.store, {}, {}, tuning_of(speakers), std::nullopt};
      passes::VoiceStepInput in;
      in.ctx = &wctx;
      in.refined = f.refined;
      in.dictation_in_progress = ctx.dictation_in_progress;
      in.slots = ctx.slots;
      in.idle_poll = ctx.idle_poll;
      in.lower_priority = ctx.lower_priority;
      if (ctx.speaker_lane) {
        // Keeps its own copy of the lane function and sets the lane up only when the step asks for
        // models. Without a speaker lane the loader stays empty and the step reports NoModels.
        in.model_loader = [lane = ctx.speaker_lane]() -> std::expected<speaker::SpeakerModels, std::string> {
          auto setup = lane();
          if (!setup) return std::unexpected(setup.error());
          return setup->model_loader();
        };
      }
      const auto report = passes::run_voice_step(in);
      if (report.outcome == passes::VoiceStepOutcome::Failed) {
        log::warn(kMeetingTarget, "a recovered meeting's voice step could not read it; its rows keep their names",
                  {{"meeting_id", f.meeting.meeting_id}, {"error", "the voice step failed"}});
      } else {
        // Every outcome except Failed records its time, including those where no row was named.
        f.meeting.trace.post_stop_passes.push_back({"voices", report.wall_ms});
      }
    }
    // A finished meeting is returned whatever became of its voice step, since its row is already
    // closed.
    out.push_back(std::move(f.meeting));
  }
  return out;
}

}  // namespace velto_core::meeting::recover
