/*
 * Turns a key press into a running dictation, or refuses it. The start runs through ordered checks
 * (a wipe, a meeting, unfinished capture or speech work, settings, the model), and each path that
 * ends without a running capture resets the tracker. Once the checks pass, audio flows from the
 * capture through a channel into a consumer, which either cuts segments or feeds a streaming
 * model. Callbacks from the capture and the consumer carry a session number, so they can report a
 * failure or ask for an end only while their session is the newest. A successful start leaves its
 * state in live_, capture_ and pending_, plus watch_ when auto-stop is on.
 */
#include <random>

#include <fmt/format.h>

#include "velto_app_lib/hotkey/dictation_platform.hpp"
#include "velto_app_lib/hotkey/driver.hpp"
#include "velto_app_lib/hotkey/driver_internal.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/hotkey/log_target.hpp"
#include "velto_app_lib/hotkey/notices.hpp"
#include "velto_app_lib/hotkey/overlay.hpp"
#include "velto_app_lib/hotkey/prewarm.hpp"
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

namespace velto_app_lib::hotkey {
namespace {

namespace cap = velto_core::capture;
namespace core = velto_core::hotkey;
namespace pr = velto_core::pipeline_runner;
using namespace std::chrono_literals;

// A fresh ULID: 48 bits of Unix milliseconds and 80 random bits, Crockford base 32.
std::string new_ulid(std::uint64_t unix_ms) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // Each thread seeds its own generator once, on its first call, so callers on different threads
  // need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // 128 bits as two halves: 48 time bits and 16 random bits high, 64 random bits low.
  std::uint64_t hi = ((unix_ms & 0xFFFFFFFFFFFFull) << 16) | (rng() & 0xFFFFull);
  std::uint64_t lo = rng();
  std::string out(26, '0');
  // Filled from the last character back, five bits at a time. 26 characters hold 130 bits but the
  // value has 128, so the first character is never above 7. The time fills the first ten
  // characters, so ids from different milliseconds sort by time, while ids from the same
  // millisecond sort at random.
  for (int i = 25; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kAlphabet[lo & 31];
    // The five lowest bits of hi move into the top of lo (64 - 5 = 59) before hi itself shifts.
    // Swapping these two lines would lose those bits.
    lo = (lo >> 5) | ((hi & 31) << 59);
    hi >>= 5;
  }
  return out;
}

// The speech models a dictation can use and how each runs.
struct EngineResolution {
  // Empty means the model can't be used, and only then does reason hold text. The reasons are
  // string literals, so the view stays valid after the return.
  std::optional<EngineKind> kind;
  std::string_view reason;
};
// Looks the id up in the catalog exactly as given, so a retired id must be mapped to its successor
// first, as start_sequence does. Catalog kinds other than NemotronStreaming run as Segmented.
EngineResolution resolve_engine(std::string_view model_id) {
  const auto* entry = velto_asr::models::find_catalog_entry(model_id);
  if (!entry) return {std::nullopt, "unknown_model"};
  if (!entry->enabled) return {std::nullopt, "model_disabled"};
  const bool streaming = entry->kind == velto_asr::models::EngineKind::NemotronStreaming;
  return {streaming ? EngineKind::Streaming : EngineKind::Segmented, {}};
}

// The owned hold-key press, if the hold key's own press owns the dictation.
std::optional<std::uint64_t> owned_hold_session(core::HoldShared& hold) {
  // Tag and epoch are read under one lock so that they belong to the same press. The answer can be
  // out of date once the lock is released, which is why start_sequence asks again after the
  // capture has opened.
  std::lock_guard lock(hold.mu);
  if (hold.press_tag == core::PressTag::None) return std::nullopt;
  return hold.armed_epoch;
}

}  // namespace

// Serves both meeting checks of start_sequence: the early one passes no capture, the late one
// hands over the capture it has just opened. A capture that fails to stop is only logged, and the
// notice and the tracker reset still follow.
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

