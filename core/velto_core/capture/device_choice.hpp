#pragma once
// Device choice: a remembered device order and the devices present now become one decision
// (which device, how it was found, at which position, over which connection), and the
// settings' edits of the orders. Pure functions: no locks, no I/O beyond the source.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velto_core/capture/devices.hpp"
#include "velto_core/config/app_config.hpp"

namespace velto_core::capture {

using config::InputDeviceEntry;

struct ChosenSystemDefault {
  bool operator==(const ChosenSystemDefault&) const = default;
};
struct ChosenPinned {
  std::string id;
  bool operator==(const ChosenPinned&) const = default;
};
struct ChosenReboundByName {
  std::string id;
  std::string stale_id;
  std::string matched_name;
  bool operator==(const ChosenReboundByName&) const = default;
};
struct ChosenFellBack {
  bool operator==(const ChosenFellBack&) const = default;
};
using ChosenDevice = std::variant<ChosenSystemDefault, ChosenPinned, ChosenReboundByName, ChosenFellBack>;

struct OrderChoice {
  std::size_t entry_index = 0;
  ChosenDevice device;
  InputTransport transport = InputTransport::Other;
  bool operator==(const OrderChoice&) const = default;
};

// The derived debug forms ("OrderChoice { entry_index: 0, device: Pinned(\"…\"), transport: Usb }").
std::string debug_text(const ChosenDevice& device);
std::string debug_text(const OrderChoice& choice);

struct DeviceSnapshot {
  std::vector<LiveDevice> devices;
  std::optional<std::string> default_id;
  OrderChoice choice;
};

std::optional<std::pair<std::string_view, std::string_view>> device_id_parts(std::string_view id);
bool same_device(std::string_view a, std::string_view b);
InputTransport transport_from_label(const std::optional<std::string>& label);
// "system_default" or the identifier.
std::string entry_key(const InputDeviceEntry& entry);

std::optional<ChosenDevice> resolve_order_entry(const std::vector<InputDeviceEntry>& order, const InputDeviceEntry& entry,
                                                const std::vector<LiveDevice>& devices);
OrderChoice resolve_device_choice(const std::vector<InputDeviceEntry>& order, DeviceSource& source);
DeviceSnapshot device_snapshot(AudioHost& host, const std::vector<InputDeviceEntry>& order);

// Edits of a remembered order.
enum class OrderEditRefusal { Mismatch, Connected };

[[nodiscard]] std::expected<std::vector<InputDeviceEntry>, OrderEditRefusal> device_order_forget(
    const std::vector<InputDeviceEntry>& order, std::string_view key, const std::vector<LiveDevice>& devices);
[[nodiscard]] std::expected<std::vector<InputDeviceEntry>, OrderEditRefusal> device_order_set(const std::vector<InputDeviceEntry>& order,
                                                                               const std::vector<std::string>& keys);
std::vector<InputDeviceEntry> device_order_promote(const std::vector<InputDeviceEntry>& order, std::string_view key,
                                                   std::size_t target);
bool device_order_discover(std::vector<InputDeviceEntry>& order, const std::vector<LiveDevice>& devices,
                           std::uint64_t now_ms);

// The settings commands' messages for a refusal.
std::string_view order_refusal_message(OrderEditRefusal refusal, Direction direction);

}  // namespace velto_core::capture
