// The stop sequence: tell every track to stop, have the spool and the store commit, seal the
// row as early as possible, bring every worker down within its budget, then run the post-stop
// passes, finish the row and give the session's registrations back.
#include <algorithm>
#include <limits>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/compress/compress.hpp"
#include "velto_core/meeting/session/arith.hpp"
#include "velto_core/meeting/session/session.hpp"
#include "velto_core/meeting/session/feed_view.hpp"
#include "velto_core/meeting/session/store_writer.hpp"

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;
using velto_base::clock::MonoTime;
using std::chrono::nanoseconds;

std::vector<store::AudioTrackRef> PostStopPasses::compress(const std::filesystem::path& folder, const tracks::SpoolManifest& manifest,
                                                           const std::vector<MeetingTrack>& excluded) {
  compress::ManifestSamples samples;
  for (const auto& t : manifest.tracks) samples.emplace_back(t.track, t.samples);
  return compress::compress_track_to_flac(folder, samples, excluded);
}

namespace {


// Clamped at zero so that a passed deadline never becomes a negative budget. With a deadline at 10
// s, a call at 7 s gives 3 s and a call at 12 s gives 0.
nanoseconds left_until(const JoinClock& clock, MonoTime deadline) {
  const auto now = clock.now();
  return deadline > now ? deadline - now : nanoseconds::zero();
}

// Waits on a channel for at most `budget` of the join clock, polling as the joins do so a
// manual clock drives it in tests.
template <class T>
std::optional<T> wait_channel(velto_base::thread::Receiver<T>& rx, nanoseconds budget, const JoinClock& clock) {
  // The channel is looked at before the deadline is, so a zero budget still picks up a value
  // already waiting. An empty result may mean either a closed channel or a timeout, and callers
  // cannot tell which.
  auto deadline = worker_deadline_new(clock, budget);
  for (;;) {
    if (auto v = rx.try_recv()) return v;
    T out;
    // A value that arrives between the two looks is the answer, not something to drop.
    const auto got = rx.recv_until(std::chrono::steady_clock::now(), out);
    if (got == velto_base::thread::RecvStatus::Value) return out;
    if (got == velto_base::thread::RecvStatus::Closed) return std::nullopt;
    if (!deadline_still_open(deadline, clock)) return std::nullopt;
    clock.pause(kJoinPoll);
  }
}

// Only asks and lets go: no worker is waited for here, which keeps the seal that follows early.
// The joins come later, in the collect functions.
void run_down(MeetingSession& s) {
  publish_phase(*s.hub, SessionPhase::Stopping);
  // A stop hands the feeds everything they are owed and ends each track at its source's end;
  // the fans know it from the session's stop, so none takes the ended capture for a failure
  // and reopens it.
  s.stop.request_stop();
  const auto now = s.now_ms();
  if (s.pause_start) {
    // A pause still open at the stop is closed now, so commit_and_seal sees it in the total:
    // paused at 40,000 ms and stopped at 55,000 ms adds 15,000 ms.
    s.flags->paused_total_ms.fetch_add(floor_sub(now, *s.pause_start));
    s.pause_start.reset();
    s.flags->paused.store(false);
  }
  for (auto& slot : s.slots) {
    if (slot.stop_requests) (void)slot.stop_requests->try_send(std::monostate{});
  }
  for (auto& slot : s.slots) {
    slot.feed_sender.reset();
    slot.consumers.clear();
  }
}

struct SealFigures {
  std::uint64_t spools_closed = 0;
  bool rows_committed = true;
};

// The flush is requested first so the store writer can commit while the spools close, and all of
// these waits share one deadline. When it passes, the row is sealed anyway, and spool writers that
// are still running are left for the compress pass.
SealFigures commit_and_seal(MeetingSession& s) {
  const auto& clock = s.config.join_clock;
  const auto stop_instant = clock.now();
  const auto stop_deadline = stop_instant + s.config.budgets.stop_deadline;
  s.ended_unix_ms = s.config.wall_unix_ms ? s.config.wall_unix_ms() : 0;
  // Read before the waits below, so time spent closing spools and committing rows does not count
  // towards the meeting's length.
  const auto elapsed = s.now_ms();

  std::optional<velto_base::thread::Receiver<std::monostate>> reply;
  if (s.writer->flushes) {
    auto [tx, rx] = velto_base::thread::make_channel<std::monostate>();
    // Only a request that was really sent leaves a reply to wait for; one that was not accepted
    // must not cost the stop its whole deadline.
    if (s.writer->flushes->try_send(FlushRequest{std::move(tx)}) == velto_base::thread::TrySend::Sent) reply = std::move(rx);
    s.writer->flushes.reset();
  }
  SealFigures figures;
  for (auto& slot : s.slots) {
    if (!slot.spool) continue;
    auto handle = std::move(*slot.spool);
    slot.spool.reset();
    // Each spool gets what the earlier ones left over. If the budget is 5 s and the first spool
    // takes 4 s, the second has 1 s.
    auto stopped = tracks::stop_spool_writer(std::move(handle), left_until(clock, stop_deadline));
    if (stopped) {
      ++figures.spools_closed;
    } else if (stopped.error().late_writer) {
      s.late_writers.emplace_back(slot.track, std::move(stopped.error().late_writer));
    }
  }
  if (reply) {
    figures.rows_committed = false;
    for (;;) {
      if (reply->try_recv()) {
        figures.rows_committed = true;
        break;
      }
      std::monostate got;
      if (reply->recv_until(std::chrono::steady_clock::now(), got) != velto_base::thread::RecvStatus::Timeout) {
        figures.rows_committed = true;
        break;
      }
      write_gap_rows(s);
      if (clock.now() >= stop_deadline) break;
      clock.pause(kJoinPoll);
    }
  }

  const auto paused = s.flags->paused_total_ms.load();
  s.report.paused_ms = paused;
  // With 130,000 ms elapsed, a start at 10,000 and 15,000 paused, the active time is 105,000 ms.
  s.active_ms = floor_sub(floor_sub(elapsed, s.recording_start_ms), paused);
  s.report.duration_ms = s.active_ms;
  store::SealedEnd ends = store::SealedEnd::completed(CompletionReason::Stopped);
  // A preset, such as the one a failed start leaves, replaces the plain stop. An outcome kind
  // other than Completed or Interrupted leaves the default in place.
  if (s.end_preset) {
    if (const auto* c = std::get_if<MeetingOutcome::Completed>(&s.end_preset->value)) ends = store::SealedEnd::completed(c->reason);
    if (const auto* i = std::get_if<MeetingOutcome::Interrupted>(&s.end_preset->value)) ends = store::SealedEnd::interrupted(i->reason);
  }
  const auto active = s.active_ms;
  const auto end = s.ended_unix_ms;
  // This writes only the ending, so the row is no longer marked as recording should the process go
  // no further. The audio tracks and the final state follow in the finalize pass.
  auto sealed = s.config.store->update_meeting(s.config.meeting_id, [&](store::MeetingRecord& row) {
    row.state = store::MeetingState::sealed(ends);
    row.duration_ms = active;
    row.ended_at_unix_ms = end;
  });
  if (!sealed) vlog::error(kMeetingTarget, "the meeting row could not be sealed", {{"error", sealed.error().text()}});
  s.config.sealed->set();
  vlog::info(kMeetingTarget, "the meeting is sealed",
             {{"seal_ms", velto_base::clock::elapsed_ms(stop_instant, clock.now())},
              {"spools_closed", figures.spools_closed},
              {"rows_committed", figures.rows_committed}});
  return figures;
}

// Runs only for a sleep stop, and after the seal, so the row update has already been tried if the
// system sleeps here. A power notice, a closed command channel or the spent budget ends the wait;
// other commands are taken off the channel and dropped.
void sleep_park(MeetingSession& s) {
  if (!s.sleep_stop) return;
  const auto& clock = s.config.join_clock;
  const auto park_start = s.now_ms();
  auto deadline = worker_deadline_new(clock, s.config.budgets.sleep_park);
  bool woke = false;
  for (;;) {
    SessionControl c{};
    const auto got = s.commands ? s.commands->recv_until(std::chrono::steady_clock::now(), c) : velto_base::thread::RecvStatus::Closed;
    if (got == velto_base::thread::RecvStatus::Closed) break;
    if (got == velto_base::thread::RecvStatus::Value) {
      if (c == SessionControl::PowerNotice) {
        woke = true;
        break;
      }
      continue;
    }
    // The park is the one wait where sleeping does count: the system is expected to sleep.
    if (clock.now() >= deadline.deadline) break;
    clock.pause(std::chrono::milliseconds(10));
  }
  const auto parked = floor_sub(s.now_ms(), park_start);
  // The parked time joins the paused total only now, after the seal has read it, so s.active_ms
  // stays as computed there.
  s.flags->paused_total_ms.fetch_add(parked);
  vlog::info(kMeetingTarget, "the sleep stop's wait ended; finishing the meeting", {{"woke", woke}, {"parked_ms", parked}});
}

// For each track the report is waited for first, then the thread, then the report is looked for
// once more. Both waits have their own budget, so with a fan_join of 2 s a stuck track can hold
// the stop for about 4 s.
void collect_fans(MeetingSession& s) {
  const auto& clock = s.config.join_clock;
  for (std::size_t i = 0; i < kTrackCount; ++i) {
    auto& slot = s.slots[i];
    if (!slot.report_recorded && slot.fan_reports) {
      if (auto r = wait_channel(*slot.fan_reports, s.config.budgets.fan_join, clock)) record_track_outcomes(s, i, std::move(*r));
    }
    const bool missing = !slot.report_recorded && slot.fan.has_value();
    if (missing) {
      vlog::debug(kMeetingTarget, "the meeting fan-out report has not arrived; waiting for its bounded join", {{"track", track_label(slot.track)}});
    }
    if (slot.fan) {
      if (wait_worker_deadline(*slot.fan, s.config.budgets.fan_join, clock) == WorkerJoin::TimedOut) slot.fan->detach();
      slot.fan.reset();
    }
    if (missing && !slot.report_recorded) {
      std::optional<tracks::FanOutReport> late;
      // The fan may have sent its report while it was being joined, so one more look comes before
      // the track is declared lost.
      if (slot.fan_reports) late = slot.fan_reports->try_recv();
      if (late) {
        record_track_outcomes(s, i, std::move(*late));
      } else {
        vlog::error(kMeetingTarget, "the meeting fan-out report is still missing after the bounded join; continuing the stop sequence without it",
                    {{"track", track_label(slot.track)}});
        add_meeting_outcome(s, MeetingOutcome{MeetingOutcome::TrackLost{slot.track, session_active_ms(s, s.now_ms())}});
      }
    }
  }
}

// Both feeds share one drain deadline, so a slow first feed shortens the wait for the second: with
// 10 s allowed and 8 s used, 2 s remain. Feeds that miss it are set aside in late, because they
// may still be using the engine.
void collect_feeds(MeetingSession& s) {
  const auto& clock = s.config.join_clock;
  auto deadline = worker_deadline_new(clock, s.config.budgets.asr_drain);
  std::vector<FeedWorker> late;
  std::vector<MeetingTrack> late_tracks;
  for (std::size_t i = 0; i < kTrackCount; ++i) {
    auto& slot = s.slots[i];
    if (!slot.feed) continue;
    auto feed = std::move(*slot.feed);
    slot.feed.reset();
    std::optional<AsrFeedReport> report;
    // A feed the watchdog gave up on is not waited for again: one look, and it is late.
    auto none_left = worker_deadline_new(clock, std::chrono::nanoseconds::zero());
    const auto joined = poll_join_worker(feed, slot.recognition_stopped ? none_left : deadline, clock, &report);
    // Whatever it did, the feed is cut off from here: its fan stops offering it anything.
    feed.request_stop();
    if (joined == WorkerJoin::Joined && report) {
      slot.repair_spans = feed_repair_spans(*report);
      slot.consumer_losses = std::max(slot.consumer_losses, report->stream_breaks);
      auto stats = asr_feed::track_asr_stats(*report);
      stats.track = slot.track;
      s.report.tracks.push_back(stats);
      if (feed_lost_recogniser(*report) && s.engine_loaded) {
        const MeetingOutcome unavailable{MeetingOutcome::Interrupted{InterruptReason::of(InterruptReason::Kind::AsrUnavailable)}};
        // Both feeds can lose the recogniser, but the outcome is added once. An ending set earlier
        // keeps priority; a new one comes after the seal, so it reaches the row only in the
        // finalize pass.
        if (std::ranges::find(s.report.outcomes, unavailable) == s.report.outcomes.end()) add_meeting_outcome(s, unavailable);
        if (!s.end_preset) s.end_preset = unavailable;
      }
    } else if (joined == WorkerJoin::TimedOut) {
      vlog::warn(kMeetingTarget,
                 "an ASR feed was still decoding at the stop's drain limit and is cut off; the end of this track's transcript is missing and its repairs are skipped",
                 {{"track", track_label(slot.track)}, {"limit_ms", slot.recognition_stopped ? 0 : s.config.budgets.asr_drain.count()}});
      s.report.feed_cut_off[i] = true;
      slot.repairs_allowed = false;
      late.push_back(std::move(feed));
      late_tracks.push_back(slot.track);
    }
  }
  if (!s.lease) {
    // Nobody holds the engine for them: they had their drain and are left to end alone.
    for (auto track : late_tracks) vlog::warn(kMeetingTarget, "a cut-off ASR feed is left to end alone", {{"track", track_label(track)}});
    for (auto& f : late) f.detach();
  } else if (!late.empty()) {
    // The unfinished feeds and the engine lease move together, so the engine stays held while they
    // decode. Once the keeper has the lease, give_engine_back must not release it.
    s.keeper = spawn_lease_keeper(std::move(late), std::move(s.lease), s.config.lease_keepers, s.config.budgets.late_feeds, clock);
    s.keeper_holds_lease = s.keeper.has_value();
  }
}

void collect_speakers(MeetingSession& s) {
  const auto& clock = s.config.join_clock;
  // The boundary watches are brought down even without a speaker lane, which is why this loop
  // stands before the early return.
  for (auto& slot : s.slots) {
    if (!slot.boundary) continue;
    if (wait_worker_deadline(*slot.boundary, s.config.budgets.boundary_join, clock) == WorkerJoin::TimedOut) slot.boundary->detach();
    slot.boundary.reset();
  }
  if (!s.has_speaker_lane) return;
  std::vector<SpeakerLaneReport> kept;
  std::vector<MeetingTrack> panicked;
  std::vector<MeetingTrack> late;
  for (auto& [track, worker] : s.speaker_workers) {
    std::optional<SpeakerLaneReport> report;
    // Each speaker worker gets a fresh speaker_join budget, unlike the feeds. Only a worker that
    // joined with a report can take part in the refine pass.
    const auto joined = wait_worker_deadline(worker, s.config.budgets.speaker_join, clock, &report);
    if (joined == WorkerJoin::Joined && report) {
      vlog::info(kMeetingTarget, "the speaker worker ended",
                 {{"track", track_label(track)},
                  {"spans", report->spans},
                  {"tracks", report->tracks},
                  {"dropped_spans", report->dropped_spans},
                  {"unavailable", report->failure.has_value()}});
      report->track = track;
      kept.push_back(std::move(*report));
    } else if (joined == WorkerJoin::Panicked) {
      panicked.push_back(track);
    } else if (joined == WorkerJoin::TimedOut) {
      vlog::warn(kMeetingTarget, "the speaker worker did not finish inside its join budget; detaching it, and this track keeps its live labels",
                 {{"track", track_label(track)}, {"budget_ms", s.config.budgets.speaker_join.count()}});
      worker.detach();
      late.push_back(track);
    }
  }
  s.speaker_workers.clear();
  s.speaker_reports = std::move(kept);
  // Reported failures come first, then panics, then timeouts. An outcome already recorded is
  // skipped, so the same failure on both tracks is added once, and the first new reason becomes
  // speaker_unavailable, which later withholds the settled count.
  std::vector<std::string> reasons;
  for (const auto& r : s.speaker_reports) {
    if (r.failure) reasons.push_back(*r.failure);
  }
  for (auto t : panicked) reasons.push_back(fmt::format("the speaker worker for {} panicked", track_label(t)));
  for (auto t : late) reasons.push_back(fmt::format("the speaker worker for {} did not finish in time", track_label(t)));
  bool first = true;
  for (auto& reason : reasons) {
    MeetingOutcome o{MeetingOutcome::SpeakerUnavailable{reason}};
    if (std::ranges::find(s.report.outcomes, o) != s.report.outcomes.end()) continue;
    add_meeting_outcome(s, std::move(o));
    if (first) s.speaker_unavailable = reason;
    first = false;
  }
}

void collect_store_writer(MeetingSession& s) {
  // A start that failed before the writer ran leaves nothing to drain.
  if (!s.writer->thread && !s.writer->report) {
    s.store_drained = true;
    return;
  }
  const auto& clock = s.config.join_clock;
  // Every producer of its rows has ended or been given up on by now.
  if (s.writer->thread) s.writer->thread->request_stop();
  std::optional<StoreWriterReport> report;
  if (s.writer->report) report = wait_channel(*s.writer->report, s.config.budgets.store_drain, clock);
  bool joined = false;
  if (s.writer->thread) {
    joined = wait_worker_deadline(*s.writer->thread, s.config.budgets.store_drain, clock) == WorkerJoin::Joined;
    if (!joined) s.writer->thread->detach();
    s.writer->thread.reset();
  }
  if (!report && s.writer->report) report = s.writer->report->try_recv();
  if (report) {
    s.report.utterances = report->count;
    if (report->batch_failed && !s.report.salvage_transcript) s.report.salvage_transcript = std::move(report->transcript);
  }
  // Both are required: a report alone does not prove that the thread has ended. The repairs pass
  // gets this flag in its input.
  s.store_drained = report.has_value() && joined;
  if (!s.store_drained) vlog::error(kMeetingTarget, "the meeting store writer did not drain in time");
  s.writer->report.reset();
}

// Runs the pass inline, so the next one starts only when it is over. A return inside a pass's
// lambda ends just that pass; its timing is still recorded.
template <class Pass>
void timed_pass(MeetingSession& s, std::string name, SessionPhase phase, Pass&& pass) {
  publish_phase(*s.hub, phase);
  const auto start = s.config.join_clock.now();
  pass();
  const auto wall = velto_base::clock::elapsed_ms(start, s.config.join_clock.now());
  vlog::info(kMeetingTarget, "a post-stop pass finished", {{"pass", name}, {"wall_ms", wall}});
  s.report.post_stop_passes.push_back(trace::PostStopPassTiming{std::move(name), wall});
  if (s.config.phase_meter) s.config.phase_meter->sample();
}

void give_engine_back(MeetingSession& s) {
  if (!s.keeper_holds_lease) s.lease.release();
}

// The order matters: repairs need the engine, which is given back straight afterwards, and
// finalize stores the track references that compress produces.
void run_passes(MeetingSession& s) {
  auto& passes = *s.config.passes;
  timed_pass(s, "repairs", SessionPhase::Repairing, [&] {
    auto spans = std::move(s.repairs);
    s.repairs.clear();
    if (spans.empty() || !s.spool || !s.engine_loaded) return;
    RepairInput input{s.config.meeting_id, std::move(spans), {s.slots[0].repairs_allowed, s.slots[1].repairs_allowed}, s.store_drained,
                      tracks::read_spool_manifest(s.spool->folder())};
    s.repaired = passes.repairs(input);
  });
  give_engine_back(s);
  timed_pass(s, "refine", SessionPhase::Repairing, [&] {
    if (!s.has_speaker_lane || s.speaker_reports.empty()) return;
    std::vector<Utterance> utterances;
    if (auto batch = s.config.store->begin_utterance_batch(s.config.meeting_id)) utterances = std::move(batch->utterances);
    std::uint64_t settled = 0;
    std::size_t refined = 0;
    for (const auto& r : s.speaker_reports) {
      if (r.track != MeetingTrack::System) continue;
      settled += passes.refine(*s.hub, s.config.meeting_id, r, utterances, s.speaker_trace.get());
      ++refined;
    }
    auto mic = std::ranges::find_if(s.speaker_reports, [](const SpeakerLaneReport& r) { return r.track == MeetingTrack::Microphone; });
    if (mic != s.speaker_reports.end()) {
      for (const auto& row : mic->rows) {
        // A row is published only after the store has taken it, so a listener does not hear from
        // here of one that was not saved.
        if (auto put = s.config.store->put_speaker_row({row}); !put) {
          vlog::error(kMeetingTarget, "a speaker row could not be written", {{"error", put.error().text()}});
        } else {
          s.hub->publish(MeetingEvent{row});
        }
      }
      settled += mic->tracks;
    }
    const bool any_failed = std::ranges::any_of(s.speaker_reports, [](const SpeakerLaneReport& r) { return r.failure.has_value(); });
    SpeakerLaneFigures lane;
    // The count is left unset unless a system report was refined and no speaker failure is known.
    // It is capped because it has to fit in 8 bits: 300 is stored as 255, where a bare cast would
    // give 44.
    if (!s.speaker_unavailable && refined > 0 && !any_failed) lane.settled_count = static_cast<std::uint8_t>(std::min<std::uint64_t>(settled, 255));
    s.report.speaker_lane = lane;
  });
  timed_pass(s, "compress", SessionPhase::Compressing, [&] {
    auto late = std::move(s.late_writers);
    s.late_writers.clear();
    // One 5 s deadline covers all late writers together. Any result but a timeout means that the
    // writer has stopped, so its track can be compressed.
    auto deadline = worker_deadline_new(s.config.join_clock, std::chrono::seconds(5));
    std::vector<MeetingTrack> excluded;
    for (auto& [track, writer] : late) {
      if (poll_join_worker(writer->thread, deadline, s.config.join_clock) != WorkerJoin::TimedOut) continue;
      vlog::warn(kMeetingTarget, "a spool writer was still writing at the Compress pass; its PCM16 is kept as the at-rest audio",
                 {{"track", track_label(track)}, {"limit_ms", 5000}});
      writer->thread.detach();
      excluded.push_back(track);
    }
    if (s.spool) s.track_refs = passes.compress(s.spool->folder(), s.spool->snapshot(), excluded);
  });
  timed_pass(s, "finalize", SessionPhase::Finalizing, [&] {
    const auto refs = s.track_refs;
    const auto active = s.active_ms;
    const auto end = s.ended_unix_ms;
    // Only an interrupted preset changes this state; a completed preset and no preset both end as
    // complete. The update below replaces the sealed state written earlier.
    store::MeetingState state = store::MeetingState::complete();
    if (s.end_preset) {
      if (const auto* i = std::get_if<MeetingOutcome::Interrupted>(&s.end_preset->value)) state = store::MeetingState::interrupted(i->reason);
    }
    auto done = s.config.store->update_meeting(s.config.meeting_id, [&](store::MeetingRecord& row) {
      row.tracks = refs;
      row.duration_ms = active;
      row.ended_at_unix_ms = end;
      row.state = state;
    });
    if (!done) vlog::error(kMeetingTarget, "the final meeting row could not be written", {{"error", done.error().text()}});
  });
}

void finish(MeetingSession& s) {
  if (s.config.phase_meter) {
    s.report.resources.push_back(s.config.phase_meter->finish());
    if (auto rss = s.config.phase_meter->process_resident_mb()) s.report.rss_settled_mb = *rss;
  }
  // Makes the ending the last outcome. Without a preset, a plain completion is added only if
  // nothing else was recorded. With one, it is added again if something came after it, as when
  // AsrUnavailable is followed by SpeakerUnavailable.
  if (!s.end_preset) {
    if (s.report.outcomes.empty()) add_meeting_outcome(s, MeetingOutcome{MeetingOutcome::Completed{CompletionReason::Stopped}});
  } else if (s.report.outcomes.empty() || !(s.report.outcomes.back() == *s.end_preset)) {
    add_meeting_outcome(s, *s.end_preset);
  }
  // The counters go down only if this session holds a registration, and clearing the flag
  // afterwards keeps a second call from lowering them again.
  if (s.holds_registration && s.config.registry) {
    saturating_decrement(s.config.registry->active_meeting_sessions);
    saturating_decrement(s.config.registry->meetings_in_progress);
    if (s.config.registry->wake_activity_marker) s.config.registry->wake_activity_marker();
  }
  s.holds_registration = false;
  // The voices pass runs after the registration is given back, so the session no longer counts as
  // in progress while it works.
  const auto start = s.config.join_clock.now();
  const std::array<std::vector<SampleRange>, 2> spans{s.slots[0].repair_spans, s.slots[1].repair_spans};
  const auto own = s.config.passes->voices(*s.hub, s.config.meeting_id, spans);
  const auto wall = std::max(own, velto_base::clock::elapsed_ms(start, s.config.join_clock.now()));
  s.report.post_stop_passes.push_back(trace::PostStopPassTiming{"voices", wall});
}

}  // namespace

// The row is sealed before any fan, feed or speaker worker is joined, so a slow one cannot delay
// it. The store writer is collected after all of them, because they may still be sending it rows.
void run_stop_sequence(MeetingSession& s) {
  run_down(s);
  (void)commit_and_seal(s);
  if (s.config.phase_meter) s.report.resources.push_back(s.config.phase_meter->finish());
  sleep_park(s);
  // The meter restarts only after the park, so waiting for the system to wake is not booked as
  // post-stop work.
  if (s.config.phase_meter) s.config.phase_meter->start(trace::MeetingPhase::PostStop);
  collect_fans(s);
  write_gap_rows(s);
  collect_feeds(s);
  if (auto stats = s.config.workers->engine_statistics(); stats && s.engine_loaded) s.report.asr_engine = *stats;
  collect_speakers(s);
  collect_store_writer(s);
  write_gap_rows(s);
  run_passes(s);
  finish(s);
}

}  // namespace velto_core::meeting::session
