/*
 * Words each CaptureError as one line of display text, a fixed lead-in followed by the payload
 * text or the timeout details, and builds the error for a panicked audio worker.
 */
#include "velto_core/capture/capture_error.hpp"

#include <fmt/format.h>

namespace velto_core::capture {

std::string capture_error_to_string(const CaptureError& e) {
  switch (e.kind) {
    case CaptureErrorKind::NoInputDevice: return "no input device: no usable microphone was found";
    case CaptureErrorKind::LiveCaptureUnsupported: return "live microphone capture unsupported: " + e.text;
    case CaptureErrorKind::DeviceError: return "audio device error: " + e.text;
    case CaptureErrorKind::DeviceLost: return "audio device lost: " + e.text;
    case CaptureErrorKind::StopTimeout: {
      // A negative wait counts as 0. Whole seconds and the remainder are converted apart:
      // 2,500,000,000 ns gives 2 + 0.5 and prints as 2.5s.
      const auto ns = e.waited.count() < 0 ? 0 : e.waited.count();
      const double secs = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
      return fmt::format(
          "capture thread did not stop within {:.1f}s ({}); it was detached and may hold the microphone until the "
          "audio stack unblocks",
          secs, e.audio_started ? "after audio had started" : "before any audio arrived");
    }
    case CaptureErrorKind::ReadInput: return "could not read input audio: " + e.text;
    case CaptureErrorKind::UnsupportedWavFormat: return "unsupported WAV format: " + e.text;
    case CaptureErrorKind::ResampleFailed: return "resample failed: " + e.text;
    case CaptureErrorKind::ClipTooLong: return "clip too long: " + e.text;
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them; it
  // is worded like a device error.
  return "audio device error: " + e.text;
}

CaptureError worker_panic_error(std::string_view panic_text) {
  return CaptureError::device_error("the audio worker thread panicked; this recording's audio was lost: " +
                                    std::string(panic_text));
}

}  // namespace velto_core::capture
