/*
 * Decides which input device to record from, given the user's ordered preferences and the devices
 * now present, and edits that order. A choice walks the entries ahead of the system default and
 * takes the first that resolves to a live device, by id or else by an unambiguous name. Forgetting
 * and discovering use the same resolution, so an entry counts as connected there exactly when a
 * choice could pick it. Most edits work on a copy and return it or a refusal; discovery alone
 * appends to the caller's list.
 */
#include "velto_core/capture/device_choice.hpp"


#include <fmt/format.h>

#include "velto_base/text/utf8.hpp"

namespace velto_core::capture {
namespace {

std::string trimmed(std::string_view s) { return std::string(velto_base::text::trim(s)); }

using Device = InputDeviceEntry::Device;

// Null means the entry is the system default, which has no id or name of its own.
const Device* as_device(const InputDeviceEntry& e) { return std::get_if<Device>(&e.value); }


std::string_view transport_debug(InputTransport t) {
  switch (t) {
    case InputTransport::BuiltIn: return "BuiltIn";
    case InputTransport::Usb: return "Usb";
    case InputTransport::Bluetooth: return "Bluetooth";
    case InputTransport::Iphone: return "Iphone";
    case InputTransport::Virtual: return "Virtual";
    case InputTransport::Other: return "Other";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "Other";
}

// Escapes quotes and backslashes only, so a"b becomes "a\"b"; control characters stay as they are.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string debug_text(const ChosenDevice& device) {
  if (std::holds_alternative<ChosenSystemDefault>(device)) return "SystemDefault";
  if (std::holds_alternative<ChosenFellBack>(device)) return "FellBack";
  if (const auto* p = std::get_if<ChosenPinned>(&device)) return "Pinned(" + debug_quoted(p->id) + ")";
  const auto& r = std::get<ChosenReboundByName>(device);
  return "ReboundByName { id: " + debug_quoted(r.id) + ", stale_id: " + debug_quoted(r.stale_id) +
         ", matched_name: " + debug_quoted(r.matched_name) + " }";
}

std::string debug_text(const OrderChoice& c) {
  return fmt::format("OrderChoice {{ entry_index: {}, device: {}, transport: {} }}", c.entry_index, debug_text(c.device),
                     transport_debug(c.transport));
}

// Splits at the first colon, so the second part may hold colons itself: "x:a:b" gives "x" and
// "a:b". An id with no colon or with an empty side has no parts. The returned views point into
// `id` and live no longer than its text.
std::optional<std::pair<std::string_view, std::string_view>> device_id_parts(std::string_view id) {
  const auto colon = id.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == id.size()) return std::nullopt;
  return std::pair{id.substr(0, colon), id.substr(colon + 1)};
}

// The part before the colon is compared without regard to ASCII case, the rest exactly: "ABC:x1"
// matches "abc:x1" but not "abc:X1". An id that does not split matches nothing, not even itself.
bool same_device(std::string_view a, std::string_view b) {
  auto pa = device_id_parts(a);
  auto pb = device_id_parts(b);
  if (!pa || !pb) return false;
  if (pa->first.size() != pb->first.size()) return false;
  for (std::size_t i = 0; i < pa->first.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(pa->first[i]) != fold(pb->first[i])) return false;
  }
  return pa->second == pb->second;
}

// Labels must match exactly, so "usb" gives Other. No label leads to Iphone; that value has to
// come from a device's own transport field.
InputTransport transport_from_label(const std::optional<std::string>& label) {
  if (!label) return InputTransport::Other;
  if (*label == "Built-in") return InputTransport::BuiltIn;
  if (*label == "USB") return InputTransport::Usb;
  if (*label == "Bluetooth") return InputTransport::Bluetooth;
  if (*label == "Virtual" || *label == "Aggregate") return InputTransport::Virtual;
  return InputTransport::Other;
}

std::string entry_key(const InputDeviceEntry& entry) {
  if (const auto* d = as_device(entry)) return d->id;
  return "system_default";
}

