// The session thread: prepares the record, starts the meeting, supervises it until something
// ends it, runs the stop sequence and returns the report.
#include <algorithm>
#include <limits>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/arith.hpp"
#include "velto_core/meeting/session/session.hpp"
#include "velto_core/meeting/session/store_writer.hpp"

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;

namespace {
// A gap of at least this length between two loop turns is booked as time the machine slept.
constexpr std::uint64_t kSleepGapMs = 30'000;
constexpr std::uint64_t kCountdownSpacingMs = 1'000;

// A negative duration becomes 0; a plain cast would turn it into a huge unsigned number and a
// limit that is never reached.
std::uint64_t ms_of(std::chrono::milliseconds d) { return static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0)); }

// Zero means the event has not happened yet. Adding to it would invent a time, so it stays zero.
void shift_nonzero(std::atomic<std::uint64_t>& v, std::uint64_t by) {
  if (v.load() != 0) v.fetch_add(by);
}

// Time the meeting did not run (a pause or a sleep) moves every activity time with it, so no
// watchdog counts it.
void shift_activity(MeetingSession& s, std::uint64_t by) {
  // Moving a time forward keeps its age. A feed last served at 10 s, followed by a pause of 60 s,
  // is moved to 70 s, so at 75 s it counts as idle for 5 s and not 65 s.
  for (auto& slot : s.slots) {
    shift_nonzero(slot.stats->first_system_ms, by);
    shift_nonzero(slot.stats->system_heard_ms, by);
    shift_nonzero(slot.stats->mic_loud_ms, by);
    shift_nonzero(slot.stats->last_feed_ms, by);
  }
  if (s.last_countdown_ms != 0) s.last_countdown_ms = saturating_add(s.last_countdown_ms, by);
}

// Compares this turn with the previous one and books a long gap as paused time. The first turn has
// nothing to compare with, and a clock that went back is ignored, as the subtraction would wrap.
// During a pause the gap is left to close_pause, which books the whole length; counting it here
// too would take it off twice.
void compensate_sleep(MeetingSession& s, std::uint64_t now) {
  if (s.last_turn_ms != 0 && now >= s.last_turn_ms && now - s.last_turn_ms >= kSleepGapMs && !s.pause_start) {
    const auto gap = now - s.last_turn_ms;
    s.flags->paused_total_ms.fetch_add(gap);
    shift_activity(s, gap);
  }
  // Stamped during a pause as well, so the first turn after a resume does not see the pause as a
  // sleep.
  s.last_turn_ms = now;
}

bool has_outcome(const MeetingSession& s, const MeetingOutcome& o) { return std::ranges::find(s.report.outcomes, o) != s.report.outcomes.end(); }

// Stops a feed that has taken no audio for the whole budget. One latch covers both tracks: the
// first stalled slot sets it, and while it is set later turns return at once.
void run_feed_watchdog(MeetingSession& s, std::uint64_t now) {
  if (s.stop.stop_requested() || s.watchdog_fired) return;
  const auto budget = ms_of(s.config.supervision.asr_watchdog);
  for (auto& slot : s.slots) {
    if (slot.lost) continue;
    const auto consumed = slot.stats->last_feed_ms.load();
    // A feed that has never taken audio is measured by the meeting's active time, so it gets the
    // full budget from the start of the recording.
    const auto idle = consumed != 0 ? floor_sub(now, consumed) : session_active_ms(s, now);
    if (idle < budget) continue;
    vlog::warn("velto_core::watchdog", "a meeting ASR feed did not consume audio within its watchdog budget",
               {{"watchdog_fired", true}, {"stage", "asr"}, {"budget_ms", budget}, {"track", track_label(slot.track)}});
    // Only the stalled feed stops: its fan lets go of it and it ends as soon as the recogniser
    // answers again. Capture and the spool keep recording, as the user is told.
    if (slot.feed) slot.feed->request_stop();
    slot.recognition_stopped = true;
    s.watchdog_fired = true;
    const MeetingOutcome stalled{MeetingOutcome::Interrupted{InterruptReason::asr_stalled(slot.track)}};
    if (!has_outcome(s, stalled)) add_meeting_outcome(s, stalled);
    return;
  }
}

