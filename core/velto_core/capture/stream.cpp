/*
 * Connects a host input stream to the capture ring and to a shared error slot. build_input_stream
 * installs the callbacks: audio and lost counts go to the ring producer, errors go through
 * on_stream_error. That function classifies the error and merges it into the slot, where the
 * source can read it from its own thread.
 */
#include "velto_core/capture/stream.hpp"

#include "velto_core/capture/devices.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::capture {

ClassifiedError classify_stream_error(const StreamError& e) {
  ClassifiedError c;
  // A message that is present but empty is kept as it is; the standard description is used only
  // when there is none.
  c.text = e.message ? *e.message : std::string(velto_platform::audio::stream_error_description(e.kind));
  // Tested before the switch, because a promotion failure can also arrive under a general kind
  // with only its message to tell it apart, and would otherwise end up as a device error.
  if (e.kind == StreamErrorKind::RealtimeDenied ||
      (e.message && e.message->starts_with("Failed to promote audio thread to real-time priority"))) {
    c.kind = ClassifiedKind::NotPromoted;
    return c;
  }
  switch (e.kind) {
    case StreamErrorKind::RouteChanged: c.kind = ClassifiedKind::Ignored; break;
    case StreamErrorKind::DeviceNotAvailable:
    case StreamErrorKind::HostUnavailable:
    case StreamErrorKind::ConfigInvalidated: c.kind = ClassifiedKind::DeviceLost; break;
    default: c.kind = ClassifiedKind::DeviceError; break;
  }
  return c;
}

// DeviceLost is final, while a later DeviceError replaces an earlier one. Ignored and NotPromoted
// leave the slot as it was.
void merge_stream_error(StreamSlotValue& slot, const ClassifiedError& e) {
  if (slot.kind == SlotKind::DeviceLost) return;
  if (e.kind == ClassifiedKind::DeviceLost) slot = {SlotKind::DeviceLost, e.text};
  else if (e.kind == ClassifiedKind::DeviceError) slot = {SlotKind::DeviceError, e.text};
}

// Returns a copy made under the lock, so kind and text belong to the same error.
StreamSlotValue StreamErrorSlot::get() const {
  velto_base::sync::LockGuard lock(mu_);
  return value_;
}

void StreamErrorSlot::merge(const ClassifiedError& e) {
  velto_base::sync::LockGuard lock(mu_);
  merge_stream_error(value_, e);
}

void on_stream_error(StreamErrorSlot& slot, const StreamError& error) {
  auto c = classify_stream_error(error);
  if (c.kind == ClassifiedKind::NotPromoted) {
    velto_base::logging::warn("velto_core::capture", "the audio stream's own thread was not promoted; capture continues at normal priority",
                  {{"message", c.text}});
    return;
  }
  slot.merge(c);
}

std::expected<std::unique_ptr<InputStream>, CaptureError> build_input_stream(velto_platform::audio::AudioHost& host,
                                                                             const velto_platform::audio::DevicePtr& device,
                                                                             const StreamConfig& config,
                                                                             std::shared_ptr<StreamErrorSlot> slot,
                                                                             RingProducer producer) {
  // Shared because the data and lost callbacks must feed the same producer; it lives until the
  // last callback holding it is destroyed.
  auto p = std::make_shared<RingProducer>(std::move(producer));
  velto_platform::audio::StreamCallbacks cb;
  // The callback gets untyped memory, so the cast must match config.format. Other formats are
  // refused before the host is asked for a stream.
  switch (config.format) {
    case SampleFormat::F32:
      cb.data = [p](const void* d, std::size_t n) { p->push_f32(static_cast<const float*>(d), n); };
      break;
    case SampleFormat::I16:
      cb.data = [p](const void* d, std::size_t n) { p->push_i16(static_cast<const std::int16_t*>(d), n); };
      break;
    case SampleFormat::U16:
      cb.data = [p](const void* d, std::size_t n) { p->push_u16(static_cast<const std::uint16_t*>(d), n); };
      break;
    default:
      return std::unexpected(CaptureError::device_error("unsupported input sample format: " +
                                                        std::string(velto_platform::audio::sample_format_name(config.format))));
  }
  cb.lost = [p](std::size_t n) { p->push_lost(n); };
  cb.error = [slot](const StreamError& e) { on_stream_error(*slot, e); };
  auto stream = host.build_input_stream(device, config, std::move(cb));
  if (!stream) return std::unexpected(CaptureError::device_error("failed to build input stream: " + stream.error()));
  return std::move(*stream);
}

}  // namespace velto_core::capture
