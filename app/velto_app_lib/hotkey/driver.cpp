/*
 * Turns key edges into dictations: one loop receives edges, passes them through the chord tracker,
 * and starts, stops or cancels the microphone capture accordingly. A start opens the capture and a
 * speech consumer that reads it live; a stop hands both to a blocking-pool job, which builds a
 * CaptureJob for the finisher. Each start that gets as far as opening a capture takes a new
 * session number, and callbacks from other threads come back as edges stamped with it, so late
 * ones are dropped. Between edges the same loop runs a periodic check that can end a recording
 * without sound.
 */
#include "velto_app_lib/hotkey/driver.hpp"

#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "velto_app_lib/hotkey/dictation_platform.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/hotkey/notices.hpp"
#include "velto_app_lib/meeting/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/helpers.hpp"
#include "velto_app_lib/shell/states.hpp"
#include "velto_asr/models.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/asr/live_feed.hpp"
#include "velto_core/capture/capture_error.hpp"
#include "velto_core/segmentation/boundary.hpp"
#include "velto_app_lib/hotkey/log_target.hpp"

namespace velto_app_lib::hotkey {
namespace {

constexpr std::chrono::milliseconds kTick{250};
namespace cap = velto_core::capture;
namespace core = velto_core::hotkey;
namespace pr = velto_core::pipeline_runner;
using velto_core::hotkey::ChordAction;
using velto_core::hotkey::ChordPhase;
using namespace std::chrono_literals;

// One flag for the whole process, raised by stop_capture when a stop times out before any audio
// started. start_sequence reads it only while a capture is still in flight, to choose between
// asking for a restart and asking to try again.
std::atomic<bool>& capture_stalled() {
  static std::atomic<bool> stalled{false};
  return stalled;
}

// A fresh ULID: 48 bits of Unix milliseconds and 80 random bits, Crockford base 32.
std::string new_ulid(std::uint64_t unix_ms) {
  // The alphabet is in ascending character order and the time fills the highest bits, so ids from
  // different milliseconds sort by time as plain text. Within one millisecond the order is random.
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // 128 bits as two halves: 48 time bits and 16 random bits high, 64 random bits low.
  std::uint64_t hi = ((unix_ms & 0xFFFFFFFFFFFFull) << 16) | (rng() & 0xFFFFull);
  std::uint64_t lo = rng();
  std::string out(26, '0');
  // Writes from the last character to the first, five bits at a time. Each step shifts the pair
  // right as one 128-bit number, with the low five bits of hi refilling the top of lo. The 26
  // characters could hold 130 bits, so the first one carries only three and is at most '7'.
  for (int i = 25; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kAlphabet[lo & 31];
    lo = (lo >> 5) | ((hi & 31) << 59);
    hi >>= 5;
  }
  return out;
}

// The speech models a dictation can use and how each runs.
struct EngineResolution {
  // Empty when the model can't be used; reason then says why and ends up in the log and in the
  // user's notice.
  std::optional<EngineKind> kind;
  std::string_view reason;
};
EngineResolution resolve_engine(std::string_view model_id) {
  const auto* entry = velto_asr::models::find_catalog_entry(model_id);
  if (!entry) return {std::nullopt, "unknown_model"};
  if (!entry->enabled) return {std::nullopt, "model_disabled"};
  const bool streaming = entry->kind == velto_asr::models::EngineKind::NemotronStreaming;
  return {streaming ? EngineKind::Streaming : EngineKind::Segmented, {}};
}

std::string_view edge_key_name(EdgeKey k) { return velto_core::hotkey::role_name(k); }

// The owned hold-key press, if the hold key's own press owns the dictation.
std::optional<std::uint64_t> owned_hold_session(core::HoldShared& hold) {
  std::lock_guard lock(hold.mu);
  if (hold.press_tag == core::PressTag::None) return std::nullopt;
  return hold.armed_epoch;
}

}  // namespace

// Whole seconds since the last audio buffer, rounded down. last_buffer_ms counts from started_at:
// with the last buffer at 1200 ms and now at 4100 ms the gap is 2900 ms, which gives 2. A buffer
// stamped at or after now gives 0 and not a negative duration.
std::uint64_t signal_gap_seconds(const cap::LiveCaptureShared& shared, velto_base::clock::MonoTime now) {
  const auto mark = shared.started_at + std::chrono::milliseconds(shared.last_buffer_ms.load());
  if (now <= mark) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - mark).count());
}

std::string capture_level_json(const cap::LevelReading& r) {
  // JSON has no infinity or NaN, and a level of zero amplitude is minus infinity in decibels, so
  // values that aren't finite are written as null.
  auto num = [](double v) { return std::isfinite(v) ? fmt::format("{}", v) : std::string("null"); };
  return fmt::format(R"({{"peakDbfs":{},"rmsDbfs":{},"isSilent":{}}})", num(r.peak_dbfs), num(r.rms_dbfs),
                     r.silent ? "true" : "false");
}