// Tries the id first and the name only when no live device has that id. An entry "m:1" named "Desk
// Mic" rebinds to a live "m:7" named " desk mic ", because names are compared trimmed and in lower
// case. The name path gives up rather than guess whenever more than one device could be meant.
std::optional<ChosenDevice> resolve_order_entry(const std::vector<InputDeviceEntry>& order, const InputDeviceEntry& entry,
                                                const std::vector<LiveDevice>& devices) {
  const Device* wanted_entry = as_device(entry);
  if (wanted_entry == nullptr) return std::nullopt;
  for (const auto& d : devices) {
    // Returns the live device's spelling of the id, not the stored one, so callers can compare it
    // exactly with the device list.
    if (same_device(d.id, wanted_entry->id)) return ChosenPinned{d.id};
  }
  const std::string wanted = trimmed(wanted_entry->name);
  if (wanted.empty()) return std::nullopt;
  const std::string key = velto_base::text::lower(wanted);
  // A device that another entry names by id belongs to that entry. Without this, a missing
  // microphone could take over a present one of the same name that has its own place in the order.
  auto claimed = [&](const LiveDevice& d) {
    for (const auto& e : order) {
      const Device* other = as_device(e);
      if (other == nullptr || other->id == wanted_entry->id) continue;
      if (same_device(other->id, d.id)) return true;
    }
    return false;
  };
  auto candidate = [&](const LiveDevice& d) {
    return d.name && velto_base::text::lower(trimmed(*d.name)) == key && !claimed(d);
  };
  const LiveDevice* found = nullptr;
  for (const auto& d : devices) {
    if (!candidate(d)) continue;
    if (found != nullptr) return std::nullopt;  // ambiguous name
    found = &d;
  }
  if (found == nullptr) return std::nullopt;
  // Two live devices under one id could not be told apart by the id returned, so this counts as
  // ambiguous too.
  std::size_t same_id = 0;
  for (const auto& d : devices) same_id += d.id == found->id ? 1 : 0;
  if (same_id > 1) return std::nullopt;
  return ChosenReboundByName{found->id, wanted_entry->id, *found->name};
}

// Entries behind the first system default are never looked at. With the order A, B, default, C,
// where A is absent and B present, the result is entry 1; with B absent as well it is entry 2, the
// default, even if C is present. An order without a default ends in the same way, with an index
// one past its last entry.
OrderChoice resolve_device_choice(const std::vector<InputDeviceEntry>& order, DeviceSource& source) {
  std::size_t s = order.size();
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i].is_system_default()) {
      s = i;
      break;
    }
  }
  // The default leads, so the device list is not needed. An empty order lands here too, with index
  // 0.
  if (s == 0) return OrderChoice{0, ChosenSystemDefault{}, source.default_transport()};
  const auto devices = source.devices();
  // With no devices listed, not even the default can be confirmed, which the caller sees as a
  // fallback and not as a normal default.
  if (devices.empty()) return OrderChoice{s, ChosenFellBack{}, InputTransport::Other};
  for (std::size_t n = 0; n < s; ++n) {
    if (auto chosen = resolve_order_entry(order, order[n], devices)) {
      // Only a device entry can resolve, so as_device is not null here. The transport is the one
      // stored in the entry, not the live device's.
      return OrderChoice{n, std::move(*chosen), as_device(order[n])->transport};
    }
  }
  // Stays Other when there is no default id or it is not in the list. A device's own transport
  // goes before one derived from its label.
  InputTransport transport = InputTransport::Other;
  if (auto def = source.default_device_id()) {
    for (const auto& d : devices) {
      if (same_device(d.id, *def)) {
        transport = d.transport ? *d.transport : transport_from_label(d.transport_label);
        break;
      }
    }
  }
  return OrderChoice{s, ChosenSystemDefault{}, transport};
}

// The list and the choice come from one source object, while the default id is asked of the host
// separately.
DeviceSnapshot device_snapshot(AudioHost& host, const std::vector<InputDeviceEntry>& order) {
  HostDeviceSource source(host, Direction::Input);
  DeviceSnapshot snap;
  snap.devices = source.cached_device_list();
  snap.choice = resolve_device_choice(order, source);
  snap.default_id = default_input_device_id(host);
  return snap;
}

