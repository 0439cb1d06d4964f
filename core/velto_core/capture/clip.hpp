#pragma once
// Short fixed-length recordings for the diagnostics: microphone clips for the level monitor
// and a loopback clip of the system's audio for the meeting-audio test.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/capture/mic_source.hpp"

namespace velto_core::capture {

// A clip is the recording a fixed-duration run returns, with its kept 16 kHz samples.
using Clip = MicRecording;

// The stop deadline the other captures use; a clip waits its length plus this.
inline constexpr std::chrono::seconds kClipStopDeadline{5};

class ClipCapture {
 public:
  virtual ~ClipCapture() = default;
  [[nodiscard]] virtual std::expected<Clip, CaptureError> capture_clip() const = 0;
};

class MicClipCapture final : public ClipCapture {
 public:
  // `stop_deadline`: how long past the clip's length a stuck capture thread is waited for.
  MicClipCapture(AudioHostPtr host, std::vector<InputDeviceEntry> order, std::chrono::nanoseconds length,
                 std::chrono::nanoseconds stop_deadline = kClipStopDeadline)
      : host_(std::move(host)), order_(std::move(order)), length_(length), stop_deadline_(stop_deadline) {}
  [[nodiscard]] std::expected<Clip, CaptureError> capture_clip() const override;

 private:
  AudioHostPtr host_;
  std::vector<InputDeviceEntry> order_;
  std::chrono::nanoseconds length_;
  std::chrono::nanoseconds stop_deadline_;
};

class LoopbackClipCapture final : public ClipCapture {
 public:
  LoopbackClipCapture(AudioHostPtr host, std::optional<std::string> name_filter, std::chrono::nanoseconds length)
      : host_(std::move(host)), filter_(std::move(name_filter)), length_(length) {}
  [[nodiscard]] std::expected<Clip, CaptureError> capture_clip() const override;

 private:
  AudioHostPtr host_;
  std::optional<std::string> filter_;
  std::chrono::nanoseconds length_;
};

[[nodiscard]] std::expected<Clip, CaptureError> clip_result_from_outcome(MicRecording recording);

// The filter as a quoted string: double quotes, backslashes and non-printables escaped.
std::string quoted_filter(std::string_view text);

}  // namespace velto_core::capture
