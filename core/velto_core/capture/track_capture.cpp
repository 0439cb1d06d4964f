/*
 * Captures one meeting track, microphone or loopback, on a thread of its own. open_track_capture
 * starts that thread, and run_track_source opens the device, prepares ring, denoise chain and
 * worker, then plays the stream and supervises it. The device callback fills the ring, and the
 * worker is given its reading end and the consumer for the finished blocks. A caller uses
 * request_track_stop and then stop_track_capture, which waits for the report on a channel. The
 * worker must exist before the stream, and the stream must be gone before the worker is joined.
 */
#include "velto_core/capture/track_capture.hpp"

#include <fmt/format.h>

#include "velto_core/capture/live.hpp"
#include "velto_core/capture/mic_source.hpp"
#include "velto_core/capture/open_device.hpp"
#include "velto_core/capture/stream.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/capture/log_target.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::capture {
namespace {
}

void ResolvedDeviceSlot::store_resolved_track_device(TrackResolvedDevice device) {
  velto_base::sync::LockGuard lock(mu_);
  value_ = std::move(device);
}

// Hands out a copy made under the lock, so the reader's value stays whole if another device is
// stored meanwhile.
std::optional<TrackResolvedDevice> ResolvedDeviceSlot::get() const {
  velto_base::sync::LockGuard lock(mu_);
  return value_;
}

