/*
 * Turns an accepted key edge into a running dictation: a plan, a session number, shared live
 * state, the capture, its consumer and finally the overlay. Audio travels from the capture's tap
 * through one channel to the consumer, and level readings through another to the level forwarder.
 * The end and failure callbacks compare session numbers, so those of an older capture fall silent
 * once a newer session has begun. Live state is stored before the capture starts, while the
 * capture itself is kept only after the failure and meeting checks.
 */
#include "velto_app_lib/dictation/driver.hpp"
#include "velto_app_lib/dictation/driver_internal.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/dictation/recording_overlay.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_app_lib/dictation/prewarm_hook.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation {

namespace {
namespace cap = velto_core::capture;
namespace core = velto_core::dictation;
}  // namespace

void Driver::start_sequence(const KeyEdge& edge) {
  auto plan = preflight();
  // An empty plan ends the start before a session number is taken or a channel is made.
  if (!plan) return;
  shell::App& app = *s_.app;
  const auto& clock = s_.clock();
  const std::string& trace_id = plan->trace_id;
  const std::string& model_id = plan->model_id;
  const EngineKind engine = plan->engine;
  const bool markdown = plan->markdown;
  const auto& owned = plan->owned;
  // Background language-model work yields; the engine warms.
  app.process().llm_preemption.signal();
  if (in_.prewarm) in_.prewarm->prewarm_for_dictation(model_id, engine);
  // The capture session.
  auto [level_tx, level_rx] = velto_base::thread::make_channel<cap::LevelReading>(4);
  auto [audio_tx, audio_rx] = velto_base::thread::make_channel<std::vector<float>>(12000);
  auto drops = velto_base::thread::new_drop_counter();
  // fetch_add returns the old value, so with the counter at 6 the session is 7 and the counter now
  // reads 7 too. The callbacks below rely on that equality.
  const std::uint64_t session = sessions_->fetch_add(1) + 1;
  LiveDictation live{trace_id,
                     std::make_shared<velto_base::sync::Mutex>(),
                     std::make_shared<std::optional<LiveAsrConsumer>>(),
                     std::make_shared<core::LiveFailureSlot>(),
                     std::make_shared<std::atomic<bool>>(false),
                     session,
                     edge.role};
  // The copy shares the pointers, so the consumer stored further down through the local is also
  // seen through the member.
  live_ = live;
  // The end notifier: an edge addressed to this session, only while it is the live one.
  auto notify_end = [tx = in_.tx, sessions = sessions_, session, key = edge.role, &clock]() mutable {
    if (sessions->load() != session) return;
    (void)tx.try_send(KeyEdge{key, EdgeKind::Ended, clock.monotonic(), session});
  };
  // The live failure reporter: keeps the first failure and stops the capture of its session.
  auto report_failure = [notify_end, sessions = sessions_, session, slot = live.slot](core::LiveFailureStage stage,
                                                                                      std::string message) mutable {
    if (sessions->load() != session) return;
    if (!slot->live_failure_record(stage, std::move(message))) return;
    notify_end();
  };
  cap::CaptureFailureNotifier notifier(
      [report_failure](std::string text) mutable { report_failure(core::LiveFailureStage::Capture, std::move(text)); });
  // The capture.
  std::vector<cap::CaptureTap> taps;
  taps.push_back(cap::CaptureTap{std::move(audio_tx), drops});
  auto started = cap::start_live_capture(app.process().capture, s_.platform->audio,
                                         std::optional<cap::LevelSender>(std::move(level_tx)), std::move(taps), plan->order,
                                         cap::DeviceLostCallback(notify_end), notifier, clock);
  // Taken before the branch, so a failed start reports its latency as well.
  const auto latency = velto_base::clock::elapsed_ms(edge.at, clock.monotonic());
  if (!started) {
    reset_tracker();
    capture_.reset();
    pending_.reset();
    // A failed start still hands the finisher a job, with the error text and the failure slot in
    // place of a recording.
    CaptureJob job;
    job.trace_id = trace_id;
    job.model_id = model_id;
    job.outcome = CaptureFailed{cap::capture_error_to_string(started.error())};
    job.slot = live.slot;
    job.start_latency_ms = latency;
    job.markdown_start = markdown;
    job.hold_owned = owned.has_value();
    job.engine = engine;
    if (in_.finisher) in_.finisher(std::move(job));
    return;
  }
  // 17.1 A meeting that started meanwhile.
  if (meeting_recording()) {
    // The capture is already running here, so it is handed to the refusal and never stored in the
    // driver.
    live_.reset();
    refuse_during_meeting(trace_id, std::move(*started));
    return;
  }
  capture_ = std::move(*started);
  start_capture_level_forwarder(app, std::move(level_rx));
  auto consumer = spawn_consumers(engine, std::move(audio_rx), drops, model_id, trace_id,
                                  [report_failure, drops](std::string message) mutable {
                                    // Lost audio can make the engine fail, so the drop count picks
                                    // the stage: 0 drops reports Asr, 3 drops reports Capture.
                                    report_failure(drops->load() == 0 ? core::LiveFailureStage::Asr
                                                                      : core::LiveFailureStage::Capture,
                                                   std::move(message));
                                  });
  {
    // The slot is shared through the live state, hence the lock. Resetting first leaves it empty
    // when no consumer was spawned.
    velto_base::sync::LockGuard lock(*live.consumer_lock);
    live.consumer->reset();
    if (consumer) live.consumer->emplace(std::move(*consumer));
  }
  register_cancel_shortcut(s_, in_.tx, trace_id);
  // Asked again because the plan's answer dates from before the capture started, and the hold may
  // have changed since.
  const auto hold_now = owned_hold_session(*s_.hold);
  const bool hold_owned = hold_now.has_value();
  const std::uint64_t started_at_ms = velto_base::clock::unix_ms(clock);
  if (plan->auto_stop_enabled) {
    NoSoundWatch w;
    w.trace_id = trace_id;
    w.check.start = clock.monotonic();
    w.next_tick = clock.monotonic() + kNoSoundTick;
    w.epoch = session;
    w.started_at_ms = started_at_ms;
    w.hold_owned = hold_owned;
    w.can_click = app.states().overlay_present.load();
    w.key = edge.role;
    w.signal = capture_->shared();
    in_.keep_recording_token->store(0);
    watch_ = std::move(w);
  }
  pending_ = PendingDelivery{trace_id, model_id, latency, markdown, hold_owned, engine};
  if (!hold_now) {
    overlay::show_dictation_overlay(app, overlay::DictationStatePayload::recording(started_at_ms, false));
  } else {
    delayed_recording_overlay(app, s_.tracker, s_.hold, *hold_now, started_at_ms, true);
  }
}

}  // namespace velto_app_lib::dictation