// An entry that would rebind by name counts as connected, though its stored id is gone. The system
// default can never be forgotten, and an unknown key is a mismatch.
std::expected<std::vector<InputDeviceEntry>, OrderEditRefusal> device_order_forget(
    const std::vector<InputDeviceEntry>& order, std::string_view key, const std::vector<LiveDevice>& devices) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (entry_key(order[i]) != key) continue;
    if (order[i].is_system_default()) return std::unexpected(OrderEditRefusal::Connected);
    if (resolve_order_entry(order, order[i], devices)) return std::unexpected(OrderEditRefusal::Connected);
    auto out = order;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
    return out;
  }
  return std::unexpected(OrderEditRefusal::Mismatch);
}

// Accepts only a reordering of the present entries. Each match is taken out of `remaining`, so a
// repeated key fails: keys a, a, system_default against entries a, b, system_default stop at the
// second a.
std::expected<std::vector<InputDeviceEntry>, OrderEditRefusal> device_order_set(const std::vector<InputDeviceEntry>& order,
                                                                               const std::vector<std::string>& keys) {
  const auto defaults = std::count(keys.begin(), keys.end(), "system_default");
  if (keys.empty() || keys.size() != order.size() || defaults != 1) return std::unexpected(OrderEditRefusal::Mismatch);
  auto remaining = order;
  std::vector<InputDeviceEntry> out;
  for (const auto& key : keys) {
    auto it = std::find_if(remaining.begin(), remaining.end(), [&](const InputDeviceEntry& e) { return entry_key(e) == key; });
    if (it == remaining.end()) return std::unexpected(OrderEditRefusal::Mismatch);
    // The entry is moved out before it is erased, as the erase invalidates the iterator.
    out.push_back(std::move(*it));
    remaining.erase(it);
  }
  return out;
}

// Moves an entry only towards the front: in a, b, c, promoting c to 0 gives c, a, b, while
// promoting a to 2 changes nothing. An unknown key also returns the order as it was.
std::vector<InputDeviceEntry> device_order_promote(const std::vector<InputDeviceEntry>& order, std::string_view key,
                                                   std::size_t target) {
  auto out = order;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (entry_key(out[i]) != key) continue;
    if (i > target) {
      auto e = std::move(out[i]);
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
      // As i is greater than target, the target position still exists after the erase.
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(target), std::move(e));
    }
    break;
  }
  return out;
}

// Entries appended here count at once for the devices that follow. Take a stale entry "Mic" and
// two new devices of that name: for the first the name is ambiguous, so it is appended; that
// claims it, the stale entry now rebinds to the second, and the second is not added.
bool device_order_discover(std::vector<InputDeviceEntry>& order, const std::vector<LiveDevice>& devices,
                           std::uint64_t now_ms) {
  const std::size_t before = order.size();
  for (const auto& d : devices) {
    // A device without a usable name is skipped, as its entry could not be found again by name.
    if (!d.name || trimmed(*d.name).empty()) continue;
    bool covered = false;
    for (const auto& e : order) {
      auto chosen = resolve_order_entry(order, e, devices);
      if (!chosen) continue;
      const std::string* id = nullptr;
      if (auto* p = std::get_if<ChosenPinned>(&*chosen)) id = &p->id;
      if (auto* r = std::get_if<ChosenReboundByName>(&*chosen)) id = &r->id;
      if (id != nullptr && *id == d.id) {
        covered = true;
        break;
      }
    }
    if (covered) continue;
    order.push_back(InputDeviceEntry::device(
        Device{d.id, *d.name, d.transport ? *d.transport : transport_from_label(d.transport_label), now_ms}));
  }
  return order.size() > before;
}

std::string_view order_refusal_message(OrderEditRefusal refusal, Direction direction) {
  const bool input = direction == Direction::Input;
  if (refusal == OrderEditRefusal::Mismatch) {
    return input ? "That order doesn't match your microphones." : "That order doesn't match your audio devices.";
  }
  return input ? "Only a microphone that is not connected can be forgotten." : "Only a device that is not connected can be forgotten.";
}

}  // namespace velto_core::capture
