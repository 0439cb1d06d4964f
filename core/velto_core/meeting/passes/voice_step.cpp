/*
 * Tries to name system-track utterances that are still unknown by comparing their voices with the
 * refined speakers. run_voice_step checks the meeting, picks the pieces and starts a worker
 * thread, which waits for dictation to end, loads the encoder and embeds each piece. After the
 * join, names are decided on a fresh utterance batch and stored, with further rounds if another
 * writer moved a row. The embeddings are computed once and serve all rounds. A meeting that starts
 * while the worker is busy ends the step with nothing stored.
 */
#include "velto_core/meeting/passes/voice_step.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/meeting/passes/move_log.hpp"
#include "velto_core/meeting/passes/pass_log.hpp"
#include "velto_core/meeting/speaker_labels.hpp"
#include "velto_core/meeting/store/folders.hpp"

namespace velto_core::meeting::passes {

namespace {

namespace log = velto_base::logging;
using store::Attribution;
using store::MeetingTrack;
using Clock = std::chrono::steady_clock;

constexpr int kVoiceStoreAttempts = 3;

std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

bool unknown_on_system(const Utterance& u) {
  return u.attribution.kind == Attribution::Kind::Provisional && u.attribution.track == MeetingTrack::System;
}

MoveBy move_of(VoiceDecisionKind k) {
  switch (k) {
    case VoiceDecisionKind::Strong: return MoveBy::VoiceStrong;
    case VoiceDecisionKind::Lead: return MoveBy::VoiceLead;
    case VoiceDecisionKind::Previous: return MoveBy::VoicePrevious;
  }
  return MoveBy::VoiceStrong;
}

// Waits while a dictation captures; false once a meeting has taken the slot.
bool wait_for_idle(const VoiceStepInput& in) {
  for (;;) {
    // Tested first on each turn, so a meeting that begins during the wait is noticed after about
    // one idle_poll. There is no time limit: the wait lasts as long as the dictation does.
    if (in.slots && in.slots->meeting_slot.load() != 0) return false;
    const bool capturing = in.slots && in.slots->dictation_capture_slot.load() != 0;
    if (!capturing && !(in.dictation_in_progress && in.dictation_in_progress())) return true;
    std::this_thread::sleep_for(in.idle_poll);
  }
}

// Filled by the worker and read after the join. A set outcome means the worker stopped early and
// pieces is empty. Without one, pieces holds whatever could be embedded, possibly nothing.
struct WorkerResult {
  std::vector<EmbeddedPiece> pieces;
  std::uint64_t embed_ms = 0;
  std::uint64_t encoder_load_ms = 0;
  std::optional<VoiceStepOutcome> outcome;
};

// Waits for idle before loading the models and again before each piece. The arguments are
// borrowed, so the caller must keep them alive until it has joined.
WorkerResult voice_step_worker(const VoiceStepInput& in, const std::vector<VoicePiece>& pieces, const std::filesystem::path& folder,
                               const store::AudioTrackRef& system) {
  if (in.lower_priority) in.lower_priority("velto-meeting-voices");
  WorkerResult out;
  if (!wait_for_idle(in)) {
    out.outcome = VoiceStepOutcome::MeetingStarted;
    return out;
  }
  const auto load_start = Clock::now();
  auto models = in.model_loader();
  out.encoder_load_ms = elapsed_ms(load_start);
  if (!models) {
    log::warn(kMeetingTarget, "the voice step's encoder would not load", {{"error", models.error()}});
    out.outcome = VoiceStepOutcome::NoModels;
    return out;
  }
  models->segmenter.reset();
  // The name is joined to folder below, where an absolute path would replace the folder and one
  // with parent steps would climb out of it. The test covers both formats, although the PCM reader
  // is not given the name.
  if (!store::is_bare_file_name(system.file)) {
    log::warn(kMeetingTarget, "the voice step could not open the audio at rest", {{"error", "the track's file name leaves its folder"}});
    out.outcome = VoiceStepOutcome::NoAudio;
    return out;
  }
  auto reader = system.format == store::AudioFormat::Flac ? tracks::AtRestTrackReader::flac(folder / system.file, system.samples)
                                                          : tracks::AtRestTrackReader::pcm16(folder, MeetingTrack::System, system.samples);
  for (const auto& p : pieces) {
    // Pieces embedded so far are thrown away when a meeting starts, so no partial result is used.
    if (!wait_for_idle(in)) {
      out.pieces.clear();
      out.outcome = VoiceStepOutcome::MeetingStarted;
      return out;
    }
    auto samples = reader.read(p.read_start, p.read_end);
    // A piece that cannot be read or embedded is skipped, so the report's read count can be below
    // its pieces count.
    if (!samples) continue;
    const auto t0 = Clock::now();
    auto embedding = models->encoder->embed(*samples);
    out.embed_ms += elapsed_ms(t0);
    if (!embedding) continue;
    // Carries the utterance's own range rather than the shifted read range, because
    // decide_unknown_pieces compares it with the batch.
    out.pieces.push_back({std::move(*embedding), p.seq, p.start, p.end});
  }
  return out;
}

}  // namespace

std::string_view voice_step_outcome_name(VoiceStepOutcome outcome) {
  switch (outcome) {
    case VoiceStepOutcome::Named: return "named";
    case VoiceStepOutcome::NothingToName: return "nothing_to_name";
    case VoiceStepOutcome::Unfinished: return "unfinished";
    case VoiceStepOutcome::NoModels: return "no_models";
    case VoiceStepOutcome::NoAudio: return "no_audio";
    case VoiceStepOutcome::MeetingStarted: return "meeting_started";
    case VoiceStepOutcome::StoreRefused: return "store_refused";
    case VoiceStepOutcome::Failed: return "failed";
  }
  return "failed";
}

std::vector<VoicePiece> select_unknown_pieces(const std::vector<Utterance>& utterances, const SpeakerTuning& tuning) {
  // Settings in milliseconds become sample counts at 16 per millisecond, so 1500 ms would be 24000
  // samples.
  const std::uint64_t min_len = tuning.voice_min_piece_ms * 16;
  const std::uint64_t lag = tuning.seam_lag_ms * 16;
  std::vector<VoicePiece> out;
  for (const auto& u : utterances) {
    if (u.track != MeetingTrack::System || !unknown_on_system(u)) continue;
    const std::uint64_t len = u.samples.end > u.samples.start ? u.samples.end - u.samples.start : 0;
    if (len < min_len) continue;
    // The read window lies one lag earlier than the utterance: with a lag of 250 ms (4000
    // samples), 48000..80000 is read as 44000..76000. Near the beginning it is clamped, so
    // 1000..9000 becomes 0..5000, and an utterance that ends within the lag is dropped.
    const std::uint64_t rs = u.samples.start > lag ? u.samples.start - lag : 0;
    const std::uint64_t re = u.samples.end > lag ? u.samples.end - lag : 0;
    if (rs >= re) continue;
    out.push_back({u.samples.start, u.samples.end, u.id.seq, rs, re});
  }
  return out;
}

// Scores each piece against the candidates, then tries three rules in turn: a strong best match, a
// clear lead over the runner-up, and agreement with the speaker before it. A piece named by one
// rule is not offered to the next. Changes go into batch and pending and nothing is stored here,
// so the caller can run it again on a fresh batch.
std::vector<VoiceDecision> decide_unknown_pieces(store::UtteranceBatch& batch, revision::AppliedRevisions& pending,
                                                 const std::vector<EmbeddedPiece>& pieces, const std::vector<RefinedSpeaker>& refined,
                                                 const SpeakerTuning& tuning, const AnchorTables& anchors) {
  // A refined speaker takes part if some utterance that is not provisional still has its label, so
  // a name the meeting no longer uses is not handed out.
  std::vector<const RefinedSpeaker*> candidates;
  for (const auto& r : refined) {
    if (is_unknown_speaker_label(r.label)) continue;
    const bool owns = std::any_of(batch.utterances.begin(), batch.utterances.end(), [&](const Utterance& u) {
      return u.attribution.kind != Attribution::Kind::Provisional && u.attribution.speaker == r.label;
    });
    if (owns) candidates.push_back(&r);
  }
  const std::uint64_t min_len = tuning.voice_min_piece_ms * 16;
  struct Scored {
    std::uint64_t seq;
    std::uint64_t length;
    std::vector<std::pair<const RefinedSpeaker*, float>> scores;
  };
  std::vector<Scored> scored;
  for (const auto& p : pieces) {
    const std::uint64_t len = p.end > p.start ? p.end - p.start : 0;
    if (len < min_len) continue;
    // Another writer may have changed the utterance since its audio was read. Seq, range and
    // unknown state must still match, or the embedding would name different speech.
    const bool still_unknown = std::any_of(batch.utterances.begin(), batch.utterances.end(), [&](const Utterance& u) {
      return u.track == MeetingTrack::System && u.id.seq == p.seq && u.samples.start == p.start && u.samples.end == p.end && unknown_on_system(u);
    });
    if (!still_unknown) continue;
    Scored s{p.seq, len, {}};
    for (const auto* c : candidates) s.scores.emplace_back(c, speaker::tracks::cosine(p.embedding, c->centroid));
    // strong_order gives floats a total order, NaN included, which sorting requires and a plain
    // comparison does not provide. The best score comes first, and equal scores keep the order of
    // refined.
    std::stable_sort(s.scores.begin(), s.scores.end(), [](const auto& a, const auto& b) { return std::strong_order(a.second, b.second) > 0; });
    scored.push_back(std::move(s));
  }
  std::vector<VoiceDecision> strong, lead, previous;
  auto decided = [&](std::uint64_t seq) {
    return std::any_of(strong.begin(), strong.end(), [&](const auto& d) { return d.seq == seq; }) ||
           std::any_of(lead.begin(), lead.end(), [&](const auto& d) { return d.seq == seq; });
  };
  for (const auto& s : scored) {
    if (!s.scores.empty() && s.scores[0].second >= tuning.voice_strong_threshold) strong.push_back({s.seq, VoiceDecisionKind::Strong, s.scores[0].first->label});
  }
  for (const auto& s : scored) {
    if (s.scores.empty() || decided(s.seq) || s.length < tuning.voice_lead_min_ms * 16) continue;
    const float best = s.scores[0].second;
    // A single candidate has no runner-up, so its margin is infinite and the threshold alone
    // decides. Scores of 0.62 and 0.50 give 0.12, which would pass a margin setting of 0.10 but
    // not one of 0.15.
    const float margin = s.scores.size() > 1 ? best - s.scores[1].second : std::numeric_limits<float>::infinity();
    if (best >= tuning.voice_lead_threshold && margin >= tuning.voice_lead_margin) lead.push_back({s.seq, VoiceDecisionKind::Lead, s.scores[0].first->label});
  }
  if (!scored.empty()) {
    // The name carried forward through the system utterances in batch order. A strong, lead or
    // attributed one sets it; a corrected one, or one attributed to the unknown label, clears it.
    // Naming a piece from it leaves it unchanged, so one speaker can run through several unknown
    // pieces in a row.
    std::optional<std::string> prev;
    for (const auto& u : batch.utterances) {
      if (u.track != MeetingTrack::System) continue;
      const auto hit = [&](const std::vector<VoiceDecision>& ds) { return std::find_if(ds.begin(), ds.end(), [&](const auto& d) { return d.seq == u.id.seq; }); };
      if (auto it = hit(strong); it != strong.end()) {
        prev = it->label;
      } else if (auto it2 = hit(lead); it2 != lead.end()) {
        prev = it2->label;
      } else if (u.attribution.kind == Attribution::Kind::Attributed && !is_unknown_speaker_label(u.attribution.speaker)) {
        prev = u.attribution.speaker;
      } else if (u.attribution.kind != Attribution::Kind::Provisional) {
        prev.reset();
      } else if (prev && unknown_on_system(u)) {
        const auto s = std::find_if(scored.begin(), scored.end(), [&](const Scored& x) { return x.seq == u.id.seq; });
        // An unscored utterance, such as one that is too short, does not clear prev, so the name
        // can reach past it.
        if (s == scored.end()) continue;
        for (const auto& [c, score] : s->scores) {
          // The previous speaker need not be the best match; its own score just has to reach this
          // threshold.
          if (c->label == *prev && score >= tuning.voice_previous_threshold) {
            previous.push_back({u.id.seq, VoiceDecisionKind::Previous, *prev});
            break;
          }
        }
      }
    }
  }
  std::vector<VoiceDecision> applied;
  for (const auto* list : {&strong, &lead, &previous}) {
    for (const auto& d : *list) {
      const auto it = std::find_if(batch.utterances.begin(), batch.utterances.end(),
                                   [&](const Utterance& u) { return u.track == MeetingTrack::System && u.id.seq == d.seq; });
      if (it == batch.utterances.end()) continue;
      Revision r;
      r.track = MeetingTrack::System;
      r.seq = d.seq;
      r.kind = store::RevisionKind::speaker_span(it->samples, d.label, false, true);
      // Decisions that apply turns down are left out of the result, and so out of the report and
      // the move log.
      if (apply(pending, batch, std::move(r), anchors)) applied.push_back(d);
    }
  }
  return applied;
}

// The returns go through finish, which times and logs the run. Checks on stored data come before
// the thread is started, so a meeting with nothing to name does not load a model.
VoiceStepReport run_voice_step(const VoiceStepInput& in) {
  const auto start = Clock::now();
  const SpeakerWriteContext& ctx = *in.ctx;
  VoiceStepReport report;
  auto finish = [&](VoiceStepOutcome outcome) {
    report.outcome = outcome;
    report.wall_ms = elapsed_ms(start);
    auto count = [&](VoiceDecisionKind k) { return std::count_if(report.decisions.begin(), report.decisions.end(), [&](const auto& d) { return d.kind == k; }); };
    log::info(kMeetingTarget, "the voice step read the Unknown speaker rows",
              {{"meeting_id", ctx.meeting_id}, {"pieces", report.pieces}, {"read", report.read},
               {"named_strong", count(VoiceDecisionKind::Strong)}, {"named_lead", count(VoiceDecisionKind::Lead)},
               {"named_previous", count(VoiceDecisionKind::Previous)}, {"encoder_load_ms", report.encoder_load_ms},
               {"embed_ms", report.embed_ms}, {"wall_ms", report.wall_ms}, {"outcome", voice_step_outcome_name(outcome)}});
    return report;
  };
  if (in.refined.empty()) return finish(VoiceStepOutcome::NothingToName);
  auto row = ctx.store->get_meeting(ctx.meeting_id);
  auto batch = row ? ctx.store->begin_utterance_batch(ctx.meeting_id) : store::StoreResult<store::UtteranceBatch>{};
  if (!row || !batch) {
    log::warn(kMeetingTarget, "the voice step could not read the meeting", {{"error", !row ? row.error().text() : batch.error().text()}});
    return finish(VoiceStepOutcome::Failed);
  }
  if (!*row) return finish(VoiceStepOutcome::Failed);
  const auto kind = (*row)->state.kind;
  if (kind != store::MeetingState::Kind::Complete && kind != store::MeetingState::Kind::Interrupted) return finish(VoiceStepOutcome::Unfinished);
  // This batch serves to pick the pieces and is not written; each storing round begins its own.
  const auto pieces = select_unknown_pieces(batch->utterances, ctx.tuning);
  report.pieces = pieces.size();
  if (pieces.empty()) return finish(VoiceStepOutcome::NothingToName);
  const auto system = std::find_if((*row)->tracks.begin(), (*row)->tracks.end(), [](const auto& t) { return t.track == MeetingTrack::System; });
  if (system == (*row)->tracks.end()) return finish(VoiceStepOutcome::NoAudio);
  if (!in.model_loader) return finish(VoiceStepOutcome::NoModels);
  auto folder = store::meeting_folder_path(ctx.store->store_path(), ctx.meeting_id);
  if (!folder) return finish(VoiceStepOutcome::NoAudio);

  WorkerResult worked;
  // The lambda borrows locals, among them system, which points into row. That holds because the
  // thread is joined before worked is read or the function returns. A failed spawn or join arrives
  // as a value and ends the step before any row is touched.
  auto thread = velto_base::thread::spawn("velto-meeting-voices", [&] { worked = voice_step_worker(in, pieces, *folder, *system); });
  std::optional<std::string> died;
  if (!thread) {
    died = thread.error();
  } else if (auto joined = thread->join(); !joined) {
    died = joined.error();
  }
  if (died) {
    log::warn(kMeetingTarget, "the voice step's thread died; the rows keep their names", {{"panic", *died}});
    return finish(VoiceStepOutcome::Failed);
  }
  report.encoder_load_ms = worked.encoder_load_ms;
  report.embed_ms = worked.embed_ms;
  if (worked.outcome) return finish(*worked.outcome);
  report.read = worked.pieces.size();

  std::vector<std::uint64_t> refused_rows;
  for (int attempt = 0; attempt < kVoiceStoreAttempts; ++attempt) {
    auto begun = ctx.store->begin_utterance_batch(ctx.meeting_id);
    if (!begun) {
      log::warn(kMeetingTarget, "a post-stop pass could not be stored; the rows stay as they were",
                {{"meeting_id", ctx.meeting_id}, {"pass", "voices"}, {"error", begun.error().text()}});
      return finish(VoiceStepOutcome::StoreRefused);
    }
    // Rows may have changed since the last round, so names are decided anew from the same
    // embeddings.
    store::UtteranceBatch b = std::move(*begun);
    // Has to be taken before decide_unknown_pieces changes attributions in b, as the moves below
    // need the old ones.
    MoveSnapshot snapshot = utterances_with_labels(b);
    revision::AppliedRevisions pending;
    auto decisions = decide_unknown_pieces(b, pending, worked.pieces, in.refined, ctx.tuning, ctx.anchors);
    BeforePass before;
    for (const auto& u : snapshot.before) before.emplace(u.id, u);
    for (const auto& d : decisions) {
      const auto it = std::find_if(b.utterances.begin(), b.utterances.end(), [&](const Utterance& u) { return u.id.seq == d.seq; });
      if (it == b.utterances.end()) continue;
      const Utterance* was = stored_utterance_before_pass(before, b.revisions, *it);
      // A revision that leaves the shown label as it was makes no entry in the move log.
      if (!was || shown_speaker_label(was->attribution) == shown_speaker_label(it->attribution)) continue;
      snapshot.moves.push_back({was->attribution, move_of(d.kind), *it});
    }
    if (pending.revisions.empty()) return finish(VoiceStepOutcome::NothingToName);
    auto put = ctx.store->put_utterance_batch(b, pending.revisions);
    if (put) {
      // Events, the move log and the report's decisions wait for a successful put, so a refused
      // round does not announce or count names that were not stored.
      publish_utterances(in.events, pending.utterances);
      append_speaker_move(snapshot, *ctx.store, ctx.meeting_id);
      report.decisions = std::move(decisions);
      return finish(report.decisions.empty() ? VoiceStepOutcome::NothingToName : VoiceStepOutcome::Named);
    }
    if (put.error().kind != store::MeetingStoreError::Kind::Moved) {
      log::warn(kMeetingTarget, "a post-stop pass could not be stored; the rows stay as they were",
                {{"meeting_id", ctx.meeting_id}, {"pass", "voices"}, {"error", put.error().text()}});
      return finish(VoiceStepOutcome::StoreRefused);
    }
    refused_rows = put.error().rows;
  }
  log::warn(kMeetingTarget, "a post-stop pass was refused every time another writer moved a row; the rows stay as they were",
            {{"meeting_id", ctx.meeting_id}, {"pass", "voices"}, {"attempts", kVoiceStoreAttempts},
             {"rows", fmt::format("[{}]", fmt::join(refused_rows, ", "))}});
  return finish(VoiceStepOutcome::StoreRefused);
}

}  // namespace velto_core::meeting::passes
