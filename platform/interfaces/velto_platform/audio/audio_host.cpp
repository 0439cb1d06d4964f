/*
 * Maps sample formats and stream error kinds to fixed English text. Both functions depend on their
 * argument alone and share no state, so they can be called from any thread, the host's stream
 * thread included. The views they return point at string literals, so they stay valid for the
 * whole run and need no copy.
 */
#include "velto_platform/audio/audio_host.hpp"

namespace velto_platform::audio {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a format added to the enum without a name here.
std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    case SampleFormat::DsdU8: return "DsdU8";
    case SampleFormat::DsdU16: return "DsdU16";
    case SampleFormat::DsdU32: return "DsdU32";
  }
  // Reached only by a value outside the enumerators, such as 200 cast to SampleFormat; the name
  // given is that of StreamConfig's default format.
  return "F32";
}

// Looks at the kind alone; choosing between this text and a StreamError's own message is left to
// the caller.
std::string_view stream_error_description(StreamErrorKind kind) {
  switch (kind) {
    case StreamErrorKind::DeviceBusy:
      return "The requested device is temporarily busy. Another application or stream may be using it.";
    case StreamErrorKind::RouteChanged:
      return "The audio route changed. The stream was automatically rerouted to a different device.";
    case StreamErrorKind::DeviceNotAvailable:
      return "The requested audio device is not available. It may have been disconnected.";
    case StreamErrorKind::HostUnavailable:
      return "The requested audio host is not available. The subsystem or daemon may not be installed or running.";
    case StreamErrorKind::InvalidArgument: return "Invalid input or argument.";
    case StreamErrorKind::PermissionDenied: return "Permission denied. Grant the required access and retry.";
    case StreamErrorKind::RealtimeDenied:
      // The two adjacent literals join into one string, so the space that ends the first keeps
      // "or" and "glitches" apart.
      return "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency or "
             "glitches under load.";
    case StreamErrorKind::ResourceLimit: return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
    case StreamErrorKind::ConfigInvalidated: return "The stream configuration is no longer valid and must be rebuilt.";
    case StreamErrorKind::ConfigUnsupported: return "The requested stream configuration is not supported by the device.";
    case StreamErrorKind::OperationUnsupported: return "The requested operation is not supported.";
    case StreamErrorKind::BufferXrun: return "A buffer underrun or overrun occurred.";
    case StreamErrorKind::BackendSpecific: return "The audio backend returned an unclassified error.";
    case StreamErrorKind::Other: return "An error occurred.";
  }
  // A value outside the enumerators reads the same as Other.
  return "An error occurred.";
}

}  // namespace velto_platform::audio
