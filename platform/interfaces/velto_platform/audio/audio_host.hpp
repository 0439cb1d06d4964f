#pragma once
// The audio host: what capture needs of the system's audio stack. Devices of both
// directions, their defaults and default formats, and input streams whose callbacks run on
// the host's own thread. An input stream opened on an output device records what that
// device plays (loopback).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_platform::audio {

enum class Direction : std::uint8_t { Input, Output };

// The host's sample formats, in its order; capture accepts I16, U16 and F32.
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };
std::string_view sample_format_name(SampleFormat format);

// A stream's format. The buffer size is always the host's default.
struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const StreamConfig&) const = default;
};

struct DeviceDescription {
  std::optional<std::string> name;
  // "Built-in", "USB", "Bluetooth", "PCI", "HDMI", "Virtual", …; absent when undetermined.
  std::optional<std::string> transport_label;
};

class Device {
 public:
  virtual ~Device() = default;
  // The host's own id of the endpoint; absent when it cannot be read.
  virtual std::optional<std::string> endpoint_id() const = 0;
  // Absent when the host cannot describe the device.
  virtual std::optional<DeviceDescription> description() const = 0;
  virtual bool is_capture() const = 0;
  virtual bool is_render() const = 0;
  [[nodiscard]] virtual std::expected<StreamConfig, std::string> default_input_config() const = 0;
  [[nodiscard]] virtual std::expected<StreamConfig, std::string> default_output_config() const = 0;
};
using DevicePtr = std::shared_ptr<Device>;

// Kinds of stream error, in the host's order.
enum class StreamErrorKind : std::uint8_t {
  DeviceBusy,
  RouteChanged,
  DeviceNotAvailable,
  HostUnavailable,
  InvalidArgument,
  PermissionDenied,
  RealtimeDenied,
  ResourceLimit,
  ConfigInvalidated,
  ConfigUnsupported,
  OperationUnsupported,
  BufferXrun,
  BackendSpecific,
  Other,
};
// The host's description of a kind, used when an error carries no message.
std::string_view stream_error_description(StreamErrorKind kind);

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::optional<std::string> message;
};

// Called on the host's stream thread. `data` gets interleaved samples in the stream's
// format (a count of samples, not frames). `lost` gets the number of samples the host
// dropped before they reached us (an overflow under load): lost audio, not a device error.
struct StreamCallbacks {
  std::function<void(const void* data, std::size_t samples)> data;
  std::function<void(std::size_t samples)> lost;
  std::function<void(const StreamError& error)> error;
};

class InputStream {
 public:
  virtual ~InputStream() = default;  // stops the callbacks before it returns
  [[nodiscard]] virtual std::expected<void, std::string> play() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> pause() = 0;
  // Interleaved samples the device has captured for this stream since it started, handed
  // over or still on their way (the server's own count and latency): a stall that ends in a
  // backlog keeps counting, a suspended or silent device does not. Absent when the host
  // cannot tell. Callable from any thread.
  virtual std::optional<std::uint64_t> captured_samples() { return std::nullopt; }
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Active endpoints of both directions, in the host's order.
  [[nodiscard]] virtual std::expected<std::vector<DevicePtr>, std::string> devices() = 0;
  // The default endpoint of a direction; null when there is none.
  virtual DevicePtr default_device(Direction direction) = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const DevicePtr& device,
                                                                                       const StreamConfig& config,
                                                                                       StreamCallbacks callbacks) = 0;
};

}  // namespace velto_platform::audio