void start_capture_level_forwarder(shell::App& app, velto_base::thread::Receiver<cap::LevelReading> levels) {
  auto rx = std::make_shared<velto_base::thread::Receiver<cap::LevelReading>>(std::move(levels));
  auto epoch = overlay_epoch(app);
  // The epoch is entered before the thread exists, and each successful enter() needs exactly one
  // leave(): by the thread when the channel closes, or below when the spawn fails. The detached
  // thread uses app by reference, so the pair has to stay balanced on both paths.
  if (!epoch->enter()) return;
  auto t = velto_base::thread::spawn("velto-capture-level-forward", [&app, rx, epoch] {
    while (auto r = rx->recv()) (void)app.shell().emit("capture-level-tick", capture_level_json(*r));
    epoch->leave();
  });
  if (!t) {
    epoch->leave();
    velto_base::logging::warn(kTarget,
                              "failed to spawn the capture-level-tick forwarder thread; the capture bar's EQ will not "
                              "animate this recording (the recording itself is unaffected)",
                              {{"err", t.error()}});
    return;
  }
  t->detach();
}

void register_cancel_shortcut(DictationServices& s, EdgeSender tx, std::string_view trace_id) {
  auto& shortcuts = s.platform->shortcuts;
  // Starts out as the error for a desktop without global shortcuts, so that case and a refused
  // registration share the log line and the notice below. Neither stops the recording.
  std::expected<void, std::string> r = std::unexpected(std::string("no global shortcuts on this desktop"));
  if (shortcuts) {
    r = register_own_chord(*shortcuts, cancel_chord(), [tx](ShortcutState state, velto_base::clock::MonoTime at) mutable {
      // Only the press counts. The edge it sends has no session stamp, so the driver's check for
      // outdated sessions doesn't apply to it.
      if (state != ShortcutState::Pressed) return;
      (void)tx.try_send(KeyEdge{EdgeKey::Cancel, EdgeKind::Pressed, at, std::nullopt});
    });
  }
  if (r) return;
  velto_base::logging::warn(kTarget, "failed to register cancel (Escape) shortcut", {{"err", r.error()}});
  post_notice(*s.app, trace_id, "Velto: cancel unavailable",
              "Escape won't cancel this recording. Another app may be using it.", std::nullopt, "cancel-unavailable");
}

void unregister_cancel_shortcut(DictationServices& s) {
  if (s.platform->shortcuts) (void)s.platform->shortcuts->unregister_chord(platform_chord(cancel_chord()));
}

// Stops the capture and sorts the result into a CaptureEnd. A successful stop with discard set is
// a cancel, even if the device was lost; otherwise device loss keeps its audio as an early end. A
// stop error gives one of the failed ends, whether or not the audio was to be discarded.
CaptureEnd stop_capture(cap::LiveCapture capture, bool discard, bool immediate) {
  auto shared = capture.shared();
  const bool at_once = discard || immediate;
  // A normal stop asks for a tail of 250 ms, given in nanoseconds. A discard, or a stop after a
  // live failure, asks for none and uses a shorter first deadline.
  const std::uint32_t tail = at_once ? 0 : 250'000'000u;
  const std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> deadlines =
      at_once ? std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>{5s, 5s}
              : std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>{10s, 5s};
  auto r = cap::stop_live_capture(std::move(capture), tail, deadlines);
  if (r) {
    if (r->kind == cap::LiveCaptureEnd::Kind::EndedByDeviceLoss) {
      if (discard) return CaptureCancelled{std::move(r->recording)};
      return CaptureEndedEarly{std::move(r->loss_text), std::move(r->recording)};
    }
    if (discard) return CaptureCancelled{std::move(r->recording)};
    return CaptureCompleted{std::move(r->recording)};
  }
  const auto& e = r.error();
  if (e.kind == cap::CaptureErrorKind::StopTimeout && !e.audio_started) capture_stalled().store(true);
  std::string text = e.kind == cap::CaptureErrorKind::DeviceLost ? "capture device lost: " + e.text
                                                                  : cap::capture_error_to_string(e);
  const std::uint64_t samples = shared ? shared->delivered_samples.load() : 0;
  // The handle was moved into the stop, so the count comes from the shared state taken beforehand.
  // Chunks are 320 samples, rounded up: 16000 samples make 50 chunks and 16001 make 51.
  if (samples > 0) return CaptureFailedWithAudio{std::move(text), samples, (samples + 319) / 320, 16000};
  return CaptureFailed{std::move(text)};
}

// Holds back the "try again" notice until the hold press that caused the refusal has a verdict.
// The notice is posted only for Keep; a press with another verdict, or with none in time, ends
// silently. The waiting is done on a detached thread, so the driver can go on taking edges.
void deferred_refusal_notice(shell::App& app, std::string trace_id, std::shared_ptr<core::HoldShared> hold,
                             std::uint64_t session, std::shared_ptr<Sleeper> sleeper) {
  auto epoch = overlay_epoch(app);
  if (!epoch->enter()) return;
  auto t = velto_base::thread::spawn("velto-refusal-notice", [&app, trace_id, hold, session, sleeper, epoch] {
    struct Leave {
      OverlayEpoch& e;
      ~Leave() { e.leave(); }
    } leave{*epoch};
    // 1350 / 25 + 2 is 56 checks, so the wait lasts at most about 1400 ms on the sleeper's clock.
    // The lock is released before each sleep, because the verdict has to be written under it.
    constexpr int kChecks = 1350 / 25 + 2;
    for (int i = 0; i < kChecks; ++i) {
      {
        std::lock_guard lock(hold->mu);
        if (hold->verdict_epoch == session && hold->verdict != core::Verdict::None) break;
      }
      sleeper->sleep_for(25ms);
    }
    bool normal_end = false;
    {
      std::lock_guard lock(hold->mu);
      // The request may have been withdrawn, or replaced by a later press, during the wait.
      // Clearing it under the same lock as the comparison makes sure that one request leads to one
      // notice at most. The notice itself is posted after the lock is released.
      if (hold->pending_refusal_notice != session) return;
      hold->pending_refusal_notice.reset();
      normal_end = hold->verdict_epoch == session && hold->verdict == core::Verdict::Keep;
    }
    if (!normal_end) return;
    post_notice(app, trace_id, "Velto: couldn't start yet", "Velto was still finishing the last dictation, so try again.",
                std::nullopt, "previous-dictation-finishing");
  });
  if (t) {
    t->detach();
  } else {
    epoch->leave();
  }
}