// Reports silent system audio once, since an existing outcome of that kind ends the check. Slot 1
// is the system track and slot 0 the microphone, the order track_index fixes.
void check_system_silence(MeetingSession& s, std::uint64_t now) {
  const auto& sys = s.slots[1];
  if (sys.lost) return;
  if (std::ranges::any_of(s.report.outcomes, [](const MeetingOutcome& o) { return std::holds_alternative<MeetingOutcome::SystemAudioSilent>(o.value); }))
    return;
  const auto first = sys.stats->first_system_ms.load();
  const auto heard = sys.stats->system_heard_ms.load();
  const auto loud = s.slots[0].stats->mic_loud_ms.load();
  const auto limit = ms_of(s.config.supervision.system_silence);
  const auto active = session_active_ms(s, now);
  const bool never_started = first == 0 && active >= ms_of(s.config.supervision.never_heard);
  // Quiet system audio counts only if the microphone was loud at some point; when both sides are
  // silent nothing is reported.
  const bool went_quiet = first != 0 && floor_sub(now, first) >= limit && (heard == 0 || floor_sub(now, heard) >= limit) && loud != 0;
  if (!never_started && !went_quiet) return;
  // The silence is dated back to where it began: with 40,000 ms active and a limit of 30,000 ms it
  // started at 10,000. A track that never delivered is dated 0.
  add_meeting_outcome(s, MeetingOutcome{MeetingOutcome::SystemAudioSilent{never_started ? 0 : floor_sub(active, limit)}});
}

// A second Pause is ignored, so the first start time stands and the whole pause is measured. Once
// a stop is requested no pause opens.
void open_pause(MeetingSession& s, std::uint64_t now) {
  if (s.stop.stop_requested() || s.pause_start) return;
  s.pause_start = now;
  s.flags->paused.store(true);
  publish_phase(*s.hub, SessionPhase::Paused);
}

// Without an open pause this does nothing, so a stray Resume publishes no phase. The total and the
// activity times are corrected before the paused flag drops, so a thread that sees the flag
// cleared also sees the new total.
void close_pause(MeetingSession& s, std::uint64_t now) {
  if (!s.pause_start) return;
  const auto length = floor_sub(now, *s.pause_start);
  s.pause_start.reset();
  s.flags->paused_total_ms.fetch_add(length);
  shift_activity(s, length);
  s.flags->paused.store(false);
  publish_phase(*s.hub, SessionPhase::Recording);
}

// Empties the channels into a local list before recording, so nothing record_track_outcomes does
// to a slot can disturb the draining loop.
void take_fan_reports(MeetingSession& s) {
  std::vector<std::pair<std::size_t, tracks::FanOutReport>> taken;
  for (std::size_t i = 0; i < kTrackCount; ++i) {
    auto& rx = s.slots[i].fan_reports;
    if (!rx) continue;
    while (auto r = rx->try_recv()) taken.emplace_back(i, std::move(*r));
  }
  for (auto& [i, r] : taken) record_track_outcomes(s, i, std::move(r));
}

// Applies one command; true when it ends the meeting.
bool apply_command(MeetingSession& s, SessionControl command) {
  const auto now = s.now_ms();
  switch (command) {
    case SessionControl::Stop:
    case SessionControl::DurationCap:
    case SessionControl::SystemSleep:
      // The commands 0, 1 and 2 are cast straight to a CompletionReason, so the two enums must
      // keep the same numbers for these; renumbering one alone would report the wrong reason.
      s.end_preset = MeetingOutcome{MeetingOutcome::Completed{static_cast<CompletionReason>(static_cast<std::uint8_t>(command))}};
      // Only the SystemSleep command sets this. PowerNotice ends with the same reason but leaves
      // the flag alone.
      s.sleep_stop = command == SessionControl::SystemSleep;
      return true;
    case SessionControl::Pause:
      open_pause(s, now);
      return false;
    case SessionControl::Resume:
      close_pause(s, now);
      return false;
    case SessionControl::PowerNotice:
      // Books a sleep that has just passed before the meeting ends, so it is not counted as active
      // time.
      compensate_sleep(s, now);
      s.end_preset = MeetingOutcome{MeetingOutcome::Completed{CompletionReason::SystemSleep}};
      return true;
  }
  return false;
}

}  // namespace

