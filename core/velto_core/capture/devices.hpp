#pragma once
// Which audio devices are present, what they are called, how they are attached, and which
// is the default of each direction. Every query asks the audio host afresh; host failures
// give less information or an empty list, never an error.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/config/shared_values.hpp"
#include "velto_platform/audio/audio_host.hpp"

namespace velto_core::capture {

using config::InputTransport;
using velto_platform::audio::AudioHost;
using velto_platform::audio::DevicePtr;
using velto_platform::audio::Direction;

// The host part of every device identifier ("pulse:" and the server's device name).
inline constexpr std::string_view kHostName = "pulse";

// Every query takes the audio host from its caller: the program hands in PulseAudio's,
// tests a fake.
using AudioHostPtr = std::shared_ptr<AudioHost>;

struct LiveDevice {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> transport_label;
  std::optional<InputTransport> transport;
  bool operator==(const LiveDevice&) const = default;
};

struct HostDevice {
  DevicePtr device;
  LiveDevice facts;
};

std::vector<HostDevice> enumerate_devices(AudioHost& host, Direction direction);
std::vector<LiveDevice> list_host_devices(AudioHost& host, Direction direction);
std::optional<std::string> default_input_device_id(AudioHost& host);
std::optional<std::string> default_output_device_id(AudioHost& host);
std::optional<std::string> device_name(const DevicePtr& device);
std::string device_identifier(std::string_view endpoint_id);

// What a resolution reads the present devices from.
class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  virtual std::vector<LiveDevice> devices() = 0;
  virtual std::optional<std::string> default_device_id() = 0;
  virtual InputTransport default_transport() = 0;
};

// The host's devices of one direction, listed at most once.
class HostDeviceSource final : public DeviceSource {
 public:
  HostDeviceSource(AudioHost& host, Direction direction) : host_(&host), direction_(direction) {}
  std::vector<LiveDevice> devices() override { return cached_device_list(); }
  std::optional<std::string> default_device_id() override;
  InputTransport default_transport() override;

  std::vector<LiveDevice> cached_device_list();
  AudioHost& host() const { return *host_; }
  Direction direction() const { return direction_; }
  // Takes the first listed device whose identifier is byte-identical; empty when the list
  // was never filled or holds none.
  std::optional<HostDevice> take(const std::string& id);

 private:
  AudioHost* host_;
  Direction direction_;
  std::optional<std::vector<HostDevice>> list_;
};

// The settings commands' source: a list and a default taken once; default transport other.
class FixedDeviceSource final : public DeviceSource {
 public:
  FixedDeviceSource(std::vector<LiveDevice> devices, std::optional<std::string> default_id)
      : devices_(std::move(devices)), default_id_(std::move(default_id)) {}
  std::vector<LiveDevice> devices() override { return devices_; }
  std::optional<std::string> default_device_id() override { return default_id_; }
  InputTransport default_transport() override { return InputTransport::Other; }

 private:
  std::vector<LiveDevice> devices_;
  std::optional<std::string> default_id_;
};

InputTransport default_device_transport(HostDeviceSource& source);

}  // namespace velto_core::capture
