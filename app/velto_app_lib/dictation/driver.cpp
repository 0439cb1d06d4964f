/*
 * Runs dictation from key edges on one loop. run() waits for an edge or the next no-sound tick;
 * process() drops edges of past sessions, applies the others to the shared chord tracker and
 * starts, stops or cancels a capture as the tracker answers. A stop hands the capture to a
 * collection thread that builds the finisher's job, while a cancel stops it on the spot. tick()
 * watches for missing sound and can end the capture by giving process() an edge of its own. The
 * consumer slot is shared with the collection, so it is emptied under its lock.
 */
#include "velto_app_lib/dictation/driver.hpp"

#include <limits>

#include <fmt/format.h>

#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/dictation/driver_internal.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/dictation/notices.hpp"
#include "velto_app_lib/dictation/recording_overlay.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/thread.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace cap = velto_core::capture;
namespace core = velto_core::dictation;
namespace pr = velto_core::pipeline_runner;
using velto_core::dictation::ChordAction;
using velto_core::dictation::ChordPhase;
using namespace std::chrono_literals;

std::string_view edge_key_name(EdgeKey k) { return velto_core::dictation::role_name(k); }

}  // namespace

Driver::Driver(DriverInputs in) : in_(std::move(in)), s_(*in_.services) {}

Driver::~Driver() {
  // Dropped without a stop: the capture handle's own end lets its thread go.
  watch_.reset();
  pending_.reset();
  capture_.reset();
  live_.reset();
  // A collection still running hands its capture to the run, whose runtime goes after the
  // driver; the stop's own deadlines bound the wait.
  for (auto& t : collections_) (void)t.join();
}

// Only a watched capture has a tick; without one run() blocks until an edge comes.
std::optional<velto_base::clock::MonoTime> Driver::next_tick() const {
  if (!watch_) return std::nullopt;
  return watch_->next_tick;
}

void Driver::run(velto_base::thread::Receiver<KeyEdge>& rx, const std::atomic<bool>& quit) {
  velto_base::logging::info(kTarget, "dictation driver running");
  const auto& clock = s_.clock();
  while (!quit.load()) {
    KeyEdge edge{};
    velto_base::thread::RecvStatus status;
    if (auto due = next_tick()) {
      const auto now = clock.monotonic();
      // An overdue tick goes before any edge still waiting in the channel.
      if (*due <= now) {
        tick();
        continue;
      }
      // The wait runs on the steady clock; a manual clock in tests is driven through tick().
      status = velto_base::thread::recv_within(rx, *due - now, edge);
      if (status == velto_base::thread::RecvStatus::Timeout) {
        // The wait and the services' clock may differ, so the due time is checked again; if it is
        // not reached, the loop waits anew.
        if (clock.monotonic() >= *due) tick();
        continue;
      }
    } else {
      // Blocks with no limit: quit is noticed only once an edge arrives or the channel closes.
      auto got = rx.recv();
      status = got ? velto_base::thread::RecvStatus::Value : velto_base::thread::RecvStatus::Closed;
      if (got) edge = *got;
    }
    if (status == velto_base::thread::RecvStatus::Closed) {
      velto_base::logging::warn(kTarget, "dictation driver stopped: edge channel closed");
      break;
    }
    // quit may have been set during the wait; the edge that ended the wait is then dropped.
    if (quit.load()) break;
    handle_edge(edge);
  }
}

void Driver::handle_edge(KeyEdge edge) {
  // tick() sets the reason for an automatic stop and calls process() directly, so an edge from the
  // channel must not carry an earlier reason.
  auto_stop_ = AutoStop::None;
  process(edge);
}

