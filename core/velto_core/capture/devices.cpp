/*
 * Turns the audio host's devices into plain facts under "pulse:" identifiers, and can keep one
 * listing together with the device handles. enumerate_devices does the listing; the free queries
 * reduce it to facts, while HostDeviceSource stores it, so that an identifier picked from the
 * cached facts can be exchanged for its handle through take(). Host failures shorten the result
 * and are not reported.
 */
#include "velto_core/capture/devices.hpp"

#include "velto_core/capture/device_choice.hpp"

namespace velto_core::capture {
namespace {

// Carries the raw label and leaves transport empty; without a description the identifier alone
// remains.
LiveDevice facts_of(const DevicePtr& device, const std::string& endpoint) {
  LiveDevice f;
  f.id = device_identifier(endpoint);
  if (auto d = device->description()) {
    f.name = d->name;
    f.transport_label = d->transport_label;
  }
  return f;
}

// A device that can both capture and render is listed in both directions.
bool matches(const DevicePtr& d, Direction direction) {
  return direction == Direction::Input ? d->is_capture() : d->is_render();
}

std::optional<std::string> default_id(AudioHost& host, Direction direction) {
  auto d = host.default_device(direction);
  if (!d) return std::nullopt;
  auto id = d->endpoint_id();
  if (!id) return std::nullopt;
  return device_identifier(*id);
}

}  // namespace

std::string device_identifier(std::string_view endpoint_id) {
  return std::string(kHostName) + ":" + std::string(endpoint_id);
}

std::vector<HostDevice> enumerate_devices(AudioHost& host, Direction direction) {
  std::vector<HostDevice> out;
  auto all = host.devices();
  // The caller cannot tell a failed listing from a host without devices.
  if (!all) return out;
  for (const auto& d : *all) {
    if (!matches(d, direction)) continue;
    auto endpoint = d->endpoint_id();
    // Without an endpoint id there is nothing to remember or match the device by, so it is
    // skipped.
    if (!endpoint) continue;
    out.push_back(HostDevice{d, facts_of(d, *endpoint)});
  }
  return out;
}

std::vector<LiveDevice> list_host_devices(AudioHost& host, Direction direction) {
  std::vector<LiveDevice> out;
  for (auto& d : enumerate_devices(host, direction)) out.push_back(std::move(d.facts));
  return out;
}

std::optional<std::string> default_input_device_id(AudioHost& host) { return default_id(host, Direction::Input); }
std::optional<std::string> default_output_device_id(AudioHost& host) { return default_id(host, Direction::Output); }

std::optional<std::string> device_name(const DevicePtr& device) {
  if (!device) return std::nullopt;
  auto d = device->description();
  if (!d) return std::nullopt;
  return d->name;
}

std::vector<LiveDevice> HostDeviceSource::cached_device_list() {
  // The optional, not the list's size, tells whether the host was asked, so an empty listing is
  // kept as well.
  if (!list_) list_ = enumerate_devices(*host_, direction_);
  std::vector<LiveDevice> out;
  out.reserve(list_->size());
  for (const auto& d : *list_) out.push_back(d.facts);
  return out;
}

// Asked anew on each call, so the default can be newer than the cached list and missing from it.
std::optional<std::string> HostDeviceSource::default_device_id() { return default_id(*host_, direction_); }

InputTransport HostDeviceSource::default_transport() { return default_device_transport(*this); }

std::optional<HostDevice> HostDeviceSource::take(const std::string& id) {
  if (!list_) return std::nullopt;
  for (auto it = list_->begin(); it != list_->end(); ++it) {
    if (it->facts.id == id) {
      // Moved out before the erase destroys the element. The device is then gone from later cached
      // lists too.
      HostDevice d = std::move(*it);
      list_->erase(it);
      return d;
    }
  }
  return std::nullopt;
}

// Reads the default device directly and leaves the cached list unfilled, so this answer costs no
// enumeration.
InputTransport default_device_transport(HostDeviceSource& source) {
  auto d = source.host().default_device(source.direction());
  if (!d) return InputTransport::Other;
  auto desc = d->description();
  if (!desc) return InputTransport::Other;
  return transport_from_label(desc->transport_label);
}

}  // namespace velto_core::capture
