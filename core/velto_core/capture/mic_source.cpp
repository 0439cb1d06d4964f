/*
 * Runs one microphone recording from an opened input to a finished MicRecording, either live until
 * it is stopped or as a clip of fixed length. Audio goes from the input stream through a ring to a
 * worker thread, which takes the denoise chain, the taps and the level sender, while the calling
 * thread sleeps or supervises. Supervision and worker share the notifier, the overrun counter and
 * the tap drop counters. The ring, worker and stream are built in that order, and the stream is
 * let go before the worker is joined.
 */
#include "velto_core/capture/mic_source.hpp"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <limits>
#include <thread>

#include "velto_base/logging/log.hpp"
#include "velto_core/capture/log_target.hpp"

namespace velto_core::capture {
namespace {
}

// Tells the owner through one route only. With a notifier the text is reported and the device-lost
// callback is dropped uncalled; without one the callback runs and the text goes no further.
void report_capture_failure(const std::optional<CaptureFailureNotifier>& notifier, DeviceLostCallback& on_lost,
                            std::string text) {
  if (notifier) {
    notifier->notify_capture_failure(std::move(text));
    on_lost.release();
  } else {
    on_lost();
  }
}

// Blocks until the recording should end: a stop whose tail has run out, a closed stop channel, a
// failure, or a device loss. It wakes at least about every 50 ms to look at the worker, the
// counters and the error slot. It returns nothing, so the caller learns the cause from the
// notifier and the slot.
void supervise_recording(Receiver<StopCommand>& stop, const std::optional<CaptureFailureNotifier>& notifier,
                         const StreamErrorSlot& slot, const std::function<bool()>& worker_ended,
                         const OverrunCounter& overruns, DeviceLostCallback& on_device_lost,
                         const velto_base::clock::Clock& clock) {
  auto fail = [&](std::string text) {
    if (notifier) notifier->notify_capture_failure(std::move(text));
    on_device_lost.release();
  };
  const DropCounter required = notifier ? notifier->required_tap_drops() : nullptr;
  std::optional<MonoTime> deadline;
  for (;;) {
    // The channel waits on the steady clock; the tail is measured on `clock`.
    std::chrono::nanoseconds wait = std::chrono::milliseconds(50);
    // The wait shrinks as the deadline nears: with 120 ms left the rounds last about 50, 50 and 20
    // ms. The lower bound of zero covers a deadline that has already passed.
    if (deadline) wait = std::min(wait, std::max<std::chrono::nanoseconds>(*deadline - clock.monotonic(), {}));
    StopCommand cmd;
    const auto status = stop.recv_until(std::chrono::steady_clock::now() + wait, cmd);
    if (status == RecvStatus::Value) {
      // No tail means leaving before the checks below, so a failure that arrived at the same
      // moment is not reported here.
      if (cmd.tail.count() <= 0) return;
      if (!deadline) deadline = clock.monotonic() + cmd.tail;  // a later tail never moves it
    } else if (status == RecvStatus::Closed) {
      return;
    }
    // The worker holds a copy of this notifier, so a failure may have been reported there already;
    // there is nothing to add to it.
    if (notifier && notifier->failed()) return;
    const StreamSlotValue s = slot.get();
    if (worker_ended()) return fail("audio worker ended before capture stopped");
    // Only a consumer that needs every chunk sets this counter. For the others, lost audio does
    // not end the recording.
    if (required) {
      if (overruns->load() > 0) return fail("capture ring lost audio required for transcription");
      if (required->load() > 0) return fail("required transcription tap lost audio");
    }
    if (s.kind == SlotKind::DeviceError) return fail("audio device error: " + s.text);
    // The failure checks above still apply during the tail; a device loss stays in the slot and
    // reaches the recording through its stream_error.
    if (deadline) {
      if (clock.monotonic() >= *deadline) return;
      continue;  // a device loss is not acted on while the tail runs
    }
    if (s.kind == SlotKind::DeviceLost) {
      on_device_lost();
      return;
    }
  }
}

void log_first_buffer_event(const LiveCaptureShared& shared, MonoTime thread_start, bool succeeded) {
  if (auto first = shared.first_buffer_at()) {
    velto_base::logging::info(kTarget, "first device buffer reached the audio worker",
                  {{"capture_open_ms", ms_between(shared.started_at, *first)}, {"succeeded", succeeded}});
  } else {
    velto_base::logging::info(kTarget, "no device buffer ever reached the audio worker",
                  {{"capture_open_failed_ms", ms_between(thread_start, std::chrono::steady_clock::now())},
                   {"succeeded", succeeded}});
  }
}

std::expected<MicRecording, CaptureError> run_mic_source(AudioHost& host, MicRunMode mode, std::optional<LevelSender> level,
                                                         std::vector<CaptureTap> taps, OverrunCounter overruns,
                                                         std::shared_ptr<LiveCaptureShared> shared, OpenedInput input,
                                                         DeviceLostCallback on_device_lost) {
  LiveControl* live = std::get_if<LiveControl>(&mode);
  std::optional<CaptureFailureNotifier> notifier;
  if (live != nullptr) notifier = live->notifier;
  const auto rate = input.config.sample_rate;
  const auto channels = input.config.channels;

  std::fprintf(stderr, "capture: using input device \"%s\"\n", input.name.value_or("<unnamed>").c_str());
  auto slot = std::make_shared<StreamErrorSlot>();

  // The owner gets the bare cause, while the returned error also says which step failed and at
  // what rate.
  auto fail = [&](std::string reported, std::string returned) -> std::unexpected<CaptureError> {
    report_capture_failure(notifier, on_device_lost, std::move(reported));
    return std::unexpected(CaptureError::device_error(std::move(returned)));
  };

  std::optional<SustainedSilenceDetector> silence;
  // A clip has no silence detector. For a live recording a rate of 0 already fails here, before a
  // thread or stream exists.
  if (live != nullptr) {
    auto d = SustainedSilenceDetector::create(rate, -50.0, 30000, 1500);
    if (!d) return fail(d.error(), fmt::format("could not build this recording's silence detector at {} Hz: {}", rate, d.error()));
    silence = std::move(*d);
  }
  BuiltRing ring = build_ring(rate, channels, overruns);
  auto chain = DenoiseChain::load_gtcrn(rate, input.skip_denoise);
  if (!chain) return fail(chain.error(), fmt::format("could not build this recording's denoise chain at {} Hz: {}", rate, chain.error()));

  AudioWorker w;
  w.silence = std::move(silence);
  w.timing_enabled = input.loopback_selection.has_value();
  w.level = std::move(level);
  w.chain = std::move(*chain);
  w.taps = taps;
  // True only for a clip; a live recording hands its audio out through the taps.
  w.keep_recording = live == nullptr;
  w.ring = std::move(ring.consumer);
  w.shared = shared;
  w.channels = channels == 0 ? 1 : channels;
  if (live != nullptr) {
    w.notifier = live->notifier;
    // The worker holds its own share of the in-flight claim, so the claim cannot end while the
    // worker still runs.
    w.guard = live->guard;
  }
  auto worker = spawn_audio_worker(std::move(w));
  if (!worker) return fail(worker.error(), fmt::format("failed to spawn audio worker thread: {}", worker.error()));

  // The worker is spawned first because the producer needs its parker, and this must be set before
  // the producer moves into the stream.
  ring.producer.set_worker(worker->parker);
  auto stream = build_input_stream(host, input.device, input.config, slot, std::move(ring.producer));
  if (!stream) {
    report_capture_failure(notifier, on_device_lost, capture_error_to_string(stream.error()));
    (void)join_audio_worker(*worker);
    return std::unexpected(stream.error());
  }
  if (auto p = (*stream)->play(); !p) {
    const std::string text = "failed to start input stream: " + p.error();
    report_capture_failure(notifier, on_device_lost, text);
    // The stream took the ring's producer, so it is let go before the worker that reads the other
    // end is joined.
    stream->reset();
    (void)join_audio_worker(*worker);
    return std::unexpected(CaptureError::device_error(text));
  }

  if (live == nullptr) {
    // A clip runs its full length even if the stream fails meanwhile; the error shows up in the
    // slot afterwards.
    std::this_thread::sleep_for(std::get<std::chrono::nanoseconds>(mode));
  } else {
    std::optional<CaptureFailureNotifier> n = live->notifier;
    supervise_recording(live->stop, n, *slot, [&] { return worker->finished(); }, overruns, on_device_lost,
                        *live->clock);
  }

  if (auto p = (*stream)->pause(); !p) {
    velto_base::logging::warn(kTarget,
                  "failed to pause the input stream before drop; the device may stay held (known CoreAudio behaviour)",
                  {{"err", p.error()}});
  }
  stream->reset();
  auto report = join_audio_worker(*worker);
  if (!report) return std::unexpected(report.error());
  // Looks again once the worker is done, since its last blocks may have been dropped after
  // supervision ended. If a failure was already reported, the one-shot callback does not run
  // twice.
  if (live != nullptr && live->notifier.required_tap_drops() && live->notifier.required_tap_drops()->load() > 0) {
    live->notifier.notify_capture_failure("required transcription tap lost audio during capture");
  }
  if (report->ring_overruns > 0) {
    velto_base::logging::error(kTarget, "this recording lost audio to capture-ring overruns", {{"overrun_chunks", report->ring_overruns}});
  }
  MicRecording rec;
  // Read after the join, so an error that came during the stop tail or the teardown is included.
  rec.stream_error = slot->get();
  rec.device_name = input.name;
  rec.input_rank = input.input_rank;
  rec.device_pinned = input.device_pinned;
  rec.device_rebound_by_name = input.device_rebound_by_name;
  rec.device_fell_back = input.device_fell_back;
  rec.input_transport = input.input_transport;
  // The 64-bit count is capped at 4294967295 instead of wrapping round to a small number.
  rec.ring_overruns = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(report->ring_overruns, std::numeric_limits<std::uint32_t>::max()));
  if (auto first = shared->first_buffer_at()) {
    // Stays unset when no buffer ever arrived, and is 0 if the first buffer is stamped before the
    // start.
    rec.capture_open = *first >= shared->started_at ? *first - shared->started_at : std::chrono::nanoseconds(0);
  }
  if (input.loopback_selection) {
    rec.test = LoopbackTestRecord{input.loopback_selection, input.requested_device_name, input.name, report->timing};
  }
  // Moved last, because the overrun count and the timing are read from the report above.
  rec.report = std::move(*report);
  return rec;
}

}  // namespace velto_core::capture