TrackResult run_track_source(AudioHost& host, TrackLevelRoute route, TrackSelection selection, Sender<TrackBlock> consumer,
                             Receiver<StopCommand> stop, OverrunCounter overruns, std::shared_ptr<LiveCaptureShared> shared,
                             CaptureFailureNotifier notifier_in, DeviceLostCallback on_device_lost,
                             const velto_base::clock::Clock& clock) {
  const bool mic = selection.track == MeetingTrack::Microphone;
  std::optional<CaptureFailureNotifier> notifier = std::move(notifier_in);

  auto opened = resolve_and_open_device(host, selection.order, !mic);
  if (!opened) return std::unexpected(opened.error());
  velto_platform::audio::StreamConfig config;
  // Loopback records what an output device plays, so its format comes from the output
  // configuration and not from an input one.
  if (mic) {
    auto c = default_input_config_of(opened->device);
    if (!c) {
      return std::unexpected(CaptureError::device_error("the microphone track has no usable input config on \"" +
                                                        opened->name.value_or("<unnamed>") + "\": " + c.error()));
    }
    config = *c;
  } else {
    auto c = loopback_output_config(opened->device, opened->name);
    if (!c) return std::unexpected(c.error());
    config = *c;
  }

  const auto& choice = opened->choice;
  TrackResolvedDevice resolved;
  // An index past the end of the order stands for the system default: with two entries, index 2
  // gives "system_default".
  resolved.entry_key = choice.entry_index < selection.order.size() ? entry_key(selection.order[choice.entry_index]) : "system_default";
  resolved.device_name = opened->name;
  resolved.transport = choice.transport;
  // Capped so that it fits the narrow field: index 12 is stored as rank 9.
  resolved.rank = static_cast<std::uint8_t>(std::min<std::size_t>(choice.entry_index, 9));
  // Published before the stream is built, so the chosen device is known even when a later step
  // fails.
  selection.resolved->store_resolved_track_device(std::move(resolved));
  velto_base::logging::info(kTarget, mic ? "meeting track resolved its input device" : "meeting track resolved its loopback device",
                {{"track", mic ? "microphone" : "loopback"},
                 {"device", opened->name.value_or("<unnamed>")},
                 {"choice", debug_text(choice)}});

  auto slot = std::make_shared<StreamErrorSlot>();
  BuiltRing ring = build_ring(config.sample_rate, config.channels, overruns);

  // For failures before supervision starts: reports the text and releases the loss callback, so
  // that a failed start is not also announced as a lost device.
  auto fail = [&](std::string text) {
    if (notifier) notifier->notify_capture_failure(text);
    on_device_lost.release();
  };

  auto chain = DenoiseChain::load_gtcrn(config.sample_rate, false);
  if (chain && route.origin != 0) {
    // A track that starts partway into the timeline needs its chain set to that origin. A failed
    // reset is folded into chain, so the check below handles both errors.
    if (auto r = chain->reset_denoise_chain(route.origin); !r) chain = std::unexpected(r.error());
  }
  if (!chain) {
    fail(chain.error());
    return std::unexpected(CaptureError::device_error(
        fmt::format("could not build this track's denoise chain at {} Hz: {}", config.sample_rate, chain.error())));
  }

  TrackWorkerState state;
  state.consumer = std::move(consumer);
  state.level = std::move(route.level);
  state.chain = std::move(*chain);
  state.channels = config.channels == 0 ? 1 : config.channels;
  state.rate = config.sample_rate;
  state.ring = std::move(ring.consumer);
  state.shared = shared;
  state.overruns = overruns;
  state.origin = route.origin;
  // Kept as a pointer, so the clock must outlive the worker.
  state.clock = &clock;
  auto position = std::make_shared<StreamPosition>();
  state.position = position;
  auto worker = spawn_track_worker(std::move(state));
  if (!worker) {
    fail(worker.error());
    return std::unexpected(CaptureError::device_error("failed to spawn track worker thread: " + worker.error()));
  }

  // Has to happen before the producer moves into the stream's callbacks, and needs the worker's
  // parker, which is why the worker is spawned first.
  ring.producer.set_worker(worker->parker);
  auto stream = build_input_stream(host, opened->device, config, slot, std::move(ring.producer));
  if (!stream) {
    fail(capture_error_to_string(stream.error()));
    (void)join_track_worker(*worker);
    return std::unexpected(stream.error());
  }
  // The closure holds a bare pointer to the stream, so each path that destroys the stream detaches
  // it first. It is attached before play, so the position can be read from the first audio on.
  position->attach([s = stream->get()] { return s->captured_samples(); });
  if (auto p = (*stream)->play(); !p) {
    const std::string text = "failed to start track stream: " + p.error();
    fail(text);
    position->detach();
    stream->reset();
    (void)join_track_worker(*worker);
    return std::unexpected(CaptureError::device_error(text));
  }

  // Blocks here for the length of the recording; the teardown below runs once supervision returns.
  supervise_recording(stop, notifier, *slot, [&] { return worker->finished(); }, overruns, on_device_lost, clock);

  notifier.reset();
  stop.release();
  if (auto p = (*stream)->pause(); !p) {
    velto_base::logging::warn(kTarget,
                  "failed to pause the track's input stream before drop; the device may stay held (known CoreAudio "
                  "behaviour)",
                  {{"err", p.error()}});
  }
  position->detach();
  // Destroying the stream destroys its callbacks and with them the ring's producer, so no more
  // audio can arrive while the worker is joined.
  stream->reset();
  auto report = join_track_worker(*worker);
  if (auto first = shared->first_buffer_at()) {
    velto_base::logging::info("velto_core::meeting", "the meeting track's first device buffer reached its capture worker",
                  {{"track", mic ? "mic" : "system"}, {"capture_open_ms", ms_between(shared->started_at, *first)}});
  }
  return report;
}

// A capture dropped without stop_track_capture leaves its thread running on its own, since joining
// here could block the caller without limit.
TrackCapture::~TrackCapture() {
  if (thread_.joinable()) thread_.detach();
}

