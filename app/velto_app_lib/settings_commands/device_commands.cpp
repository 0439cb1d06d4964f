/*
 * Lists and edits the remembered order of audio devices, separately for input and output. A
 * listing merges the devices present now into the stored order, saves if there were newcomers, and
 * builds the view from a copy, so the settings lock is not held while rows are made. The three
 * edits share edit_order, which applies a function to the stored order inside the settings write
 * path and then answers with a listing over the same snapshot. The system default entry acts as a
 * line: devices above it are tried from the top, and those below it are not chosen. The command
 * layer at the end supplies the real host, clock and meeting.
 */
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/settings_commands/device_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/capture/device_choice.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace dcfg = velto_core::config;
namespace dcap = velto_core::capture;
namespace djson = velto_base::json;
using Entry = dcfg::InputDeviceEntry;
using Order = std::vector<Entry>;
using DeviceOutcome = std::expected<DeviceListView, std::string>;

constexpr std::string_view kDeviceTarget = "velto_app::settings";
constexpr std::uint32_t kMaxRank = 255;

// Returns a reference into the config, so use it under the settings lock or inside a settings
// change.
Order& order_of(dcfg::AppConfig& c, Direction d) {
  return d == Direction::Input ? c.input_device_order : c.output_device_order;
}
std::optional<std::uint64_t>& edited_of(dcfg::AppConfig& c, Direction d) {
  return d == Direction::Input ? c.input_device_order_edited_ms : c.output_device_order_edited_ms;
}

// The index of the system default entry: 1 for [A, default, B]. An order without that entry gives
// its size, so no row then counts as below the line.
std::size_t line_of(const Order& order) {
  auto it = std::find_if(order.begin(), order.end(), [](const Entry& e) { return e.is_system_default(); });
  return static_cast<std::size_t>(it - order.begin());
}

std::string_view not_connected_text(Direction d) {
  return d == Direction::Input ? "That microphone isn't connected." : "That device isn't connected.";
}

struct OrderCopy {
  Order order;
  std::optional<std::uint64_t> edited_ms;
};

// The order and its edit time are read under one lock, so they belong to the same state of the
// settings.
OrderCopy copy_order(settings::AppState& state, Direction d) {
  velto_base::sync::LockGuard lock(state.settings_lock);
  return {order_of(state.config, d), edited_of(state.config, d)};
}