void Driver::process(KeyEdge edge) {
  {
    velto_base::sync::LockGuard lock(s_.tracker->mu);
    if (s_.tracker->tracker.phase == ChordPhase::Capturing && !capture_) {
      velto_base::logging::error(kTarget, "the coordinator reads Recording with no capture held; a start arm exited without resyncing");
    }
  }
  const std::uint64_t current = sessions_->load();
  // Checked before the tracker's phase can change, so an edge stamped 4 cannot stop session 5.
  // Edges without a stamp pass.
  if (edge.session && *edge.session != current) {
    velto_base::logging::debug(kTarget, "dropped a synthetic edge stamped for a capture session that is no longer live",
                               {{"key", edge_key_name(edge.role)},
                                {"kind", velto_core::dictation::edge_name(edge.kind)},
                                {"stamp", *edge.session},
                                {"live_session", current}});
    return;
  }
  ChordAction action;
  ChordPhase phase_after;
  {
    velto_base::sync::LockGuard lock(s_.tracker->mu);
    action = velto_core::dictation::chord_tracker_apply_edge(s_.tracker->tracker, edge);
    // Copied under the lock because it is used below, after the lock is released.
    phase_after = s_.tracker->tracker.phase;
  }
  velto_base::logging::info(kTarget, "hotkey edge",
                            {{"key", edge_key_name(edge.role)},
                             {"kind", velto_core::dictation::edge_name(edge.kind)},
                             {"action", velto_core::dictation::action_name(action)}});
  // No tick may judge a capture that is already ending.
  if (action == ChordAction::StopCapture || action == ChordAction::CancelCapture) watch_.reset();
  // Marked here as well as in cancel(), which returns before its own marking when no capture or
  // pending data is held.
  if (action == ChordAction::CancelCapture && live_) {
    live_->slot->mark_cancelled();
    live_->cancel->store(true);
  }
  // Holds for an Ended edge of the live session, from its own key, that leaves the tracker out of
  // Idle. If a failure was recorded during the capture, the consumer is reaped before the report.
  if (live_ && edge.kind == EdgeKind::Ended && edge.session && *edge.session == live_->session &&
      *edge.session == current && edge.role == live_->key && phase_after != ChordPhase::Idle) {
    if (live_->slot->live_failure_peek()) {
      if (auto c = take_consumer()) reap_stream_consumer(s_, std::move(*c));
    }
    report_dictation_failure(*s_.app, live_->trace_id, *live_->slot);
  }
  bool provisional = false;
  if (edge.role == EdgeKey::Dictate && edge.kind == EdgeKind::Cancelled) {
    velto_base::sync::LockGuard lock(s_.hold->mu);
    // The mark is cleared as it is read, so it describes this one cancel; cancel() uses it only
    // for the level and wording of its log line.
    provisional = std::exchange(s_.hold->discard_pending, false);
  }
  // A stop the hold key did not make: its press must not wait for a release that stops nothing.
  if ((edge.kind == EdgeKind::Ended || edge.kind == EdgeKind::Stop) && action == ChordAction::StopCapture) {
    velto_base::sync::LockGuard lock(s_.hold->mu);
    s_.hold->session_ended = true;
  }
  switch (action) {
    case ChordAction::None: return;
    case ChordAction::StartCapture: start_sequence(edge); return;
    case ChordAction::StopCapture: stop_and_deliver(); return;
    case ChordAction::CancelCapture: cancel(provisional); return;
  }
}

void Driver::reset_tracker() { release_pressed(*s_.tracker); }

// Gives nothing when no session is live or when the consumer was already taken, so callers may ask
// more than once.
std::optional<LiveAsrConsumer> Driver::take_consumer() {
  if (!live_) return std::nullopt;
  velto_base::sync::LockGuard lock(*live_->consumer_lock);
  return take_consumer_from(*live_->consumer);
}