// The argument has been moved from by the time s_ is set, so the services are read through in_.
// They must not be null.
Driver::Driver(DriverInputs in) : in_(std::move(in)), s_(*in_.services) {}

Driver::~Driver() {
  // Dropped without a stop: the capture handle's own end lets its thread go.
  watch_.reset();
  pending_.reset();
  capture_.reset();
  live_.reset();
}

// Without a watch there is no due time, and run() then waits for an edge without a limit.
std::optional<velto_base::clock::MonoTime> Driver::next_tick() const {
  if (!watch_) return std::nullopt;
  return watch_->next_tick;
}

// Runs ticks and edges on one thread, so the driver's own fields need no lock. A tick that is due
// goes before the next edge. The flag quit is only read between waits: with no watch running, the
// loop notices it once an edge arrives or the channel closes.
void Driver::run(velto_base::thread::Receiver<KeyEdge>& rx, const std::atomic<bool>& quit) {
  velto_base::logging::info(kTarget, "hotkey driver running");
  const auto& clock = s_.clock();
  while (!quit.load()) {
    KeyEdge edge{};
    velto_base::thread::RecvStatus status;
    if (auto due = next_tick()) {
      const auto now = clock.monotonic();
      if (*due <= now) {
        tick();
        continue;
      }
      // The wait runs on the steady clock; a manual clock in tests is driven through tick().
      status = velto_base::thread::recv_within(rx, *due - now, edge);
      if (status == velto_base::thread::RecvStatus::Timeout) {
        // The wait measures steady time while the due time belongs to the services' clock, so the
        // clock is asked again. If the two disagree, the loop just computes a new wait.
        if (clock.monotonic() >= *due) tick();
        continue;
      }
    } else {
      auto got = rx.recv();
      status = got ? velto_base::thread::RecvStatus::Value : velto_base::thread::RecvStatus::Closed;
      if (got) edge = *got;
    }
    if (status == velto_base::thread::RecvStatus::Closed) {
      velto_base::logging::warn(kTarget, "hotkey driver stopped: edge channel closed");
      break;
    }
    // Read again after the wait, so that an edge which arrives together with the shutdown doesn't
    // start a capture.
    if (quit.load()) break;
    handle_edge(edge);
  }
}

// Clears the automatic stop reason, so a stop from a received edge is delivered as AutoStop::None.
// tick() sets the reason and calls process() directly, because going through here would erase it.
void Driver::handle_edge(KeyEdge edge) {
  auto_stop_ = AutoStop::None;
  process(edge);
}

// Applies one edge to the chord tracker and carries out the action it returns. The order matters:
// outdated edges are dropped before the tracker can change phase, and the watch, failure and hold
// flags are settled before the start, stop or cancel runs.
void Driver::process(KeyEdge edge) {
  {
    std::lock_guard lock(s_.tracker->mu);
    if (s_.tracker->tracker.phase == ChordPhase::Capturing && !capture_) {
      velto_base::logging::error(kTarget, "the coordinator reads Recording with no capture held; a start arm exited without resyncing");
    }
  }
  const std::uint64_t current = sessions_->load();
  // Compares the stamp with the newest session: an edge stamped 4 is ignored once session 5 has
  // begun, so the end of an old capture can't stop the new one. Edges without a stamp, such as the
  // Escape press, pass through.
  if (edge.session && *edge.session != current) {
    velto_base::logging::debug(kTarget, "dropped a synthetic edge stamped for a capture session that is no longer live",
                               {{"key", edge_key_name(edge.role)},
                                {"kind", velto_core::hotkey::edge_name(edge.kind)},
                                {"stamp", *edge.session},
                                {"live_session", current}});
    return;
  }
  ChordAction action;
  ChordPhase phase_after;
  {
    // The lock covers just the transition. start_sequence locks the same tracker again, so holding
    // it through the action would make the driver wait for itself.
    std::lock_guard lock(s_.tracker->mu);
    action = velto_core::hotkey::chord_tracker_apply_edge(s_.tracker->tracker, edge);
    phase_after = s_.tracker->tracker.phase;
  }
  velto_base::logging::info(kTarget, "hotkey edge",
                            {{"key", edge_key_name(edge.role)},
                             {"kind", velto_core::hotkey::edge_name(edge.kind)},
                             {"action", velto_core::hotkey::action_name(action)}});
  if (action == ChordAction::StopCapture || action == ChordAction::CancelCapture) watch_.reset();
  if (action == ChordAction::CancelCapture && live_) {
    live_->slot->mark_cancelled();
    live_->cancel->store(true);
  }
  // The live session ended by itself, but the tracker has not gone back to Idle. The failure is
  // reported right away and not left to the finisher. If the slot already holds a failure, the
  // consumer is given up first, since its text will not be delivered.
  if (live_ && edge.kind == EdgeKind::Ended && edge.session && *edge.session == live_->session &&
      *edge.session == current && edge.role == live_->key && phase_after != ChordPhase::Idle) {
    if (live_->slot->live_failure_peek()) {
      if (auto c = take_consumer()) reap_stream_consumer(s_, std::move(*c));
    }
    report_dictation_failure(*s_.app, live_->trace_id, *live_->slot);
  }
  bool provisional = false;
  if (edge.role == EdgeKey::Dictate && edge.kind == EdgeKind::Cancelled) {
    // Taking the flag also clears it, so it marks one cancel only. It changes how cancel() logs
    // the discard, not what is discarded.
    std::lock_guard lock(s_.hold->mu);
    provisional = std::exchange(s_.hold->discard_pending, false);
  }
  if (edge.kind == EdgeKind::Ended && action == ChordAction::StopCapture) {
    // Records under the hold's lock that the capture ended by its own edge and not by a key,
    // before the stop begins.
    std::lock_guard lock(s_.hold->mu);
    s_.hold->session_ended = true;
  }
  switch (action) {
    case ChordAction::None: return;
    case ChordAction::StartCapture: start_sequence(edge); return;
    case ChordAction::StopCapture: stop_and_deliver(edge); return;
    case ChordAction::CancelCapture: cancel(provisional); return;
  }
}