MeetingSession::MeetingSession(MeetingSessionConfig c) : config(std::move(c)), writer(std::make_unique<StoreWriterLink>()) {
  auto [tx, rx] = vthread::make_channel<SessionNotice>(kNoticeCapacity);
  notice_sender = std::move(tx);
  notices = std::move(rx);
  auto [ftx, frx] = vthread::make_channel<tracks::FanNotice>(kNoticeCapacity);
  fan_notice_sender = std::move(ftx);
  fan_notices = std::move(frx);
  report = empty_session_report(config.meeting_id);
  report.started_from = config.started_from;
  // Held from here, so a body that ends abnormally still gives them back on unwinding.
  if (config.registry) {
    // Raised before the marker is woken, so the callback already finds this meeting counted.
    config.registry->meetings_in_progress.fetch_add(1);
    if (config.registry->wake_activity_marker) config.registry->wake_activity_marker();
  }
  holds_registration = true;
  lease = EngineLease(config.engine.meeting_claim);
}

MeetingSession::~MeetingSession() {
  // Whatever is still held here was never joined (the body ended abnormally): every worker is
  // told to stop and given one stop budget together; one still running then is logged and runs
  // on alone rather than holding this thread.
  stop.request_stop();
  // Every worker is told before the first is waited for, so they wind down side by side within the
  // shared deadline. try_send does not wait for room in the channel, and dropping a sender lets
  // its receiver see the channel closed.
  for (auto& slot : slots) {
    if (slot.stop_requests) (void)slot.stop_requests->try_send(std::monostate{});
    slot.stop_requests.reset();
    slot.feed_sender.reset();
    slot.consumers.clear();
    if (slot.feed) slot.feed->request_stop();
  }
  if (writer) writer->flushes.reset();
  const auto clock = config.join_clock.clock ? config.join_clock : real_join_clock();
  auto deadline = worker_deadline_new(clock, config.budgets.stop_deadline);
  // Handles joined earlier are skipped. The deadline is captured by reference, so time spent on
  // one worker is gone for those after it.
  const auto settle = [&](auto& handle) {
    if (!handle.joinable()) return;
    if (poll_join_worker(handle, deadline, clock) != WorkerJoin::TimedOut) return;
    log_worker_detached(config.budgets.stop_deadline);
    handle.detach();
  };
  for (auto& slot : slots) {
    if (slot.fan) settle(*slot.fan);
    if (slot.boundary) settle(*slot.boundary);
    if (slot.feed) settle(*slot.feed);
    if (slot.spool) settle(slot.spool->thread);
  }
  for (auto& [track, worker] : speaker_workers) settle(worker);
  if (writer && writer->thread) settle(*writer->thread);
  if (keeper) settle(*keeper);
  // Skipped once the registration has been given back, so the counts are not lowered twice. The
  // decrement stops at zero instead of wrapping.
  if (holds_registration && config.registry) {
    saturating_decrement(config.registry->active_meeting_sessions);
    saturating_decrement(config.registry->meetings_in_progress);
  }
}

// Returns only with end_preset set, whichever way the meeting ends. A turn does all its checks
// before it reads one command, so queued commands are taken one per turn.
void run_supervision_loop(MeetingSession& s) {
  const auto cap = ms_of(s.config.supervision.duration_cap);
  for (;;) {
    if (s.end_preset) return;
    write_gap_rows(s);
    if (s.end_preset) return;
    if (s.config.phase_meter) s.config.phase_meter->tick();
    take_fan_reports(s);
    auto now = s.now_ms();
    // Must come before the active time is read, or a night asleep would count towards the cap.
    compensate_sleep(s, now);
    const auto active = session_active_ms(s, now);
    if (active >= cap) {
      s.end_preset = MeetingOutcome{MeetingOutcome::Completed{CompletionReason::DurationCap}};
      return;
    }
    const auto remaining = cap - active;
    // With a cap shorter than the warning time, the window is the whole meeting and the countdown
    // starts with the first turn.
    if (!s.pause_start && remaining <= std::min(ms_of(s.config.supervision.cap_warning), cap) &&
        (s.last_countdown_ms == 0 || floor_sub(now, s.last_countdown_ms) >= kCountdownSpacingMs)) {
      // Zero stands for no countdown yet, so a clock reading of 0 is stored as 1.
      s.last_countdown_ms = now == 0 ? 1 : now;
      s.hub->publish(MeetingEvent{CapCountdown{remaining}});
    }
    // Feeds may rightly stand still during a pause, so the watchdogs rest. The check for lost
    // tracks waits for the resume too.
    if (!s.pause_start) {
      run_feed_watchdog(s, now);
      if (s.end_preset) return;
      check_system_silence(s, now);
      if (s.end_preset) return;
      if (std::ranges::all_of(s.slots, [](const TrackSlot& t) { return t.lost; })) {
        s.end_preset = MeetingOutcome{MeetingOutcome::Completed{CompletionReason::Stopped}};
        return;
      }
    }
    SessionControl command{};
    const auto got = s.commands->recv_until(std::chrono::steady_clock::now() + s.config.supervision.loop_wait, command);
    if (got == vthread::RecvStatus::Timeout) continue;
    // With every sender gone no stop could arrive any more, so the meeting ends as stopped.
    if (got == vthread::RecvStatus::Closed) {
      s.end_preset = MeetingOutcome{MeetingOutcome::Completed{CompletionReason::Stopped}};
      return;
    }
    if (apply_command(s, command)) return;
  }
}

