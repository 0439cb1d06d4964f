#pragma once
// The one error type of audio capture.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velto_core::capture {

struct MicRecording;

enum class CaptureErrorKind : std::uint8_t {
  NoInputDevice,
  LiveCaptureUnsupported,
  DeviceError,
  DeviceLost,
  StopTimeout,
  ReadInput,
  UnsupportedWavFormat,
  ResampleFailed,
  ClipTooLong,
};

struct CaptureError {
  CaptureErrorKind kind = CaptureErrorKind::DeviceError;
  std::string text;                       // the variant's payload text
  std::chrono::nanoseconds waited{0};     // StopTimeout
  bool audio_started = false;             // StopTimeout
  std::shared_ptr<const MicRecording> recorded;  // DeviceLost: what was recorded up to the loss

  static CaptureError no_input_device() { return {CaptureErrorKind::NoInputDevice, {}}; }
  static CaptureError device_error(std::string text) { return {CaptureErrorKind::DeviceError, std::move(text)}; }
  static CaptureError stop_timeout(std::chrono::nanoseconds waited, bool audio_started) {
    CaptureError e{CaptureErrorKind::StopTimeout, {}};
    e.waited = waited;
    e.audio_started = audio_started;
    return e;
  }
  static CaptureError device_lost(std::shared_ptr<const MicRecording> recorded, std::string text) {
    CaptureError e{CaptureErrorKind::DeviceLost, std::move(text)};
    e.recorded = std::move(recorded);
    return e;
  }
};

// The display text of the error.
std::string capture_error_to_string(const CaptureError& error);

// "the audio worker thread panicked; this recording's audio was lost: " and the panic text.
CaptureError worker_panic_error(std::string_view panic_text);

}  // namespace velto_core::capture