void Driver::stop_and_deliver() {
  shell::App& app = *s_.app;
  unregister_cancel_shortcut(s_);
  // Read before the overlay changes: a capture that has already failed is not shown as
  // transcribing.
  const bool failed = live_ && live_->slot->live_failure_peek().has_value();
  if (!failed) {
    overlay::show_dictation_overlay(app, overlay::DictationStatePayload::at(overlay::DictationStage::Transcribing,
                                                          velto_base::clock::unix_ms(s_.clock())));
  }
  // Emptied at once, so the driver holds nothing of this capture while it is being collected.
  auto capture = std::exchange(capture_, std::nullopt);
  auto pending = std::exchange(pending_, std::nullopt);
  if (!capture || !pending || !live_) {
    // With nothing to collect no job will follow, so the latch and the overlay are put back here.
    release_latched(*s_.tracker);
    overlay::schedule_overlay_hide(app, overlay::DictationStatePayload::idle());
    return;
  }
  // The collection task: the stop and join run on a thread of their own, never here.
  auto sp = in_.services;
  // The collection works on copies and not on the driver, whose live_ may belong to another
  // session by then.
  auto live = *live_;
  auto finisher = in_.finisher;
  // Copied now, as the next edge from the channel resets auto_stop_.
  const AutoStop auto_stop = auto_stop_;
  // A std::function must be copyable, so the capture, which is moved, is held through a shared
  // pointer.
  auto cap_ptr = std::make_shared<cap::LiveCapture>(std::move(*capture));
  auto take = [live]() -> std::optional<LiveAsrConsumer> {
    velto_base::sync::LockGuard lock(*live.consumer_lock);
    return take_consumer_from(*live.consumer);
  };
  std::function<void()> collect = [sp, live, take, finisher, auto_stop, cap_ptr, p = std::move(*pending)]() mutable {
    auto& s = *sp;
    // After a failure the job goes without a consumer, which is reaped before the capture is
    // stopped.
    if (live.slot->live_failure_peek()) {
      if (auto c = take()) reap_stream_consumer(s, std::move(*c));
    }
    const bool immediate = live.slot->live_failure_peek().has_value();
    CaptureEnd end;
    try {
      end = stop_capture(std::move(*cap_ptr), false, immediate);
    } catch (const std::exception& e) {
      const std::uint64_t samples = cap_ptr->shared() ? cap_ptr->shared()->delivered_samples.load() : 0;
      // Chunks of 320 samples, rounded up: 16000 samples give 50 and 16001 give 51.
      end = CaptureFailedWithAudio{fmt::format("capture collection task failed: {}", e.what()), samples,
                                   (samples + 319) / 320, 16000};
    }
    // Asked again, since a failure may be recorded while the capture is being stopped.
    if (live.slot->live_failure_peek()) {
      if (auto c = take()) reap_stream_consumer(s, std::move(*c));
    }
    CaptureJob job;
    job.trace_id = p.trace_id;
    job.model_id = p.model_id;
    // Must come before the next line, which moves the end away.
    job.input_device = capture_end_device(end);
    job.outcome = std::move(end);
    if (auto c = take()) job.consumer.emplace(std::move(*c));
    job.slot = live.slot;
    job.start_latency_ms = p.latency_ms;
    job.markdown_start = p.markdown;
    job.hold_owned = p.hold_owned;
    job.engine = p.engine;
    job.auto_stop = auto_stop;
    try {
      if (finisher) finisher(std::move(job));
    } catch (...) {
      (void)live.slot->live_failure_record(core::LiveFailureStage::Capture, "capture sink panicked");
      // The failure is recorded before this report, which is handed the slot; the latch is
      // released last.
      report_dictation_failure(*s.app, live.trace_id, *live.slot);
      release_latched(*s.tracker);
    }
  };
  // Not on the blocking pool: work that never ends (an orphaned stage, a key-store read waiting
  // on an unlock prompt) may fill it, and a capture that is never collected keeps the
  // microphone open.
  std::erase_if(collections_, [](velto_base::thread::Thread& t) {
    // Joining a finished thread does not wait; without this pass the list would grow with the
    // dictations.
    if (!t.finished()) return false;
    (void)t.join();
    return true;
  });
  // The closure is not moved in, so it is still whole for the blocking pool if the thread cannot
  // start.
  auto collector = velto_base::thread::spawn("velto-capture-collect", collect);
  if (collector) {
    collections_.push_back(std::move(*collector));
    return;
  }
  velto_base::logging::error(kTarget, "could not start the capture collection thread; collecting on the blocking pool",
                             {{"trace_id", live.trace_id}, {"err", collector.error()}});
  (void)sp->runtime->spawn_blocking(std::move(collect));
}

void Driver::cancel(bool provisional) {
  unregister_cancel_shortcut(s_);
  overlay::schedule_overlay_hide(*s_.app, overlay::DictationStatePayload::idle());
  auto capture = std::exchange(capture_, std::nullopt);
  auto pending = std::exchange(pending_, std::nullopt);
  // With no capture to stop, a cancel only drops the shortcut and hides the overlay.
  if (!capture || !pending || !live_) return;
  // Marked before the consumer is taken and the capture stopped, so whatever shares these flags
  // can see the cancel while the stop is under way.
  live_->slot->mark_cancelled();
  live_->cancel->store(true);
  if (auto c = take_consumer()) reap_stream_consumer(s_, std::move(*c));
  // Unlike a delivering stop, this one runs on the driver's own thread, which handles no further
  // edge until it returns.
  auto end = stop_capture(std::move(*capture), true, true);
  std::uint64_t samples = 0;
  // Another kind of end leaves the logged count at 0.
  if (const auto* c = std::get_if<CaptureCancelled>(&end)) samples = c->clip.report.samples;
  const auto level = provisional ? velto_base::logging::Level::Debug : velto_base::logging::Level::Info;
  velto_base::logging::event(level, kTarget,
                             provisional ? "provisional capture discarded after hold/tap resolution"
                                         : "capture cancelled by user",
                             {{"trace_id", live_->trace_id},
                              {"samples", samples},
                              {"chunks", (samples + 319) / 320},
                              {"sample_rate", 16000}});
}

