/*
 * Runs one microphone capture on its own thread and hands the result back over a channel.
 * start_live_capture claims the in-flight latch, packs what the thread needs and spawns it; the
 * thread opens the device, records, and sends one result. stop_live_capture sends the stop, waits
 * a limited time, then joins the thread or detaches it. Both sides share the activity flags, the
 * overrun counter and the recording's shared state, and a new start is refused while an earlier
 * capture still holds the latch.
 */
#include "velto_core/capture/live.hpp"

#include "velto_base/logging/log.hpp"

namespace velto_core::capture {

// Does not wait: the thread may hold the microphone and the latch for a while after this object is
// gone.
LiveCapture::~LiveCapture() {
  // Released without a stop: the capture sees its command channel closed and ends alone.
  if (thread_.joinable()) thread_.detach();
}

std::expected<LiveCapture, CaptureError> start_live_capture(std::shared_ptr<CaptureActivity> activity,
                                                            AudioHostPtr host, std::optional<LevelSender> level,
                                                            std::vector<CaptureTap> taps,
                                                            std::vector<InputDeviceEntry> order,
                                                            DeviceLostCallback on_device_lost,
                                                            CaptureFailureNotifier notifier,
                                                            const velto_base::clock::Clock& clock) {
  auto [stop_tx, stop_rx] = make_channel<StopCommand>();
  auto [out_tx, out_rx] = make_channel<LiveCaptureResult>();
  auto overruns = new_counter();
  // The recording's instants stay on the real clock: a capture released without a stop may
  // outlive the caller's clock, and only the stop tail reads `clock`.
  auto shared = std::make_shared<LiveCaptureShared>(velto_base::clock::real_clock().monotonic());

  std::uint64_t expected = 0;
  // Going from 0 to 1 in one atomic step lets only one of two simultaneous starts through.
  if (!activity->in_flight.compare_exchange_strong(expected, 1)) {
    return std::unexpected(CaptureError::device_error("previous capture is still stopping"));
  }
  // Cleared only once the latch is won, so a refused start cannot wipe the mark of the capture
  // that is still stopping.
  activity->detached_had_audio.store(0, std::memory_order_relaxed);
  // Holds no object, only the callback that frees the latch when the last share goes. From here
  // on, leaving early gives the latch back without further code.
  InFlightGuard guard(static_cast<void*>(nullptr), [activity](void*) { activity->in_flight.fetch_sub(1); });

  struct Inputs {
    AudioHostPtr host;
    Receiver<StopCommand> stop;
    Sender<LiveCaptureResult> outcome;
    std::optional<LevelSender> level;
    std::vector<CaptureTap> taps;
    std::vector<InputDeviceEntry> order;
    InFlightGuard guard;
    CaptureFailureNotifier notifier;
    OverrunCounter overruns;
    std::shared_ptr<LiveCaptureShared> shared;
    DeviceLostCallback on_lost;
    // Not owned: the caller's clock must live for as long as a stop tail can still read it.
    const velto_base::clock::Clock* clock;
  };
  // The thread and this function each hold a reference, so the latch is not free before this
  // function has returned.
  auto in = std::make_shared<Inputs>(Inputs{std::move(host), std::move(stop_rx), std::move(out_tx), std::move(level), std::move(taps),
                                            std::move(order), std::move(guard), std::move(notifier), overruns, shared,
                                            std::move(on_device_lost), &clock});
  auto body = [in]() mutable {
    const auto thread_start = std::chrono::steady_clock::now();  // for the log's open time only
    Inputs& i = *in;
    LiveControl control{std::move(i.stop), i.notifier, i.guard, i.clock};
    std::expected<MicRecording, CaptureError> source = [&]() -> std::expected<MicRecording, CaptureError> {
      // Opened on this thread and not in the start, so a slow audio stack does not hold up the
      // caller. A start can therefore succeed although the device cannot be opened;
      // stop_live_capture then returns that error.
      auto opened = open_input_device(*i.host, i.order);
      if (!opened) {
        std::optional<CaptureFailureNotifier> n = i.notifier;
        // Recording has not begun, so the failure is reported here, without waiting for someone to
        // stop the capture and read the result.
        report_capture_failure(n, i.on_lost, capture_error_to_string(opened.error()));
        return std::unexpected(opened.error());
      }
      return run_mic_source(*i.host, std::move(control), std::move(i.level), std::move(i.taps), i.overruns, i.shared,
                            std::move(*opened), std::move(i.on_lost));
    }();
    log_first_buffer_event(*i.shared, thread_start, source && source->stream_error.kind == SlotKind::None);
    LiveCaptureResult result = [&]() -> LiveCaptureResult {
      if (!source) return std::unexpected(source.error());
      // A live capture must not keep its audio in the report; if it did, the result becomes an
      // error and the audio is not passed on.
      if (source->report.recording) {
        return std::unexpected(CaptureError::device_error("live recording unexpectedly retained buffered audio"));
      }
      // A device error discards the recording, while a lost device below still counts as a result:
      // the recording comes back with the text of the loss.
      if (source->stream_error.kind == SlotKind::DeviceError) {
        return std::unexpected(CaptureError::device_error(source->stream_error.text));
      }
      LiveCaptureEnd end;
      if (source->stream_error.kind == SlotKind::DeviceLost) {
        end.kind = LiveCaptureEnd::Kind::EndedByDeviceLoss;
        end.loss_text = source->stream_error.text;
      }
      // Moved last, because the checks and the loss text above still read from source.
      end.recording = std::move(*source);
      return end;
    }();
    (void)i.outcome.try_send(std::move(result));
    in.reset();  // everything goes, the in-flight share included
  };
  auto th = velto_base::thread::spawn(kLiveCaptureThread, std::move(body));
  if (!th) {
    // The closure (and its in-flight share) is gone with the failed spawn: the latch is free again.
    return std::unexpected(CaptureError::device_error("failed to spawn capture thread: " + th.error()));
  }
  LiveCapture c;
  c.stop_ = std::move(stop_tx);
  c.outcome_ = std::move(out_rx);
  c.thread_ = std::move(*th);
  c.shared_ = shared;
  c.overruns_ = overruns;
  c.activity_ = std::move(activity);
  return c;
}

LiveCaptureResult stop_live_capture(LiveCapture capture, std::uint32_t stop_tail_ns,
                                    std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> deadlines) {
  (void)capture.stop_.try_send(StopCommand{std::chrono::nanoseconds(stop_tail_ns)});
  // Picks the deadline: the first of the pair while no audio has arrived, for instance when the
  // device is still opening, the second once it has.
  const bool audio_started = capture.shared_->audio_started();
  const auto wait = audio_started ? deadlines.second : deadlines.first;
  // A placeholder: a received value replaces it, and so does the error for a closed channel.
  LiveCaptureResult result = std::unexpected(CaptureError::device_error(""));
  const auto status = recv_within(capture.outcome_, wait, result);
  if (status == RecvStatus::Value || status == RecvStatus::Closed) {
    if (status == RecvStatus::Closed) {
      result = std::unexpected(CaptureError::device_error("capture thread ended without producing a result"));
    }
    // The thread sends its result before it drops its share of the latch. Joining waits for that
    // release too, so a start right after this call does not collide with a thread that is just
    // finishing.
    auto joined = capture.thread_.join();
    // A failed join outweighs a result that was already received.
    if (!joined) return std::unexpected(CaptureError::device_error("capture thread panicked"));
    return result;
  }
  velto_base::logging::error("velto_core::capture",
                 "the capture thread did not stop in time; detaching it so the dictation driver stays live (it may hold the "
                 "microphone until the audio stack unblocks)",
                 {{"waited_ms", std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()},
                  {"audio_started", audio_started}});
  // The two flags tell apart a capture that hung after audio had arrived and one that never got
  // any. The next start that wins the latch clears the first flag but leaves stalled as it is.
  if (audio_started) {
    capture.activity_->detached_had_audio.store(1, std::memory_order_relaxed);
  } else {
    capture.activity_->stalled.store(true);
  }
  // The detached thread keeps its share of the latch, so new starts fail with "previous capture is
  // still stopping" until it ends.
  capture.thread_.detach();
  return std::unexpected(CaptureError::stop_timeout(wait, audio_started));
}

}  // namespace velto_core::capture
