#pragma once
// The remembered device orders of both directions as the interface edits them: listing merges
// the devices present now into the order (saving newcomers), and forget, use-now and rearrange
// go through the one write path. Each command answers the fresh device list.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_core/capture/devices.hpp"
#include "velto_core/config/app_config.hpp"

namespace velto_app_lib::commands {
class Registry;
}
namespace velto_app_lib::settings {
struct AppState;
}

namespace velto_app_lib::settings_commands {

using velto_platform::audio::Direction;

// The devices of one direction present now, taken once per command.
struct LiveSnapshot {
  std::vector<velto_core::capture::LiveDevice> devices;
  std::optional<std::string> default_id;
};

struct DeviceRow {
  std::string key;
  std::string name;
  velto_core::config::InputTransport transport = velto_core::config::InputTransport::Other;
  bool connected = false;
  bool is_new = false;
  bool in_use = false;
  std::optional<std::uint32_t> rank;
  bool below_line = false;
  bool operator==(const DeviceRow&) const = default;
};

struct DeviceListView {
  std::vector<DeviceRow> rows;
  std::optional<std::string> system_default_now;
  std::optional<std::string> kept_by_meeting;
  bool operator==(const DeviceListView&) const = default;
};

// What the device commands read from outside the settings.
struct DeviceServices {
  std::function<LiveSnapshot(Direction)> snapshot;
  // The device a live meeting holds in the direction; none when no meeting is live.
  std::function<std::optional<std::string>(Direction)> kept_by_meeting;
  std::function<std::uint64_t()> now_ms;
};

LiveSnapshot take_live_snapshot(velto_platform::audio::AudioHost* host, Direction direction);

bool order_entry_connected(const std::vector<velto_core::config::InputDeviceEntry>& order,
                           const velto_core::config::InputDeviceEntry& entry, const LiveSnapshot& live);
std::size_t device_in_use(const std::vector<velto_core::config::InputDeviceEntry>& order, const LiveSnapshot& live);
DeviceListView build_device_list_view(const std::vector<velto_core::config::InputDeviceEntry>& order,
                                      std::optional<std::uint64_t> edited_ms, const LiveSnapshot& live,
                                      std::optional<std::string> kept_by_meeting);

// Never fails: newcomers that cannot be saved are listed unsaved.
DeviceListView list_audio_devices(settings::AppState& state, const DeviceServices& services, Direction direction,
                                  const LiveSnapshot& live);
[[nodiscard]] std::expected<DeviceListView, std::string> forget_audio_device(settings::AppState& state,
                                                                             const DeviceServices& services,
                                                                             Direction direction, std::string_view key);
[[nodiscard]] std::expected<DeviceListView, std::string> use_audio_device_now(settings::AppState& state,
                                                                              const DeviceServices& services,
                                                                              Direction direction, std::string_view key);
[[nodiscard]] std::expected<DeviceListView, std::string> set_audio_device_order(
    settings::AppState& state, const DeviceServices& services, Direction direction,
    const std::vector<std::string>& keys);

void register_device_commands(commands::Registry& registry);

}  // namespace velto_app_lib::settings_commands

VELTO_JSON_CODEC(velto_app_lib::settings_commands::DeviceRow);
VELTO_JSON_CODEC(velto_app_lib::settings_commands::DeviceListView);