// Every start that is refused or fails must come through here. The tracker has already accepted
// the press, and would otherwise go on reading as capturing with no capture behind it, which
// process() logs as an error.
void Driver::reset_tracker() { release_pressed(*s_.tracker); }

// The slot is shared with the stop job on the blocking pool, so it is emptied under its lock.
// Whichever side comes first gets the consumer and the other gets nothing, which keeps it from
// being joined twice.
std::optional<LiveAsrConsumer> Driver::take_consumer() {
  if (!live_) return std::nullopt;
  std::lock_guard lock(*live_->consumer_lock);
  return take_consumer_from(*live_->consumer);
}

// Called with no capture when the meeting was already recording, or with the fresh one when the
// meeting began while the microphone was opening. That capture is stopped without a tail and its
// audio dropped; a failed stop is only logged, and the notice and the tracker reset follow either
// way.
void Driver::refuse_during_meeting(const std::string& trace_id, std::optional<cap::LiveCapture> capture) {
  velto_base::logging::warn(kTarget, "dictation refused: a meeting is recording",
                            {{"trace_id", trace_id}, {"after_capture_opened", capture.has_value()}});
  if (capture) {
    auto r = cap::stop_live_capture(std::move(*capture), 0, {5s, 5s});
    if (!r) {
      velto_base::logging::warn(kTarget, "the refused dictation's capture did not stop cleanly",
                                {{"trace_id", trace_id}, {"error", cap::capture_error_to_string(r.error())}});
    }
  }
  post_notice(*s_.app, trace_id, "Velto: meeting in progress",
              "Dictation is paused while a meeting records your microphone and speakers.", AppPage::MeetingsRecorder,
              "meeting-in-progress");
  reset_tracker();
}

