/*
 * Gathers the inputs for the repair, refine and voice passes from sources_ and the meeting's
 * workers, then runs each one. The passes share state and so must run in that order: repairs fills
 * settle_, refine uses and clears it and leaves its speakers in refined_, and voices reads those.
 * The returned numbers differ in meaning: refine gives a count of speakers, voices a time in
 * milliseconds.
 */
#include "velto_core/meeting/session/live_passes.hpp"

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/passes/rows.hpp"
#include "velto_core/meeting/session/speaker_lane.hpp"
#include "velto_core/meeting/session/store_writer.hpp"

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;

// The decode range is always the whole range, while the stretch may be narrower. With range 16000
// to 48000, a stretch of 20000 to 24000 is kept, but an empty one of 0 to 0 becomes 16000 to
// 48000.
std::vector<passes::RepairSpan> repair_pass_spans(const std::vector<RepairSpan>& spans) {
  std::vector<passes::RepairSpan> out;
  out.reserve(spans.size());
  for (const auto& s : spans) {
    passes::RepairSpan r;
    r.track = s.track;
    r.utterances = s.utterances;
    r.stretch = {s.stretch.start, s.stretch.end};
    // A span without its own stretch repairs the whole of what it decodes.
    if (r.stretch.end <= r.stretch.start) r.stretch = {s.range.start, s.range.end};
    r.decode = {s.range.start, s.range.end};
    r.at_ms = s.at_ms;
    out.push_back(std::move(r));
  }
  return out;
}

LivePostStopPasses::LivePostStopPasses(LivePassSources sources) : sources_(std::move(sources)) {}

// Built anew for each pass; without workers the bank, tuning and space keep their defaults.
passes::SpeakerWriteContext LivePostStopPasses::write_context(const std::string& meeting_id) const {
  passes::SpeakerWriteContext ctx;
  ctx.meeting_id = meeting_id;
  ctx.store = sources_.store;
  if (const auto* w = sources_.workers.get()) {
    ctx.bank = w->voice_bank();
    ctx.tuning = w->tuning();
    ctx.space = w->space();
  }
  return ctx;
}

// Returns 0 before touching settle_ when there are no spans, spool, workers or stream opener, so
// refine then has no repaired utterances to settle.
std::uint64_t LivePostStopPasses::repairs(const RepairInput& input) {
  if (input.spans.empty() || !input.spool || !sources_.workers) return 0;
  auto opener = sources_.workers->stream_opener();
  if (!opener) return 0;
  passes::RepairPassInput in;
  in.meeting_id = input.meeting_id;
  in.store = sources_.store;
  in.spans = repair_pass_spans(input.spans);
  // Index 0 of allowed is the microphone and index 1 the system track.
  in.microphone_feed_finished = input.allowed[0];
  in.system_feed_finished = input.allowed[1];
  in.writer_drained = input.store_drained;
  in.spool = *input.spool;
  in.open_stream = std::move(*opener);
  in.normalize = sources_.workers->sources().normalize;
  return passes::run_repair_pass(std::move(in), settle_);
}

std::uint64_t LivePostStopPasses::refine(MeetingEventHub& hub, const std::string& meeting_id, const SpeakerLaneReport& report,
                                         const std::vector<Utterance>& utterances, tracks::LocalTraceFile* speaker_trace) {
  // Other tracks leave here with refined_ and settle_ unchanged.
  if (report.track != MeetingTrack::System || !sources_.workers) return 0;
  const auto ctx = write_context(meeting_id);
  auto lane = passes::replay_runs(true, report.segments, ctx.bank, ctx.tuning, report.failure, report.shown);
  // Labels and microphone corrections made by people are collected from the utterances and passed
  // along as locks.
  const passes::HumanLocks locks{passes::human_label_pins(utterances), passes::mic_corrected_ranges(utterances)};
  std::optional<passes::SpeakerStoreStamp> stamp;
  const auto& speaker = sources_.workers->sources().speaker;
  // The stamp exists only with a speaker store; its time is 0 when no wall clock was supplied.
  if (speaker && speaker->store) stamp = passes::SpeakerStoreStamp{*speaker->store, sources_.wall_unix_ms ? sources_.wall_unix_ms() : 0};
  passes::RefineTraceWriter trace;
  if (speaker_trace) {
    // Holds a plain pointer to the trace file, which must stay alive until run_refine_pass
    // returns.
    trace = [speaker_trace, has_bank = !ctx.bank.empty()](const passes::RefineTraceLine& line) {
      SpeakerTraceEvent e;
      e.phase = "refine";
      e.track = MeetingTrack::System;
      e.samples = line.samples;
      e.clean_ms = line.clean_ms;
      e.chosen = line.chosen;
      e.threshold = line.threshold;
      e.scores = line.scores;
      if (line.chosen != passes::kUnknownSpeakerNumber) e.shown = line.chosen;
      e.resolution = resolution_of(line.match);
      // With an empty bank and no decision there is nothing to compare against, so best stays
      // unset.
      if (line.match.decision != speaker::runs::Decision::None || has_bank) e.best = line.match.best;
      e.runner_up = line.match.runner_up;
      write_speaker_trace_event(*speaker_trace, e);
    };
  }
  refined_ = passes::run_refine_pass(ctx, hub_events(hub), lane, locks, trace, settle_, stamp);
  // Cleared once used, so a later refine does not settle the same utterances again.
  settle_.clear();
  return refined_.size();
}

std::uint64_t LivePostStopPasses::voices(MeetingEventHub& hub, const std::string& meeting_id, const std::array<std::vector<SampleRange>, 2>&) {
  const auto ctx = write_context(meeting_id);
  passes::VoiceStepInput in;
  // Points at the local ctx, which is valid because the voice step runs before this method
  // returns.
  in.ctx = &ctx;
  in.events = hub_events(hub);
  in.refined = refined_;
  if (sources_.workers && sources_.workers->sources().speaker) in.model_loader = sources_.workers->sources().speaker->load;
  in.dictation_in_progress = sources_.dictation_in_progress;
  in.slots = sources_.slots;
  in.lower_priority = sources_.lower_priority;
  in.idle_poll = sources_.idle_poll;
  voice_report_ = passes::run_voice_step(in);
  return voice_report_->wall_ms;
}

}  // namespace velto_core::meeting::session
