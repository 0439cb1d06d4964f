#pragma once
// The input stream: a host stream whose data callback feeds the capture ring and whose
// error callback sorts the host's errors into the stream error slot the sources watch.
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "velto_core/capture/capture_error.hpp"
#include "velto_core/capture/realtime.hpp"
#include "velto_platform/audio/audio_host.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::capture {

using velto_platform::audio::InputStream;
using velto_platform::audio::SampleFormat;
using velto_platform::audio::StreamConfig;
using velto_platform::audio::StreamError;
using velto_platform::audio::StreamErrorKind;

enum class SlotKind : std::uint8_t { None, DeviceError, DeviceLost };

struct StreamSlotValue {
  SlotKind kind = SlotKind::None;
  std::string text;
};

enum class ClassifiedKind : std::uint8_t { Ignored, DeviceLost, DeviceError, NotPromoted };
struct ClassifiedError {
  ClassifiedKind kind = ClassifiedKind::Ignored;
  std::string text;
};

ClassifiedError classify_stream_error(const StreamError& error);
void merge_stream_error(StreamSlotValue& slot, const ClassifiedError& error);

// Shared by the stream's error callback (host thread) and the source (capture thread).
class StreamErrorSlot {
 public:
  StreamSlotValue get() const;
  void merge(const ClassifiedError& error);

 private:
  mutable velto_base::sync::Mutex mu_;
  StreamSlotValue value_ VELTO_GUARDED_BY(mu_);
};

// The error callback: a refused real-time promotion is only logged; everything else is merged.
void on_stream_error(StreamErrorSlot& slot, const StreamError& error);

[[nodiscard]] std::expected<std::unique_ptr<InputStream>, CaptureError> build_input_stream(velto_platform::audio::AudioHost& host,
                                                                             const velto_platform::audio::DevicePtr& device,
                                                                             const StreamConfig& config,
                                                                             std::shared_ptr<StreamErrorSlot> slot,
                                                                             RingProducer producer);

}  // namespace velto_core::capture