// Walks through the numbered checks and leaves at the first that fails, resetting the tracker each
// time. Nearly all of them come before the microphone is opened, so a refusal there has no capture
// or consumer to undo. After the capture has started, the meeting check is the only one that still
// refuses.
void Driver::start_sequence(const KeyEdge& edge) {
  shell::App& app = *s_.app;
  const auto& clock = s_.clock();
  // 1. A wipe in progress.
  if (s_.wipe_in_progress && s_.wipe_in_progress->load()) {
    velto_base::logging::warn(kTarget, "dictation refused: a remove-all-data wipe is in progress");
    reset_tracker();
    return;
  }
  // 2. The trace id.
  const std::string trace_id = new_ulid(velto_base::clock::unix_ms(clock));
  // Asked twice, before and after the capture opens. A function set on the platform takes the
  // place of the application's own meeting state.
  auto meeting_recording = [&] {
    if (s_.platform->meeting_recording) return s_.platform->meeting_recording();
    return meeting::meeting_session_active().load() != 0;
  };
  // 3. A meeting records.
  if (meeting_recording()) {
    refuse_during_meeting(trace_id, std::nullopt);
    return;
  }
  // 4-7. Unfinished work.
  const auto owned = owned_hold_session(*s_.hold);
  std::optional<bool> refuse_stalled;
  // Either kind of unfinished work refuses the start. An unfinished capture is looked at first,
  // because only it can be stalled and need a restart; recognition that is still running always
  // leads to the "try again" branch. An empty refuse_stalled means nothing is in the way.
  if (cap::capture_in_flight().load() != 0) {
    refuse_stalled = capture_stalled().load();
    velto_base::logging::warn(kTarget, "dictation refused while previous capture is still stopping",
                              {{"trace_id", trace_id}, {"stalled", *refuse_stalled}});
  } else if (s_.lifecycle->standalone->load() || s_.lifecycle->shared->load() != 0) {
    refuse_stalled = false;
    velto_base::logging::warn(kTarget, "dictation refused while previous ASR work is still finishing",
                              {{"trace_id", trace_id},
                               {"standalone", s_.lifecycle->standalone->load()},
                               {"jobs_in_flight", s_.lifecycle->shared->load()},
                               {"hold_owned", owned.has_value()}});
  }
  if (refuse_stalled) {
    if (*refuse_stalled) {
      post_notice(app, trace_id, "Velto: restart needed", "The microphone didn't stop, so restart Velto to dictate again.",
                  std::nullopt, "capture-stalled");
    } else if (owned) {
      {
        // Has to be set before the deferred thread starts, since that thread gives up when the
        // pending session isn't its own.
        std::lock_guard lock(s_.hold->mu);
        s_.hold->pending_refusal_notice = *owned;
      }
      deferred_refusal_notice(app, trace_id, s_.hold, *owned, s_.platform->sleeper);
    } else {
      post_notice(app, trace_id, "Velto: couldn't start yet", "Velto was still finishing the last dictation, so try again.",
                  std::nullopt, "previous-dictation-finishing");
    }
    reset_tracker();
    return;
  }
  // 8-11. Settings and the model.
  auto st = app.state<settings::AppState>();
  if (!st) {
    velto_base::logging::error(kTarget, "dictation failed to start: app settings unavailable", {{"trace_id", trace_id}});
    post_notice(app, trace_id, "Velto: dictation failed to start",
                "Velto's settings couldn't be read, so nothing was recorded. Try restarting Velto. If this keeps "
                "happening, report a bug.",
                AppPage::Home, "config-unavailable");
    reset_tracker();
    return;
  }
  bool auto_stop_enabled = false;
  std::optional<std::string> model;
  std::vector<velto_core::config::InputDeviceEntry> order;
  {
    std::lock_guard lock(st->settings_lock);
    auto_stop_enabled = st->config.vad_auto_stop_enabled;
  }
  model = effective_asr_model_id(*st);
  if (!model) {
    velto_base::logging::warn(kTarget, "dictation failed to start: the dictation model is still arriving",
                              {{"trace_id", trace_id}});
    post_notice(app, trace_id, "Velto: dictation failed to start",
                "The dictation model is still downloading, so nothing was recorded.", AppPage::SettingsModels,
                "dictation-model-arriving");
    reset_tracker();
    return;
  }
  // From here on the resolved id, not the configured one, goes to the engine lookup, the consumer
  // and the finished job.
  const std::string model_id = velto_asr::models::resolve_retired_model_id(*model);
  {
    std::lock_guard lock(st->settings_lock);
    order = st->config.input_device_order;
  }
  bool markdown = false;
  {
    // The tracker remembers which key began this press, so this is read under its lock and before
    // anything can reset it.
    std::lock_guard lock(s_.tracker->mu);
    markdown = s_.tracker->tracker.role == EdgeKey::Markdown;
  }
  // 12. The engine.
  const auto resolved = resolve_engine(model_id);
  if (!resolved.kind) {
    velto_base::logging::error(kTarget, "dictation failed to start: unresolvable ASR engine",
                               {{"trace_id", trace_id}, {"reason", resolved.reason}});
    post_notice(app, trace_id, "Velto: dictation failed to start",
                fmt::format("The selected speech model couldn't be used ({}), so nothing was recorded. Check your "
                            "speech model in Settings › Models.",
                            resolved.reason),
                AppPage::SettingsModels, "engine-resolution-failure");
    reset_tracker();
    return;
  }
  const EngineKind engine = *resolved.kind;
  // 13-14. Background language-model work yields; the engine warms.
  shell::signal_llm_preemption();
  if (in_.prewarm) in_.prewarm->prewarm_for_dictation(model_id, engine);
  // 15. The capture session.
  auto [level_tx, level_rx] = velto_base::thread::make_channel<cap::LevelReading>(4);
  // Both channels are bounded. Buffers lost on the audio side are counted in drops, which the tap
  // and the consumer share; the failure callback below uses that count to name the failing stage.
  auto [audio_tx, audio_rx] = velto_base::thread::make_channel<std::vector<float>>(12000);
  auto drops = velto_base::thread::new_drop_counter();
  // The new number is also the counter's new value: a counter at 6 gives session 7, and from then
  // on edges stamped 6 are outdated. It is taken before the capture starts, so that the callbacks
  // have a session to name.
  const std::uint64_t session = sessions_->fetch_add(1) + 1;
  LiveDictation live{trace_id,
                     std::make_shared<std::mutex>(),
                     std::make_shared<std::optional<LiveAsrConsumer>>(),
                     std::make_shared<core::LiveFailureSlot>(),
                     std::make_shared<std::atomic<bool>>(false),
                     session,
                     edge.role};
  // Set before the capture opens, because a callback may send an end edge as soon as audio runs.
  // The copy shares its lock, consumer slot, failure slot and cancel flag with the local one, so
  // what is stored through live below is seen through live_ as well.
  live_ = live;
  // The end notifier: an edge addressed to this session, only while it is the live one.
  auto notify_end = [tx = in_.tx, sessions = sessions_, session, key = edge.role, &clock]() mutable {
    // Can run on a capture or consumer thread, so it touches no driver field and only tries to
    // send an edge. The session may still change after this check, which is why the edge is
    // stamped and process() compares it once more.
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
  // 16. The capture.
  std::vector<cap::CaptureTap> taps;
  taps.push_back(cap::CaptureTap{std::move(audio_tx), drops});
  // Two callbacks can end the capture early. Device loss only sends the end edge, which lets the
  // stop return the audio so far as an early end. A capture failure is first written to the slot,
  // so the stop that follows is immediate and gives up the consumer.
  auto started = cap::start_live_capture(s_.platform->audio, std::optional<cap::LevelSender>(std::move(level_tx)),
                                         std::move(taps), order, cap::DeviceLostCallback(notify_end), notifier, clock);
  const auto latency = velto_base::clock::elapsed_ms(edge.at, clock.monotonic());
  if (!started) {
    // A failed start still goes to the finisher as a CaptureFailed job. It has no consumer and no
    // input device, and it uses the hold ownership read before the capture was tried.
    reset_tracker();
    capture_.reset();
    pending_.reset();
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
    // Nothing has been shown, registered or spawned for this capture yet, so dropping live_ and
    // stopping the handle is all there is to undo.
    live_.reset();
    refuse_during_meeting(trace_id, std::move(*started));
    return;
  }
  capture_ = std::move(*started);
  start_capture_level_forwarder(app, std::move(level_rx));
  auto consumer = spawn_consumers(engine, std::move(audio_rx), drops, model_id, trace_id,
                                  [report_failure, drops](std::string message) mutable {
                                    // A recogniser that fails after audio was lost is not blamed
                                    // for it: with no dropped buffers the failure counts as Asr,
                                    // with one or more it counts as Capture.
                                    report_failure(drops->load() == 0 ? core::LiveFailureStage::Asr
                                                                      : core::LiveFailureStage::Capture,
                                                   std::move(message));
                                  });
  {
    // The slot belongs to live_ too, so it is filled under the lock that take_consumer uses.
    std::lock_guard lock(*live.consumer_lock);
    live.consumer->reset();
    if (consumer) live.consumer->emplace(std::move(*consumer));
  }
  register_cancel_shortcut(s_, in_.tx, trace_id);
  // Read again because the key may have been released while the microphone was opening. The watch,
  // the pending delivery and the overlay all use this later answer.
  const auto hold_now = owned_hold_session(*s_.hold);
  const bool hold_owned = hold_now.has_value();
  const std::uint64_t started_at_ms = velto_base::clock::unix_ms(clock);
  if (auto_stop_enabled) {
    // The watch exists only when automatic stop is enabled; without it tick() does nothing. It
    // carries the session as its epoch, so the edge it may send at the end passes the check for
    // outdated sessions.
    NoSoundWatch w;
    w.trace_id = trace_id;
    w.check.start = clock.monotonic();
    w.next_tick = clock.monotonic() + kTick;
    w.epoch = session;
    w.started_at_ms = started_at_ms;
    w.hold_owned = hold_owned;
    w.can_click = static_cast<bool>(app.state<shell::OverlayPresent>());
    w.key = edge.role;
    w.signal = capture_->shared();
    // Throws away a click left over from an earlier alert, so it can't count for this recording.
    in_.keep_recording_token->store(0);
    watch_ = std::move(w);
  }
  pending_ = PendingDelivery{trace_id, model_id, latency, markdown, hold_owned, engine};
  if (!hold_now) {
    show_dictation_overlay(app, DictationStatePayload::recording(started_at_ms, false));
  } else {
    delayed_recording_overlay(app, s_.tracker, s_.hold, *hold_now, started_at_ms, true);
  }
}

std::optional<LiveAsrConsumer> Driver::spawn_consumers(EngineKind engine,
                                                       velto_base::thread::Receiver<std::vector<float>> tap,
                                                       velto_base::thread::DropCounter drops,
                                                       const std::string& model_id, const std::string& trace_id,
                                                       std::function<void(std::string)> on_failure) {
  // Both engines give back a consumer in every case. When one can't start, on_failure records the
  // failure and asks for the capture to end, and an UnavailableConsumer carries the reason on to
  // the finisher.
  if (engine == EngineKind::Segmented) {
    velto_core::segmentation::SegmentationInputs in;
    in.tap = std::move(tap);
    in.dropped = drops;
    in.vad_factory = s_.platform->vad_factory;
    in.lifecycle = s_.lifecycle;
    in.model_id = model_id;
    in.config = velto_core::segmentation::kDictationBoundaryConfig;
    in.observer = on_failure;
    auto h = velto_core::segmentation::spawn_segmentation_consumer(std::move(in));
    if (h) return LiveAsrConsumer(pr::SegmentationConsumer{std::move(*h), drops});
    velto_base::logging::error(kTarget, "segmentation consumer failed to spawn", {{"trace_id", trace_id}, {"err", h.error()}});
    on_failure("segmentation consumer failed to spawn: " + h.error());
    return LiveAsrConsumer(pr::UnavailableConsumer{velto_core::trace::AsrFallbackReason::ConsumerSpawnFailed});
  }
  // Only one standalone streaming engine may be resident, so it has to be claimed before the feed
  // is spawned. The claim moves into the request and is not kept by the driver.
  auto claim = velto_core::asr::try_claim_residency(*s_.lifecycle);
  if (!claim) {
    const std::string err = "asr engine busy: another standalone streaming engine is still active";
    velto_base::logging::error(kTarget, "standalone ASR residency is occupied", {{"trace_id", trace_id}, {"err", err}});
    on_failure("standalone ASR residency is occupied: " + err);
    return LiveAsrConsumer(pr::UnavailableConsumer{velto_core::trace::AsrFallbackReason::EngineUnavailable});
  }
  velto_core::asr::LiveFeedRequest req{std::move(tap), drops, model_id, std::move(*claim), s_.lifecycle,
                                       velto_core::asr::FailureObserverSlot(on_failure)};
  auto h = velto_core::asr::spawn_nemotron_feed(std::move(req));
  if (h) return LiveAsrConsumer(pr::StreamingConsumer{std::move(*h), drops});
  velto_base::logging::error(kTarget, "streaming consumer failed to spawn", {{"trace_id", trace_id}, {"err", h.error()}});
  on_failure("streaming consumer failed to spawn: " + h.error());
  return LiveAsrConsumer(pr::UnavailableConsumer{velto_core::trace::AsrFallbackReason::ConsumerSpawnFailed});
}

void Driver::stop_and_deliver(const KeyEdge& edge) {
  shell::App& app = *s_.app;
  unregister_cancel_shortcut(s_);
  // After a recorded failure the overlay is not switched to Transcribing, since no transcript is
  // coming.
  const bool failed = live_ && live_->slot->live_failure_peek().has_value();
  if (!failed) {
    show_dictation_overlay(app, DictationStatePayload::at(DictationStage::Transcribing,
                                                          velto_base::clock::unix_ms(s_.clock())));
  }
  // Emptying both fields here frees the driver for further edges while the job works on its own
  // copies. A new start in that time is refused by the unfinished-work checks.
  auto capture = std::exchange(capture_, std::nullopt);
  auto pending = std::exchange(pending_, std::nullopt);
  // With no complete dictation there is no job to let the chord go later, so the latch is released
  // and the overlay hidden here.
  if (!capture || !pending || !live_) {
    release_latched(*s_.tracker);
    schedule_overlay_hide(app, DictationStatePayload::idle());
    return;
  }
  // The collection task: the stop and join run on the blocking pool, never here.
  auto sp = in_.services;
  // A copy, because live_ may belong to the next session by the time the job runs. The shared
  // slots inside it still belong to this one.
  auto live = *live_;
  auto finisher = in_.finisher;
  const AutoStop auto_stop = auto_stop_;
  const auto stop_at = edge.at;
  // Held by pointer so that the handler in the job can still ask for the sample count if the stop
  // throws. A handle without shared state by then counts as 0 samples.
  auto cap_ptr = std::make_shared<cap::LiveCapture>(std::move(*capture));
  auto take = [live]() -> std::optional<LiveAsrConsumer> {
    std::lock_guard lock(*live.consumer_lock);
    return take_consumer_from(*live.consumer);
  };
  (void)sp->runtime->spawn_blocking([sp, live, take, finisher, auto_stop, stop_at, cap_ptr,
                                     p = std::move(*pending)]() mutable {
    auto& s = *sp;
    // With a failure already recorded, the consumer is given up before the stop and the stop skips
    // its tail, as nothing would use the extra audio.
    if (live.slot->live_failure_peek()) {
      if (auto c = take()) reap_stream_consumer(s, std::move(*c));
    }
    const bool immediate = live.slot->live_failure_peek().has_value();
    CaptureEnd end;
    try {
      end = stop_capture(std::move(*cap_ptr), false, immediate);
    } catch (const std::exception& e) {
      const std::uint64_t samples = cap_ptr->shared() ? cap_ptr->shared()->delivered_samples.load() : 0;
      end = CaptureFailedWithAudio{fmt::format("capture collection task failed: {}", e.what()), samples,
                                   (samples + 319) / 320, 16000};
    }
    // Asked again because a failure can be recorded while the stop is running. Without this the
    // job would still pass on a consumer whose dictation has already failed.
    if (live.slot->live_failure_peek()) {
      if (auto c = take()) reap_stream_consumer(s, std::move(*c));
    }
    CaptureJob job;
    job.trace_id = p.trace_id;
    job.model_id = p.model_id;
    // Read before the end is moved into the job on the next line.
    job.input_device = capture_end_device(end);
    job.outcome = std::move(end);
    if (auto c = take()) job.consumer.emplace(std::move(*c));
    job.slot = live.slot;
    job.start_latency_ms = p.latency_ms;
    job.markdown_start = p.markdown;
    job.hold_owned = p.hold_owned;
    job.engine = p.engine;
    job.auto_stop = auto_stop;
    job.stop_edge_at = stop_at;
    // If the finisher throws, nothing further on would report the dictation or let the chord go,
    // so both are done here. The exception stays inside the job.
    try {
      if (finisher) finisher(std::move(job));
    } catch (...) {
      (void)live.slot->live_failure_record(core::LiveFailureStage::Capture, "capture sink panicked");
      report_dictation_failure(*s.app, live.trace_id, *live.slot);
      release_latched(*s.tracker);
    }
  });
}

// Discards the dictation without a job for the finisher. Unlike a delivery, the stop runs on the
// driver's own thread, so the next edge waits until it returns; asking for no tail and using the
// shorter deadline limits that wait.
void Driver::cancel(bool provisional) {
  unregister_cancel_shortcut(s_);
  schedule_overlay_hide(*s_.app, DictationStatePayload::idle());
  auto capture = std::exchange(capture_, std::nullopt);
  auto pending = std::exchange(pending_, std::nullopt);
  if (!capture || !pending || !live_) return;
  live_->slot->mark_cancelled();
  live_->cancel->store(true);
  // Given up before the stop, so the driver doesn't have to wait for recognition to finish.
  if (auto c = take_consumer()) reap_stream_consumer(s_, std::move(*c));
  auto end = stop_capture(std::move(*capture), true, true);
  std::uint64_t samples = 0;
  // Any other end, such as a stop error, leaves the count at 0 in the log line.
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

// One round of the no-sound check: take a pending click, read the signal, then show, clear or end
// the countdown. Does nothing when no recording is being watched.
void Driver::tick() {
  if (!watch_) return;
  auto& w = *watch_;
  const auto& clock = s_.clock();
  const auto now = clock.monotonic();
  const std::uint64_t now_ms = velto_base::clock::unix_ms(clock);
  // Counted from now and not from the missed due time, so a delay doesn't cause a burst of ticks:
  // a tick due at 1000 ms but run at 1400 ms is followed by one at 1650 ms.
  w.next_tick = now + kTick;
  // Reading and clearing in one step uses each click once and can't lose one that arrives in
  // between.
  const std::uint64_t token = in_.keep_recording_token->exchange(0);
  velto_core::hotkey::LevelSnapshot snap;
  if (w.signal) {
    if (s_.platform->signal_probe) {
      snap = s_.platform->signal_probe(*w.signal);
    } else {
      snap.counter = signal_gap_seconds(*w.signal, std::chrono::steady_clock::now());
      snap.flag = w.signal->sustained_silence.load() ? 1 : 0;
    }
  }
  if (token != 0) {
    // The token is the session whose alert was clicked. With session 8 live, token 7 is Stale;
    // token 8 is NoAlert if no countdown is running, and Kept if one is.
    const KeepRecordingOutcome outcome =
        token != w.epoch ? KeepRecordingOutcome::Stale : !w.check.deadline ? KeepRecordingOutcome::NoAlert : KeepRecordingOutcome::Kept;
    velto_base::logging::info(kTarget, "keep recording clicked",
                              {{"trace_id", w.trace_id},
                               {"outcome", outcome == KeepRecordingOutcome::Kept    ? "kept"
                                           : outcome == KeepRecordingOutcome::Stale ? "stale"
                                                                                    : "no_alert"}});
    // Starts the silence measurement over from now and sends a recording state without a
    // countdown. The return skips the check for this tick. Once the check has fired the click
    // comes too late, and the tick goes on as usual.
    if (outcome == KeepRecordingOutcome::Kept && !w.check.fired) {
      w.check.start = now;
      w.check.deadline.reset();
      emit_dictation_state(*s_.app, DictationStatePayload::recording(w.started_at_ms, w.hold_owned));
      return;
    }
  }
  const auto verdict = velto_core::hotkey::no_sound_check(w.check, now, snap);
  if (const auto* show = std::get_if<velto_core::hotkey::NoSoundCountdown>(&verdict)) {
    const auto remaining_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(show->remaining).count());
    velto_base::logging::warn(kTarget, "no sound reaching Velto; countdown running",
                              {{"trace_id", w.trace_id},
                               {"reason", velto_core::hotkey::no_sound_reason_name(show->reason)},
                               {"remaining_ms", remaining_ms}});
    // The overlay gets a wall-clock time in Unix milliseconds. The sum stops at the largest value,
    // so it can't wrap round to a deadline in the past.
    const std::uint64_t deadline =
        now_ms > std::numeric_limits<std::uint64_t>::max() - remaining_ms ? std::numeric_limits<std::uint64_t>::max()
                                                                          : now_ms + remaining_ms;
    NoSoundNotice notice{deadline, w.epoch,
                         static_cast<std::uint8_t>(show->reason == velto_core::hotkey::NoSoundReason::NoSignal ? 1 : 0),
                         static_cast<std::uint8_t>(w.can_click ? 1 : 0)};
    emit_dictation_state(*s_.app, DictationStatePayload::recording(w.started_at_ms, w.hold_owned, notice));
  } else if (std::holds_alternative<velto_core::hotkey::NoSoundCleared>(verdict)) {
    velto_base::logging::info(kTarget, "sound reached Velto again; no-sound alert cleared", {{"trace_id", w.trace_id}});
    emit_dictation_state(*s_.app, DictationStatePayload::recording(w.started_at_ms, w.hold_owned));
  } else if (const auto* stop = std::get_if<velto_core::hotkey::NoSoundStop>(&verdict)) {
    velto_base::logging::warn(kTarget, "no-sound countdown ended; stopping and delivering",
                              {{"trace_id", w.trace_id}, {"reason", velto_core::hotkey::no_sound_reason_name(stop->reason)}});
    // Must be set before process(), because stop_and_deliver copies it into the job.
    auto_stop_ = stop->reason == velto_core::hotkey::NoSoundReason::NoSignal ? AutoStop::NoSignal : AutoStop::Silence;
    // The stop that follows resets watch_, so w must not be used after this call. Its key, time
    // and session are copied into the edge first.
    process(KeyEdge{w.key, EdgeKind::Ended, now, w.epoch});
  }
}

}  // namespace velto_app_lib::hotkey