// An edit: the write refusal before the host is asked, then the change under the write path.
DeviceOutcome edit_order(settings::AppState& state, const DeviceServices& services, Direction d,
                         const std::function<std::expected<Order, std::string>(const Order&, const LiveSnapshot&)>& edit) {
  if (auto guard = settings::settings_write_guard(state); !guard) return std::unexpected(guard.error());
  // The host and the clock are asked before the change starts, so the callback below does neither
  // while the settings are being changed.
  const LiveSnapshot live = services.snapshot(d);
  const std::uint64_t now = services.now_ms();
  auto saved = settings::change_settings_checked(state, [&](dcfg::AppConfig& c) -> std::expected<void, std::string> {
    // The edit works on the order as it stands inside the write path, not on an earlier copy that
    // another command may have outdated.
    auto changed = edit(order_of(c, d), live);
    if (!changed) return std::unexpected(changed.error());
    // An edit that changes nothing keeps the old edit time, and so the new marks of the rows. The
    // callback still succeeds, so the settings are written all the same.
    if (*changed != order_of(c, d)) {
      order_of(c, d) = std::move(*changed);
      edited_of(c, d) = now;
    }
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  // The same snapshot is used again, so the answer is judged against the devices the edit saw.
  // This listing can itself add newcomers and save a second time.
  return list_audio_devices(state, services, d, live);
}

}  // namespace

LiveSnapshot take_live_snapshot(velto_platform::audio::AudioHost* host, Direction direction) {
  // Without a host the snapshot is empty: the stored order can still be listed, with no row
  // connected.
  if (host == nullptr) return {};
  LiveSnapshot s;
  s.devices = dcap::list_host_devices(*host, direction);
  s.default_id =
      direction == Direction::Input ? dcap::default_input_device_id(*host) : dcap::default_output_device_id(*host);
  return s;
}

bool order_entry_connected(const Order& order, const Entry& entry, const LiveSnapshot& live) {
  // The system default has no device of its own here; it counts as connected as soon as any device
  // is present.
  if (entry.is_system_default()) return !live.devices.empty();
  return dcap::resolve_order_entry(order, entry, live.devices).has_value();
}

// Gives the index of the first connected entry above the line, or the line itself. For [A, B,
// default, C] with B and C present it is 1; with C alone it is 2, because entries below the line
// are not tried. An index also comes back when no device is present, so callers must check that
// themselves.
std::size_t device_in_use(const Order& order, const LiveSnapshot& live) {
  const std::size_t line = line_of(order);
  if (order.empty() || line == 0) return 0;
  if (live.devices.empty()) return line;
  for (std::size_t n = 0; n < line; ++n) {
    if (dcap::resolve_order_entry(order, order[n], live.devices)) return n;
  }
  return line;
}

DeviceListView build_device_list_view(const Order& order, std::optional<std::uint64_t> edited_ms,
                                      const LiveSnapshot& live, std::optional<std::string> kept_by_meeting) {
  const std::size_t line = line_of(order);
  const std::size_t in_use = device_in_use(order, live);
  // The earliest first-seen time stands in for the edit time until the user first edits the order.
  // Devices seen at 1000, 1000 and 2000 then leave just the last one marked as new.
  std::optional<std::uint64_t> oldest;
  for (const auto& e : order) {
    if (const auto* d = std::get_if<Entry::Device>(&e.value)) {
      oldest = oldest ? std::min(*oldest, d->first_seen_ms) : d->first_seen_ms;
    }
  }
  DeviceListView view;
  view.rows.reserve(order.size());
  for (std::size_t n = 0; n < order.size(); ++n) {
    DeviceRow row;
    if (const auto* d = std::get_if<Entry::Device>(&order[n].value)) {
      row.key = d->id;
      row.name = d->name;
      row.transport = d->transport;
      // Reading oldest is fine in a device row, since the loop above set it from at least this
      // entry. The comparison is strict, so a device seen at the very moment of the edit is not
      // new.
      row.is_new = d->first_seen_ms > (edited_ms ? *edited_ms : *oldest);
    } else {
      row.key = "system_default";
      row.name = "System default";
    }
    row.below_line = n > line;
    // Ranks count from 1 and include the system default's own row; rows below the line have none.
    // Index 253 gives 254, while index 254 and all later ones give 255. The minimum is taken
    // before narrowing to 32 bits.
    if (!row.below_line) row.rank = static_cast<std::uint32_t>(std::min<std::size_t>(n + 1, kMaxRank));
    row.connected = order_entry_connected(order, order[n], live);
    // device_in_use names an index even with no device present, so the second test keeps that row
    // from being shown as in use.
    row.in_use = n == in_use && !live.devices.empty();
    view.rows.push_back(std::move(row));
  }
  if (live.default_id) {
    for (const auto& d : live.devices) {
      // A default id that matches none of the devices in the snapshot leaves the name unset.
      if (d.id == *live.default_id) {
        view.system_default_now = d.name;
        break;
      }
    }
  }
  view.kept_by_meeting = std::move(kept_by_meeting);
  return view;
}

DeviceListView list_audio_devices(settings::AppState& state, const DeviceServices& services, Direction direction,
                                  const LiveSnapshot& live) {
  // One time serves both discovery runs below, so a newcomer has the same first-seen time in the
  // copy and in the settings.
  const std::uint64_t now = services.now_ms();
  OrderCopy copy = copy_order(state, direction);
  // Discovery runs on the copy first, so a listing without newcomers writes nothing. The copy
  // keeps the additions, which is what gets listed if the save fails.
  if (dcap::device_order_discover(copy.order, live.devices, now)) {
    // Discovery is repeated on the config itself, because its order may have changed since the
    // copy was taken; storing the copy could undo that change.
    auto saved = settings::change_settings(state, [&](dcfg::AppConfig& c) {
      (void)dcap::device_order_discover(order_of(c, direction), live.devices, now);
    });
    if (saved) {
      // Read again to pick up whatever else was changed in the meantime, along with the saved
      // newcomers.
      copy = copy_order(state, direction);
    } else {
      velto_base::logging::warn(kDeviceTarget, "device discovery was not saved; listing the new devices unsaved",
                                {{"err", saved.error()}, {"kind", direction == Direction::Input ? "input" : "output"}});
    }
  }
  // Asked after the copies are taken, with the settings lock released; an unset function counts as
  // no meeting.
  auto kept = services.kept_by_meeting ? services.kept_by_meeting(direction) : std::nullopt;
  return build_device_list_view(copy.order, copy.edited_ms, live, std::move(kept));
}

DeviceOutcome forget_audio_device(settings::AppState& state, const DeviceServices& services, Direction direction,
                                  std::string_view key) {
  // The refusal arrives as a code and is worded for the direction here, inside the callback, so a
  // refused edit leaves the order untouched.
  return edit_order(state, services, direction,
                    [&](const Order& order, const LiveSnapshot& live) -> std::expected<Order, std::string> {
                      auto out = dcap::device_order_forget(order, key, live.devices);
                      if (!out) return std::unexpected(std::string(dcap::order_refusal_message(out.error(), direction)));
                      return std::move(*out);
                    });
}

DeviceOutcome use_audio_device_now(settings::AppState& state, const DeviceServices& services, Direction direction,
                                   std::string_view key) {
  return edit_order(state, services, direction,
                    [&](const Order& order, const LiveSnapshot& live) -> std::expected<Order, std::string> {
                      auto it = std::find_if(order.begin(), order.end(),
                                             [&](const Entry& e) { return dcap::entry_key(e) == key; });
                      // An unknown key and an unplugged device get the same answer. The system
                      // default passes when any device is present.
                      if (it == order.end() || !order_entry_connected(order, *it, live)) {
                        return std::unexpected(std::string(not_connected_text(direction)));
                      }
                      // The entry moves ahead of the one in use. From [default, a, b] with the
                      // default in use, choosing b gives [b, default, a]; choosing the default
                      // next gives [default, b, a].
                      return dcap::device_order_promote(order, key, device_in_use(order, live));
                    });
}

DeviceOutcome set_audio_device_order(settings::AppState& state, const DeviceServices& services, Direction direction,
                                     const std::vector<std::string>& keys) {
  // The snapshot is ignored on purpose of the signature: devices that are not connected can be
  // rearranged too. The keys have to name the stored entries exactly, so a missing, extra or
  // repeated key is refused.
  return edit_order(state, services, direction,
                    [&](const Order& order, const LiveSnapshot&) -> std::expected<Order, std::string> {
                      auto out = dcap::device_order_set(order, keys);
                      if (!out) return std::unexpected(std::string(dcap::order_refusal_message(out.error(), direction)));
                      return std::move(*out);
                    });
}

namespace {

struct DeviceKeyArgs {
  std::string key;
};
struct DeviceKeysArgs {
  std::vector<std::string> keys;
};
constexpr auto kDeviceKeyArgs = djson::Fields{djson::req("key", &DeviceKeyArgs::key)};
constexpr auto kDeviceKeysArgs = djson::Fields{djson::req("keys", &DeviceKeysArgs::keys)};

std::uint64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A time before 1970 becomes zero instead of wrapping to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The first text the live meeting reports for its device of the direction; read under the
// meeting side's own lock, never with the settings lock held.
std::optional<std::string> meeting_device(shell::App& app, Direction direction) {
  auto meetings = app.states().meetings;
  if (!meetings) return std::nullopt;
  std::function<std::vector<std::string>()> ask;
  {
    // The lock covers finding the live meeting and copying its function. The call comes after the
    // block, so the function runs without this lock held.
    velto_base::sync::LockGuard lock(meetings->lock);
    if (!meetings->live) return std::nullopt;
    ask = direction == Direction::Input ? meetings->live->input_device : meetings->live->output_device;
  }
  if (!ask) return std::nullopt;
  auto texts = ask();
  if (texts.empty()) return std::nullopt;
  return std::move(texts.front());
}

DeviceServices app_device_services(shell::App& app) {
  // The functions hold a reference to the app, so the result must not outlive it; the commands
  // build a new one for each call. With no machine the host is null and the snapshot empty.
  return DeviceServices{
      .snapshot =
          [&app](Direction d) {
            auto platform = app.states().machine.get();
            return take_live_snapshot(platform ? platform->audio.get() : nullptr, d);
          },
      .kept_by_meeting = [&app](Direction d) { return meeting_device(app, d); },
      .now_ms = unix_now_ms,
  };
}

// The command's settings state, or the dispatcher's missing-state sentence.
std::expected<std::reference_wrapper<settings::AppState>, std::string> device_state(shell::App& app,
                                                                                   std::string_view command) {
  return commands::need_state(app.states().settings, "state", command);
}

using KeyEdit = DeviceOutcome (*)(settings::AppState&, const DeviceServices&, Direction, std::string_view);

// The name is captured by value because the handler outlives this call. It serves both as the
// command's name and in the sentence for missing state.
void add_key_edit(commands::Registry& r, std::string name, Direction direction, KeyEdit edit) {
  r.add<DeviceKeyArgs, DeviceListView>(name, kDeviceKeyArgs,
                                       [direction, name, edit](shell::App& app, DeviceKeyArgs a) -> DeviceOutcome {
                                         auto st = device_state(app, name);
                                         if (!st) return std::unexpected(st.error());
                                         return edit(*st, app_device_services(app), direction, a.key);
                                       });
}

// The side completes the names: "input" gives list_input_devices, forget_input_device,
// use_input_device_now and set_input_device_order.
void add_device_commands(commands::Registry& r, Direction direction, std::string_view side) {
  const std::string list_name = fmt::format("list_{}_devices", side);
  r.add<DeviceListView>(list_name, [direction, list_name](shell::App& app) -> DeviceOutcome {
    auto st = device_state(app, list_name);
    if (!st) return std::unexpected(st.error());
    const auto services = app_device_services(app);
    // This snapshot serves both the discovery and the view, so the two cannot disagree about what
    // is connected.
    return list_audio_devices(*st, services, direction, services.snapshot(direction));
  });
  add_key_edit(r, fmt::format("forget_{}_device", side), direction, &forget_audio_device);
  add_key_edit(r, fmt::format("use_{}_device_now", side), direction, &use_audio_device_now);
  const std::string order_name = fmt::format("set_{}_device_order", side);
  r.add<DeviceKeysArgs, DeviceListView>(
      order_name, kDeviceKeysArgs, [direction, order_name](shell::App& app, DeviceKeysArgs a) -> DeviceOutcome {
        auto st = device_state(app, order_name);
        if (!st) return std::unexpected(st.error());
        return set_audio_device_order(*st, app_device_services(app), direction, a.keys);
      });
}

}  // namespace

void register_device_commands(commands::Registry& registry) {
  add_device_commands(registry, Direction::Input, "input");
  add_device_commands(registry, Direction::Output, "output");
}

}  // namespace velto_app_lib::settings_commands