std::expected<TrackCapture, CaptureError> open_track_capture(AudioHostPtr host, TrackLevelRoute route, TrackSelection selection,
                                                             Sender<TrackBlock> consumer,
                                                             DeviceLostCallback on_device_lost,
                                                             CaptureFailureNotifier notifier,
                                                             const velto_base::clock::Clock& clock) {
  // Checked before the thread exists, so a mismatch comes back directly to the caller and no
  // device is touched.
  if (selection.track != route.track) {
    return std::unexpected(CaptureError::device_error("a meeting track was asked to open with a selection for the other track"));
  }
  auto [stop_tx, stop_rx] = make_channel<StopCommand>();
  auto [report_tx, report_rx] = make_channel<TrackResult>();
  auto overruns = new_counter();
  auto shared = std::make_shared<LiveCaptureShared>(clock.monotonic());
  struct Inputs {
    AudioHostPtr host;
    TrackSelection selection;
    Sender<TrackBlock> consumer;
    Receiver<StopCommand> stop;
    Sender<TrackResult> report;
    TrackLevelRoute route;
    OverrunCounter overruns;
    std::shared_ptr<LiveCaptureShared> shared;
    CaptureFailureNotifier notifier;
    DeviceLostCallback on_lost;
    const velto_base::clock::Clock* clock;
  };
  // The thread shares ownership of its inputs, so they stay valid after this function returns. The
  // clock is the exception: it is held by address and must outlive the thread, even a detached
  // one.
  auto in = std::make_shared<Inputs>(Inputs{std::move(host), std::move(selection), std::move(consumer), std::move(stop_rx),
                                            std::move(report_tx), std::move(route), overruns, shared, std::move(notifier),
                                            std::move(on_device_lost), &clock});
  auto body = [in]() mutable {
    Inputs& i = *in;
    // A copy kept outside the call, so a failure can still be reported after an exception has
    // unwound run_track_source.
    CaptureFailureNotifier keep = i.notifier;
    TrackResult result = [&]() -> TrackResult {
      // No exception may leave the thread body; it is turned into an error result, so the waiting
      // side still gets a report.
      try {
        return run_track_source(*i.host, std::move(i.route), std::move(i.selection), std::move(i.consumer), std::move(i.stop),
                                i.overruns, i.shared, i.notifier, std::move(i.on_lost), *i.clock);
      } catch (...) {
        auto e = worker_panic_error(velto_base::thread::panic_payload_text(std::current_exception()));
        keep.notify_capture_failure(capture_error_to_string(e));
        return std::unexpected(e);
      }
    }();
    (void)i.report.try_send(std::move(result));
    in.reset();
  };
  auto th = velto_base::thread::spawn(kTrackCaptureThread, std::move(body));
  if (!th) return std::unexpected(CaptureError::device_error("failed to spawn track thread: " + th.error()));
  TrackCapture c;
  c.stop_ = std::move(stop_tx);
  c.report_ = std::move(report_rx);
  c.thread_ = std::move(*th);
  c.shared_ = shared;
  return c;
}

// Only posts the request and returns at once, so several tracks can be told to stop before any of
// them is waited for.
void request_track_stop(TrackCapture& capture) { (void)capture.stop_.try_send(StopCommand{std::chrono::nanoseconds(0)}); }

// Sends no stop itself: without an earlier request_track_stop it waits for the track to end by
// itself or for the deadline to pass.
TrackResult stop_track_capture(TrackCapture capture, std::chrono::nanoseconds deadline) {
  const bool audio_started = capture.shared_->audio_started();
  // A placeholder that recv_within overwrites; it is returned only after a value was received.
  TrackResult result = std::unexpected(CaptureError::device_error(""));
  switch (recv_within(capture.report_, deadline, result)) {
    case RecvStatus::Value: {
      // The report is the thread's last real work, so this join is short.
      auto joined = capture.thread_.join();
      if (!joined) return std::unexpected(CaptureError::device_error("the meeting track thread panicked"));
      return result;
    }
    case RecvStatus::Closed:
      capture.thread_.detach();
      return std::unexpected(CaptureError::device_error("the meeting track thread ended without reporting"));
    case RecvStatus::Timeout:
      break;
  }
  velto_base::logging::error(kTarget,
                 "a meeting track did not stop in time; detaching its thread so the session's stop sequence continues (it "
                 "may hold the device until the audio stack unblocks)",
                 {{"waited_ms", std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count()},
                  {"audio_started", audio_started}});
  // Joining would wait past the deadline on a thread that may be stuck in the audio system.
  // Detached, it still owns its inputs and can finish later.
  capture.thread_.detach();
  return std::unexpected(CaptureError::stop_timeout(deadline, audio_started));
}

}  // namespace velto_core::capture
