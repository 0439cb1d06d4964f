/*
 * Runs the listing and opening of devices against a fake audio host. One test follows devices from
 * the host into the list, the cached source and a snapshot; the other opens a device from an order
 * and pins the error texts of the failing paths. Host state builds up within a test, so later
 * checks depend on the devices added before them.
 */
#include "velto_core/capture/open_device.hpp"

#include <gtest/gtest.h>

#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/device_choice.hpp"

namespace velto_core::capture {
namespace {

using config::InputTransport;
using testing::entry;
using testing::system_default;

TEST(DeviceEnumeration, ListsThroughTheHost) {
  testing::FakeHostScope scope;
  auto m = testing::mic("m1", "Mic One");
  m.transport_label = "USB";
  scope.host->add_device(m);
  auto blind = testing::mic("m2", std::nullopt);
  // Without a readable description the device stays listed, with its identifier and neither name
  // nor label.
  blind.describable = false;
  scope.host->add_device(blind);
  // An empty endpoint id keeps this microphone out: three were added, two are listed.
  scope.host->add_device(testing::mic("", "No Id"));
  scope.host->add_device(testing::speaker("s1", "Speakers"));
  scope.host->set_default(Direction::Input, "m1");
  const auto inputs = list_host_devices(*scope.host, Direction::Input);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0], (LiveDevice{"pulse:m1", "Mic One", "USB", std::nullopt}));
  EXPECT_EQ(inputs[1], (LiveDevice{"pulse:m2", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(list_host_devices(*scope.host, Direction::Output).size(), 1u);
  EXPECT_EQ(default_input_device_id(*scope.host), "pulse:m1");
  // A speaker is listed, but no output default was set, and the list is not used to guess one.
  EXPECT_FALSE(default_output_device_id(*scope.host));

  HostDeviceSource source(*scope.host, Direction::Input);
  // Building the source does not enumerate, so the two cached reads below cost one enumeration
  // together.
  const int before = scope.host->enumerations();
  EXPECT_EQ(source.cached_device_list(), source.cached_device_list());
  EXPECT_EQ(scope.host->enumerations(), before + 1);
  EXPECT_EQ(default_device_transport(source), InputTransport::Usb);
  HostDeviceSource out(*scope.host, Direction::Output);
  EXPECT_EQ(default_device_transport(out), InputTransport::Other);

  const auto snap = device_snapshot(*scope.host, {testing::entry("pulse:m2", "x"), testing::system_default()});
  EXPECT_EQ(snap.devices.size(), 2u);
  EXPECT_EQ(snap.default_id, "pulse:m1");
  // Pinning needs the identifier alone, so the unknown name does no harm. Usb is the entry's
  // remembered transport, as this device has no label.
  EXPECT_EQ(snap.choice, (OrderChoice{0, ChosenPinned{"pulse:m2"}, InputTransport::Usb}));

  // A failing host reads as one without devices, not as an error.
  scope.host->fail_enumeration(true);
  EXPECT_TRUE(list_host_devices(*scope.host, Direction::Input).empty());
}

TEST(OpenDevice, OpensTheChosenDevice) {
  testing::FakeHostScope scope;
  scope.host->add_device(testing::mic("a", "Mic A", 44100, 2));
  scope.host->add_device(testing::speaker("s", "Speakers"));
  std::vector<config::InputDeviceEntry> order;
  // Ten absent entries put the real microphone at index 10. Their shared name matches no device on
  // the host, so none of them is rebound.
  for (int i = 0; i < 10; ++i) order.push_back(entry("pulse:x" + std::to_string(i), "X"));
  order.push_back(entry("pulse:a", "Mic A", InputTransport::Bluetooth));
  order.push_back(system_default());
  auto in = open_input_device(*scope.host, order);
  ASSERT_TRUE(in) << capture_error_to_string(in.error());
  // The expected rank is 9 although the matching entry sits at index 10.
  EXPECT_EQ(in->input_rank, 9);
  EXPECT_TRUE(in->device_pinned);
  EXPECT_FALSE(in->device_rebound_by_name);
  EXPECT_EQ(in->input_transport, InputTransport::Bluetooth);
  EXPECT_EQ(in->name, "Mic A");
  EXPECT_EQ(in->config.sample_rate, 44100u);

  // An empty order means the system default. None is set on this host, so opening fails although a
  // microphone is present.
  auto none = open_input_device(*scope.host, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, CaptureErrorKind::NoInputDevice);
  auto no_out = resolve_and_open_device(*scope.host, {}, true);
  EXPECT_EQ(capture_error_to_string(no_out.error()),
            "audio device error: loopback: this platform reports no default device to record from");

  auto mic_dev = scope.host->devices()->front();
  EXPECT_EQ(capture_error_to_string(loopback_output_config(mic_dev, "Mic A").error()),
            "audio device error: loopback: no usable output config on \"Mic A\": Device does not support output");
  EXPECT_EQ(capture_error_to_string(loopback_output_config(mic_dev, std::nullopt).error()),
            "audio device error: loopback: no usable output config on \"<unnamed>\": Device does not support output");

  auto broken = testing::mic("b", "Broken");
  broken.config_error = "config unreadable";
  scope.host->add_device(broken);
  // The order finds the device, and its unreadable config ends the attempt; the default entry
  // behind it is not tried.
  EXPECT_EQ(capture_error_to_string(open_input_device(*scope.host, {entry("pulse:b", "Broken"), system_default()}).error()),
            "audio device error: no usable input config: config unreadable");
}

}  // namespace
}  // namespace velto_core::capture