namespace {
namespace djs = velto_base::json;
namespace dsc = velto_app_lib::settings_commands;

// The names here are the JSON keys of a row. A row below the line has no rank, and its key is
// still written, with null.
constexpr auto kDeviceRow = djs::Fields{
    djs::req("key", &dsc::DeviceRow::key),           djs::req("name", &dsc::DeviceRow::name),
    djs::req("transport", &dsc::DeviceRow::transport), djs::req("connected", &dsc::DeviceRow::connected),
    djs::req("isNew", &dsc::DeviceRow::is_new),       djs::req("inUse", &dsc::DeviceRow::in_use),
    djs::req("rank", &dsc::DeviceRow::rank),         djs::req("belowLine", &dsc::DeviceRow::below_line)};
constexpr auto kDeviceListView = djs::Fields{djs::req("rows", &dsc::DeviceListView::rows),
                                             djs::req("systemDefaultNow", &dsc::DeviceListView::system_default_now),
                                             djs::req("keptByMeeting", &dsc::DeviceListView::kept_by_meeting)};
}  // namespace

VELTO_JSON_RECORD(velto_app_lib::settings_commands::DeviceRow, "struct DeviceRow", kDeviceRow)
VELTO_JSON_RECORD(velto_app_lib::settings_commands::DeviceListView, "struct DeviceListView", kDeviceListView)
