/*
 * Turns a remembered device order into an opened device and the stream config to run it with.
 * open_input_device gets the device from resolve_and_open_device, then asks it for its default
 * input config and records how it was chosen. With output set, the same resolver looks among
 * output devices, and loopback_output_config supplies the matching config. Failures come back as a
 * CaptureError, apart from the plain text of default_input_config_of, which open_input_device
 * wraps.
 */
#include "velto_core/capture/open_device.hpp"

namespace velto_core::capture {

std::expected<velto_platform::audio::StreamConfig, std::string> default_input_config_of(const DevicePtr& device) {
  if (!device->is_capture()) return std::unexpected(std::string("Device does not support input"));
  return device->default_input_config();
}

std::expected<OpenedDevice, CaptureError> resolve_and_open_device(AudioHost& host, const std::vector<InputDeviceEntry>& order,
                                                                  bool output) {
  const Direction direction = output ? Direction::Output : Direction::Input;
  HostDeviceSource source(host, direction);
  OrderChoice choice = resolve_device_choice(order, source);
  const std::string* id = nullptr;
  if (const auto* p = std::get_if<ChosenPinned>(&choice.device)) id = &p->id;
  if (const auto* r = std::get_if<ChosenReboundByName>(&choice.device)) id = &r->id;
  // id points into choice, so it is used before choice is moved into the result. It stays null
  // when the choice is neither pinned nor rebound by name, and the host's default device is opened
  // instead.
  if (id != nullptr) {
    auto taken = source.take(*id);
    if (!taken) {
      return std::unexpected(CaptureError::device_error("device choice resolver selected \"" + *id +
                                                        "\" but it was no longer present in its own enumeration result "
                                                        "when this recording tried to open it"));
    }
    return OpenedDevice{std::move(taken->device), std::move(choice), std::move(taken->facts.name)};
  }
  DevicePtr device = host.default_device(direction);
  if (!device) {
    if (!output) return std::unexpected(CaptureError::no_input_device());
    return std::unexpected(CaptureError::device_error("loopback: this platform reports no default device to record from"));
  }
  // Read while device still holds its pointer, since the return below moves it away.
  auto name = device_name(device);
  return OpenedDevice{std::move(device), std::move(choice), std::move(name)};
}

std::expected<OpenedInput, CaptureError> open_input_device(AudioHost& host, const std::vector<InputDeviceEntry>& order) {
  auto opened = resolve_and_open_device(host, order, false);
  if (!opened) return std::unexpected(opened.error());
  auto config = default_input_config_of(opened->device);
  if (!config) return std::unexpected(CaptureError::device_error("no usable input config: " + config.error()));
  OpenedInput in;
  in.device = opened->device;
  in.name = opened->name;
  in.name_copy = opened->name;
  // Caps the rank at 9, which also keeps the narrowing cast exact: entry index 3 stays 3, index 12
  // becomes 9.
  in.input_rank = static_cast<std::uint8_t>(std::min<std::size_t>(opened->choice.entry_index, 9));
  in.device_pinned = std::holds_alternative<ChosenPinned>(opened->choice.device);
  in.device_rebound_by_name = std::holds_alternative<ChosenReboundByName>(opened->choice.device);
  in.device_fell_back = false;
  in.input_transport = opened->choice.transport;
  in.config = *config;
  return in;
}

std::expected<velto_platform::audio::StreamConfig, CaptureError> loopback_output_config(const DevicePtr& device,
                                                                                        const std::optional<std::string>& name) {
  std::string reason;
  // Only the two failing branches reach the error below, each with reason set; a good config
  // returns from inside the chain.
  if (!device->is_render()) {
    reason = "Device does not support output";
  } else if (auto c = device->default_output_config(); !c) {
    reason = c.error();
  } else {
    return *c;
  }
  return std::unexpected(CaptureError::device_error("loopback: no usable output config on \"" + name.value_or("<unnamed>") +
                                                    "\": " + reason));
}

}  // namespace velto_core::capture