// The order matters: every check that can refuse without the microphone comes before the capture
// opens, and before other language-model work is told to yield. Only the meeting check is repeated
// afterwards.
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
  // The platform's own hook wins when it is set, otherwise the meeting session counter decides. It
  // is a lambda because the answer is needed twice and may change between the two calls.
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
  // Three states: empty lets the start go on, false means earlier work is still finishing, true
  // means the microphone is stuck. A capture still in flight is looked at first, so it decides
  // even when speech work is unfinished too.
  std::optional<bool> refuse_stalled;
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
  // Tests whether a value is present, not what it is: a stored false also enters and refuses.
  if (refuse_stalled) {
    if (*refuse_stalled) {
      post_notice(app, trace_id, "Velto: restart needed", "The microphone didn't stop, so restart Velto to dictate again.",
                  std::nullopt, "capture-stalled");
    } else if (owned) {
      {
        // The inner block sets the mark and releases the lock before the same hold state is passed
        // to deferred_refusal_notice, so the mark is already in place when that call begins.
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
    // The settings are copied out in short locked blocks, and the lock is free while
    // effective_asr_model_id works on the same state. The values are therefore not one snapshot: a
    // change made in between can show in order but not in auto_stop_enabled.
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
  const std::string model_id = velto_asr::models::resolve_retired_model_id(*model);
  {
    std::lock_guard lock(st->settings_lock);
    order = st->config.input_device_order;
  }
  bool markdown = false;
  {
    // Copied now because the failure path below resets the tracker before it fills in its job.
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
  auto [audio_tx, audio_rx] = velto_base::thread::make_channel<std::vector<float>>(12000);
  auto drops = velto_base::thread::new_drop_counter();
  // fetch_add returns the old value, so a counter at 4 makes this session 5 and leaves 5 in the
  // counter. Callbacks of session 4 then see a mismatch and do nothing.
  const std::uint64_t session = sessions_->fetch_add(1) + 1;
  LiveDictation live{trace_id,
                     std::make_shared<std::mutex>(),
                     std::make_shared<std::optional<LiveAsrConsumer>>(),
                     std::make_shared<core::LiveFailureSlot>(),
                     std::make_shared<std::atomic<bool>>(false),
                     session,
                     edge.role};
  // The copy shares the lock, the consumer and the failure slot with the local live, so the
  // consumer stored through live further down is visible through live_ as well.
  live_ = live;
  // The end notifier: an edge addressed to this session, only while it is the live one.
  auto notify_end = [tx = in_.tx, sessions = sessions_, session, key = edge.role, &clock]() mutable {
    // A new session can still begin right after this test, so the edge also carries its session
    // number for the receiver to compare. The clock is captured by reference and must outlive
    // these callbacks.
    if (sessions->load() != session) return;
    (void)tx.try_send(KeyEdge{key, EdgeKind::Ended, clock.monotonic(), session});
  };
  // The live failure reporter: keeps the first failure and stops the capture of its session.
  auto report_failure = [notify_end, sessions = sessions_, session, slot = live.slot](core::LiveFailureStage stage,
                                                                                      std::string message) mutable {
    if (sessions->load() != session) return;
    // The consumer and the capture can both fail in one session. A failure that isn't recorded
    // returns here, so it sends no second end edge.
    if (!slot->live_failure_record(stage, std::move(message))) return;
    notify_end();
  };
  cap::CaptureFailureNotifier notifier(
      [report_failure](std::string text) mutable { report_failure(core::LiveFailureStage::Capture, std::move(text)); });
  // 16. The capture.
  std::vector<cap::CaptureTap> taps;
  taps.push_back(cap::CaptureTap{std::move(audio_tx), drops});
  // A lost device calls notify_end directly, so it ends the dictation without recording a failure,
  // while other capture failures go through notifier into the slot.
  auto started = cap::start_live_capture(s_.platform->audio, std::optional<cap::LevelSender>(std::move(level_tx)),
                                         std::move(taps), order, cap::DeviceLostCallback(notify_end), notifier, clock);
  // Runs from the key edge until the capture call returns, so it includes the checks and the
  // opening of the device. Failed and successful starts both report it.
  const auto latency = velto_base::clock::elapsed_ms(edge.at, clock.monotonic());
  if (!started) {
    // No notice is posted here: the error text travels in the job, and the finisher, if one is
    // set, takes it from there.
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
    // Opening the capture takes time, so a meeting may have begun since the first check. The
    // capture is still owned by started and hasn't reached capture_, so moving it into the refusal
    // hands over the only owner.
    live_.reset();
    refuse_during_meeting(trace_id, std::move(*started));
    return;
  }
  capture_ = std::move(*started);
  start_capture_level_forwarder(app, std::move(level_rx));
  auto consumer = spawn_consumers(engine, std::move(audio_rx), drops, model_id, trace_id,
                                  [report_failure, drops](std::string message) mutable {
                                    // Drops decide the blame: with a count of 0 the failure counts
                                    // as Asr, with a count of 3 as Capture, since the consumer was
                                    // then missing audio.
                                    report_failure(drops->load() == 0 ? core::LiveFailureStage::Asr
                                                                      : core::LiveFailureStage::Capture,
                                                   std::move(message));
                                  });
  {
    // live_ shares this slot, so it is filled under its lock. If the consumer failed to spawn, the
    // end edge has only been queued by now, and the start still runs to its end.
    std::lock_guard lock(*live.consumer_lock);
    live.consumer->reset();
    if (consumer) live.consumer->emplace(std::move(*consumer));
  }
  register_cancel_shortcut(s_, in_.tx, trace_id);
  // Read afresh, since the hold press may have changed while the capture opened. The value from
  // the top of the method serves only the refusal and the failed start.
  const auto hold_now = owned_hold_session(*s_.hold);
  const bool hold_owned = hold_now.has_value();
  const std::uint64_t started_at_ms = velto_base::clock::unix_ms(clock);
  if (auto_stop_enabled) {
    NoSoundWatch w;
    w.trace_id = trace_id;
    // Elapsed time is measured on the monotonic clock, which wall-clock changes don't move. The
    // first tick falls one period later: a start at 1000 ms gives 1250 ms.
    w.check.start = clock.monotonic();
    w.next_tick = clock.monotonic() + kNoSoundTick;
    w.epoch = session;
    w.started_at_ms = started_at_ms;
    w.hold_owned = hold_owned;
    w.can_click = static_cast<bool>(app.state<shell::OverlayPresent>());
    w.key = edge.role;
    // Needs capture_, so the watch can be built only after the capture has been moved there.
    w.signal = capture_->shared();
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

// Spawn failures come back as an UnavailableConsumer with a reason, not as an empty optional, and
// on_failure is called as well, so the caller can store the result in the same way in every case.
std::optional<LiveAsrConsumer> Driver::spawn_consumers(EngineKind engine,
                                                       velto_base::thread::Receiver<std::vector<float>> tap,
                                                       velto_base::thread::DropCounter drops,
                                                       const std::string& model_id, const std::string& trace_id,
                                                       std::function<void(std::string)> on_failure) {
  if (engine == EngineKind::Segmented) {
    velto_core::segmentation::SegmentationInputs in;
    in.tap = std::move(tap);
    in.dropped = drops;
    in.vad_factory = s_.platform->vad_factory;
    in.lifecycle = s_.lifecycle;
    in.model_id = model_id;
    in.config = velto_core::segmentation::kDictationBoundaryConfig;
    // Copied, not moved, because on_failure is called again below if the spawn fails.
    in.observer = on_failure;
    auto h = velto_core::segmentation::spawn_segmentation_consumer(std::move(in));
    if (h) return LiveAsrConsumer(pr::SegmentationConsumer{std::move(*h), drops});
    velto_base::logging::error(kTarget, "segmentation consumer failed to spawn", {{"trace_id", trace_id}, {"err", h.error()}});
    on_failure("segmentation consumer failed to spawn: " + h.error());
    return LiveAsrConsumer(pr::UnavailableConsumer{velto_core::trace::AsrFallbackReason::ConsumerSpawnFailed});
  }
  // Only the streaming engine needs this claim. It is taken before the feed is spawned and then
  // moved into the request, so the claim travels with the feed and not with this method.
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

}  // namespace velto_app_lib::hotkey