MeetingSessionReport run_session_thread(vthread::Receiver<SessionControl> commands, MeetingSessionConfig config,
                                        std::shared_ptr<MeetingEventHub> hub) {
  MeetingSession s(std::move(config));
  s.hub = std::move(hub);
  s.commands = std::move(commands);
  publish_phase(*s.hub, SessionPhase::Recording);
  if (s.config.phase_meter) s.config.phase_meter->start(trace::MeetingPhase::Recording);
  // A false result skips supervision, but the stop sequence and the report below still run.
  if (run_meeting_session(s)) run_supervision_loop(s);
  run_stop_sequence(s);

  auto& r = s.report;
  std::uint64_t rebuilds = 0;
  for (const auto& slot : s.slots) rebuilds = saturating_add(rebuilds, slot.consumer_losses);
  r.stream_rebuilds = rebuilds;
  r.notices_dropped = s.notices_dropped->load();
  if (s.has_speaker_lane) {
    SpeakerLaneFigures lane;
    std::uint64_t speakers = 0;
    for (const auto& rep : s.speaker_reports) {
      lane.spans = saturating_add(lane.spans, rep.spans);
      lane.dropped = saturating_add(lane.dropped, rep.dropped_spans);
      speakers = saturating_add(speakers, rep.tracks);
      // The first failure among the speaker workers is kept; later ones do not replace it.
      if (!lane.unavailable && rep.failure) lane.unavailable = rep.failure;
    }
    // Saved from the earlier figures because r.speaker_lane is overwritten below.
    if (r.speaker_lane && r.speaker_lane->settled_count) {
      lane.settled_count = r.speaker_lane->settled_count;
    }
    // A settled count wins. Otherwise the speakers told apart on the tracks are added up and held
    // at 255, the most the field can carry: 300 becomes 255.
    const auto count = lane.settled_count ? *lane.settled_count : static_cast<std::uint8_t>(std::min<std::uint64_t>(speakers, 255));
    r.speaker_count = count;
    r.speaker_count_settled = lane.settled_count.has_value();
    if (!lane.unavailable) lane.unavailable = s.speaker_unavailable;
    r.speaker_lane = lane;
  }
  auto shared = std::make_shared<const MeetingSessionReport>(r);
  // Published before the hub closes, which makes it the last event a subscriber gets.
  s.hub->publish(MeetingEvent{EndedEvent{shared}});
  s.hub->close();
  // A keeper still waiting for late feeds outlives the meeting, held by the registry; without
  // one the session waits for it here, within its budget.
  if (s.keeper) {
    // Moved out of the session first; left inside, the destructor would wait for it under the
    // shorter rules of the stop deadline and then detach it.
    auto keeper = std::move(*s.keeper);
    s.keeper.reset();
    if (s.config.registry) {
      // The extra second lets a keeper that uses its whole budget still finish in time.
      s.config.registry->lease_keepers.adopt(std::move(keeper), s.config.budgets.late_feeds + std::chrono::seconds(1));
    } else {
      join_or_leave(keeper, s.config.budgets.late_feeds + std::chrono::seconds(1), s.config.join_clock);
    }
  }
  return r;
}

}  // namespace velto_core::meeting::session
