#pragma once
// Opening the device a remembered order chooses: as an input device, or as an output
// device for loopback capture.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/capture/capture_error.hpp"
#include "velto_core/capture/device_choice.hpp"
#include "velto_platform/audio/audio_host.hpp"

namespace velto_core::capture {

struct OpenedDevice {
  DevicePtr device;
  OrderChoice choice;
  std::optional<std::string> name;
};

struct OpenedInput {
  DevicePtr device;
  std::optional<std::string> name;
  std::optional<std::string> name_copy;
  std::optional<std::uint8_t> input_rank;
  bool device_pinned = false;
  bool device_rebound_by_name = false;
  bool device_fell_back = false;
  std::optional<InputTransport> input_transport;
  velto_platform::audio::StreamConfig config;
  std::optional<std::string> loopback_selection;
  std::optional<std::string> requested_device_name;
  bool skip_denoise = false;
};

// The default input config of a capture device, or why there is none (the host's text,
// or "Device does not support input").
[[nodiscard]] std::expected<velto_platform::audio::StreamConfig, std::string> default_input_config_of(const DevicePtr& device);

[[nodiscard]] std::expected<OpenedDevice, CaptureError> resolve_and_open_device(AudioHost& host, const std::vector<InputDeviceEntry>& order,
                                                                  bool output);
[[nodiscard]] std::expected<OpenedInput, CaptureError> open_input_device(AudioHost& host, const std::vector<InputDeviceEntry>& order);
[[nodiscard]] std::expected<velto_platform::audio::StreamConfig, CaptureError> loopback_output_config(const DevicePtr& device,
                                                                                        const std::optional<std::string>& name);

}  // namespace velto_core::capture
