/*
 * Records clips of a fixed length from a microphone or from the system's output, each on a thread
 * of its own. capture_clip starts the thread through run_clip_thread; the thread picks and opens a
 * device, records through run_fixed, and sends one result back over a channel. The caller waits
 * for the clip's length plus a deadline and then gives up, leaving the thread to finish by itself.
 * The thread therefore owns all it uses and borrows nothing from the caller.
 */
#include "velto_core/capture/clip.hpp"


#include <fmt/format.h>
#include <functional>

#include "velto_base/text/utf8.hpp"

#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"

namespace velto_core::capture {
namespace {

std::string trim(std::string_view s) { return std::string(velto_base::text::trim(s)); }


using ClipResult = std::expected<Clip, CaptureError>;

// `spawn_failed` is a prefix that the system's reason is appended to; `no_result` and `panicked`
// are used as whole messages.
struct ClipTexts {
  const char* thread;
  const char* spawn_failed;
  const char* no_result;
  const char* panicked;
};

// Runs `body` on its own thread and waits for its one result: the clip's length plus the
// stop deadline, then the thread is detached and the wait ends with the timeout error.
[[nodiscard]] ClipResult run_clip_thread(const ClipTexts& texts, std::chrono::nanoseconds length, std::function<ClipResult()> body,
                                         std::chrono::nanoseconds stop_deadline = kClipStopDeadline) {
  auto [tx, rx] = make_channel<ClipResult>();
  // The sender and the body move into the thread, so it touches nothing of this stack frame if the
  // wait below ends first.
  auto shared_body = [tx = std::move(tx), body = std::move(body)]() mutable {
    (void)tx.try_send(body());
    tx.release();
  };
  auto th = velto_base::thread::spawn(texts.thread, std::move(shared_body));
  if (!th) return std::unexpected(CaptureError::device_error(std::string(texts.spawn_failed) + th.error()));
  // A 100 ms clip with the default deadline waits up to 5.1 s, which also has to cover opening and
  // closing the device.
  const auto wait = length + stop_deadline;
  ClipResult result = std::unexpected(CaptureError::device_error(""));
  switch (recv_within(rx, wait, result)) {
    case RecvStatus::Value: {
      // The thread has sent its result, so only its ending is left to wait for. If the join
      // reports a panic, the result is dropped and the panic is returned instead.
      auto joined = th->join();
      if (!joined) return std::unexpected(CaptureError::device_error(texts.panicked));
      return result;
    }
    case RecvStatus::Closed:
      th->detach();
      return std::unexpected(CaptureError::device_error(texts.no_result));
    case RecvStatus::Timeout:
      break;
  }
  velto_base::logging::error("velto_core::capture",
                 "a clip capture thread did not stop in time; detaching it (it may hold the device until the audio stack "
                 "unblocks)",
                 {{"thread", texts.thread}, {"waited_ms", std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()}});
  // Joining here would wait for the stuck audio stack without a bound.
  th->detach();
  return std::unexpected(CaptureError::stop_timeout(wait, false));
}

[[nodiscard]] ClipResult run_fixed(AudioHost& host, OpenedInput input, std::chrono::nanoseconds length, const std::shared_ptr<LiveCaptureShared>& shared,
                     const OverrunCounter& overruns, MonoTime thread_start) {
  auto source = run_mic_source(host, MicRunMode(length), std::nullopt, {}, overruns, shared, std::move(input), DeviceLostCallback());
  // Logged before the error check, so a failed run leaves its event too; the flag is true only for
  // a run that returned a recording without a stream error.
  log_first_buffer_event(*shared, thread_start, source && source->stream_error.kind == SlotKind::None);
  if (!source) return std::unexpected(source.error());
  return clip_result_from_outcome(std::move(*source));
}

}  // namespace

std::string quoted_filter(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

[[nodiscard]] ClipResult clip_result_from_outcome(MicRecording recording) {
  // Checked before the stream error, so a recording without kept samples is reported this way even
  // if its device was lost as well.
  if (!recording.report.recording) {
    return std::unexpected(CaptureError::device_error("live capture cannot provide a full audio buffer"));
  }
  switch (recording.stream_error.kind) {
    case SlotKind::None: return recording;
    case SlotKind::DeviceError: return std::unexpected(CaptureError::device_error(recording.stream_error.text));
    case SlotKind::DeviceLost: {
      // Copied before the recording is moved into the error, because the text lives inside it. The
      // error then carries the partial audio along.
      auto text = recording.stream_error.text;
      return std::unexpected(CaptureError::device_lost(std::make_shared<const MicRecording>(std::move(recording)), text));
    }
  }
  return recording;
}

std::expected<Clip, CaptureError> MicClipCapture::capture_clip() const {
  static constexpr ClipTexts texts{"velto-capture", "failed to spawn capture thread: ",
                                   "capture thread ended without producing a result", "capture thread panicked"};
  // Copies of the members go into the thread, so this object may be destroyed while a detached
  // thread is still recording.
  return run_clip_thread(texts, length_, [host = host_, order = order_, length = length_]() -> ClipResult {
    auto overruns = new_counter();
    // A fixed-length clip runs in real time: its worker reads the real clock too.
    auto shared = std::make_shared<LiveCaptureShared>(velto_base::clock::real_clock().monotonic());
    const auto thread_start = std::chrono::steady_clock::now();
    auto opened = open_input_device(*host, order);
    if (!opened) return std::unexpected(opened.error());
    return run_fixed(*host, std::move(*opened), length, shared, overruns, thread_start);
  }, stop_deadline_);
}

// Passes no deadline of its own, so the 5 s default applies.
std::expected<Clip, CaptureError> LoopbackClipCapture::capture_clip() const {
  static constexpr ClipTexts texts{"velto-loopback", "failed to spawn loopback capture thread: ",
                                   "loopback capture thread ended without producing a result",
                                   "loopback capture thread panicked"};
  return run_clip_thread(texts, length_, [host = host_, filter_in = filter_, length = length_]() -> ClipResult {
    auto overruns = new_counter();
    // A fixed-length clip runs in real time: its worker reads the real clock too.
    auto shared = std::make_shared<LiveCaptureShared>(velto_base::clock::real_clock().monotonic());
    const auto thread_start = std::chrono::steady_clock::now();
    std::optional<std::string> filter;
    if (filter_in) {
      // The filter is trimmed, and one of blanks alone counts as none: "  SPEAKERS " searches for
      // "SPEAKERS", while "   " takes the default output.
      auto t = trim(*filter_in);
      if (!t.empty()) filter = std::move(t);
    }
    DevicePtr device;
    std::optional<std::string> name;
    std::string selection;
    if (filter) {
      const std::string wanted = velto_base::text::lower(*filter);
      // The first device in enumeration order whose name contains the text wins, without regard to
      // case; devices without a readable name are passed over. A filter that matches nothing ends
      // in an error and never falls back to the default device.
      for (auto& d : enumerate_devices(*host, Direction::Output)) {
        auto n = device_name(d.device);
        if (!n) continue;
        if (velto_base::text::lower(*n).find(wanted) != std::string::npos) {
          device = d.device;
          name = n;
          break;
        }
      }
      if (!device) {
        return std::unexpected(CaptureError::device_error("loopback: no device name contains " + quoted_filter(*filter)));
      }
      selection = "ok:substring_match";
    } else {
      device = host->default_device(Direction::Output);
      if (!device) {
        return std::unexpected(CaptureError::device_error("loopback: this platform reports no default device to record from"));
      }
      name = device_name(device);
      selection = "ok:default";
    }
    auto config = loopback_output_config(device, name);
    if (!config) return std::unexpected(config.error());
    // An output device is handed over as the input, so what it plays is what gets recorded.
    OpenedInput in;
    in.device = device;
    in.name = name;
    in.name_copy = name;
    in.config = *config;
    in.loopback_selection = selection;
    in.requested_device_name = filter;
    in.skip_denoise = true;
    return run_fixed(*host, std::move(in), length, shared, overruns, thread_start);
  });
}

}  // namespace velto_core::capture