void Driver::tick() {
  if (!watch_) return;
  auto& w = *watch_;
  const auto& clock = s_.clock();
  const auto now = clock.monotonic();
  const std::uint64_t now_ms = velto_base::clock::unix_ms(clock);
  // Set first, so the early return below still leaves a next tick. Counted from now, so a late
  // tick is not followed by a burst.
  w.next_tick = now + kNoSoundTick;
  // Taking the token clears it, so one click counts once; 0 means there was none.
  const std::uint64_t token = in_.keep_recording_token->exchange(0);
  velto_core::dictation::LevelSnapshot snap;
  if (w.signal) {
    // A probe, where the platform has one, replaces the live readings; without a signal the
    // snapshot keeps its defaults.
    if (s_.platform->signal_probe) {
      snap = s_.platform->signal_probe(*w.signal);
    } else {
      snap.counter = signal_gap_seconds(*w.signal, std::chrono::steady_clock::now());
      snap.flag = w.signal->sustained_silence.load() ? 1 : 0;
    }
  }
  if (token != 0) {
    // With epoch 7, token 6 is stale, and token 7 is kept only while a countdown's deadline is
    // set.
    const KeepRecordingOutcome outcome =
        token != w.epoch ? KeepRecordingOutcome::Stale : !w.check.deadline ? KeepRecordingOutcome::NoAlert : KeepRecordingOutcome::Kept;
    velto_base::logging::info(kTarget, "keep recording clicked",
                              {{"trace_id", w.trace_id},
                               {"outcome", outcome == KeepRecordingOutcome::Kept    ? "kept"
                                           : outcome == KeepRecordingOutcome::Stale ? "stale"
                                                                                    : "no_alert"}});
    if (outcome == KeepRecordingOutcome::Kept && !w.check.fired) {
      // The check begins again from now and the overlay loses its notice. Returning here leaves
      // the snapshot just read unjudged.
      w.check.start = now;
      w.check.deadline.reset();
      overlay::emit_dictation_state(*s_.app, overlay::DictationStatePayload::recording(w.started_at_ms, w.hold_owned));
      return;
    }
  }
  const auto verdict = velto_core::dictation::no_sound_check(w.check, now, snap);
  if (const auto* show = std::get_if<velto_core::dictation::NoSoundCountdown>(&verdict)) {
    const auto remaining_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(show->remaining).count());
    velto_base::logging::warn(kTarget, "no sound reaching Velto; countdown running",
                              {{"trace_id", w.trace_id},
                               {"reason", velto_core::dictation::no_sound_reason_name(show->reason)},
                               {"remaining_ms", remaining_ms}});
    // The check runs on monotonic time but the overlay gets a wall-clock deadline: 15000 ms left
    // at 1000000 gives 1015000. The sum stops at the largest value instead of wrapping round.
    const std::uint64_t deadline =
        now_ms > std::numeric_limits<std::uint64_t>::max() - remaining_ms ? std::numeric_limits<std::uint64_t>::max()
                                                                          : now_ms + remaining_ms;
    // The notice carries the epoch that a keep-recording token is compared with.
    overlay::NoSoundNotice notice{show->reason == velto_core::dictation::NoSoundReason::NoSignal ? overlay::NoSoundReason::NoSignal
                                                                                     : overlay::NoSoundReason::Silence,
                         deadline, w.epoch, w.can_click};
    overlay::emit_dictation_state(*s_.app, overlay::DictationStatePayload::recording(w.started_at_ms, w.hold_owned, notice));
  } else if (std::holds_alternative<velto_core::dictation::NoSoundCleared>(verdict)) {
    velto_base::logging::info(kTarget, "sound reached Velto again; no-sound alert cleared", {{"trace_id", w.trace_id}});
    overlay::emit_dictation_state(*s_.app, overlay::DictationStatePayload::recording(w.started_at_ms, w.hold_owned));
  } else if (const auto* stop = std::get_if<velto_core::dictation::NoSoundStop>(&verdict)) {
    velto_base::logging::warn(kTarget, "no-sound countdown ended; stopping and delivering",
                              {{"trace_id", w.trace_id}, {"reason", velto_core::dictation::no_sound_reason_name(stop->reason)}});
    // Set before process(), which is called directly because handle_edge() would clear it; the
    // collection then copies it into the job.
    auto_stop_ = stop->reason == velto_core::dictation::NoSoundReason::NoSignal ? AutoStop::NoSignal : AutoStop::Silence;
    // The stamp lets process() drop the edge if the session has changed. A stop resets watch_,
    // which w refers to, so w must not be used after this call.
    process(KeyEdge{w.key, EdgeKind::Ended, now, w.epoch});
  }
}

}  // namespace velto_app_lib::dictation
