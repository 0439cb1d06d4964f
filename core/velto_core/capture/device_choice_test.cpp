#include "velto_core/capture/device_choice.hpp"

#include <gtest/gtest.h>

#include "velto_core/capture/open_device.hpp"
#include "velto_core/capture/test_support.hpp"

namespace velto_core::capture {
namespace {

using config::InputTransport;
using testing::entry;
using testing::system_default;

LiveDevice live(std::string id, std::optional<std::string> name, std::optional<std::string> label = std::nullopt) {
  return LiveDevice{std::move(id), std::move(name), std::move(label), std::nullopt};
}

// A source that counts how often its list is read.
class CountingSource final : public DeviceSource {
 public:
  CountingSource(std::vector<LiveDevice> d, std::optional<std::string> def, InputTransport t)
      : devices_(std::move(d)), default_(std::move(def)), transport_(t) {}
  std::vector<LiveDevice> devices() override {
    ++reads;
    return devices_;
  }
  std::optional<std::string> default_device_id() override { return default_; }
  InputTransport default_transport() override { return transport_; }
  int reads = 0;

 private:
  std::vector<LiveDevice> devices_;
  std::optional<std::string> default_;
  InputTransport transport_;
};

TEST(DeviceChoice, Identifiers) {
  EXPECT_FALSE(device_id_parts("nocolon"));
  EXPECT_FALSE(device_id_parts(":x"));
  EXPECT_FALSE(device_id_parts("x:"));
  EXPECT_EQ(device_id_parts("a:b:c")->second, "b:c");
  EXPECT_TRUE(same_device("PULSE:mic", "pulse:mic"));
  EXPECT_FALSE(same_device("pulse:MIC", "pulse:mic"));
  EXPECT_FALSE(same_device("nocolon", "nocolon"));
  struct Case {
    std::optional<std::string> label;
    InputTransport want;
  } cases[] = {{std::nullopt, InputTransport::Other}, {"Built-in", InputTransport::BuiltIn}, {"USB", InputTransport::Usb},
               {"Bluetooth", InputTransport::Bluetooth}, {"Virtual", InputTransport::Virtual},
               {"Aggregate", InputTransport::Virtual}, {"PCI", InputTransport::Other}, {"usb", InputTransport::Other}};
  for (const auto& c : cases) EXPECT_EQ(transport_from_label(c.label), c.want) << c.label.value_or("absent");
}

TEST(DeviceChoice, Resolutions) {
  const std::vector<LiveDevice> present{live("pulse:a", "Desk Mic"), live("pulse:b", "Headset", "Bluetooth")};
  struct Case {
    const char* what;
    std::vector<config::InputDeviceEntry> order;
    std::vector<LiveDevice> devices;
    OrderChoice want;
    int reads;
  } cases[] = {
      {"empty order", {}, present, {0, ChosenSystemDefault{}, InputTransport::BuiltIn}, 0},
      {"default first", {system_default(), entry("pulse:a", "Desk Mic")}, present,
       {0, ChosenSystemDefault{}, InputTransport::BuiltIn}, 0},
      {"pinned keeps the remembered transport", {entry("pulse:a", "Desk Mic", InputTransport::Usb), system_default()},
       present, {0, ChosenPinned{"pulse:a"}, InputTransport::Usb}, 1},
      {"host part case folds", {entry("PULSE:a", "x"), system_default()}, present, {0, ChosenPinned{"pulse:a"}, InputTransport::Usb}, 1},
      {"neither present, no default entry", {entry("pulse:x", "X"), entry("pulse:y", "Y")}, present,
       {2, ChosenSystemDefault{}, InputTransport::Bluetooth}, 1},
      {"host lists nothing", {entry("pulse:a", "Desk Mic"), system_default()}, {}, {1, ChosenFellBack{}, InputTransport::Other}, 1},
      {"rebound by name", {entry("pulse:old", "  desk MIC "), system_default()}, present,
       {0, ChosenReboundByName{"pulse:a", "pulse:old", "Desk Mic"}, InputTransport::Usb}, 1},
      {"endpoint case differs, no name", {entry("pulse:A", ""), system_default()}, present,
       {1, ChosenSystemDefault{}, InputTransport::Bluetooth}, 1},
      {"ambiguous name", {entry("pulse:old", "Twin"), system_default()}, {live("pulse:1", "Twin"), live("pulse:2", "twin")},
       {1, ChosenSystemDefault{}, InputTransport::Other}, 1},
      {"name claimed by another entry", {entry("pulse:old", "Desk Mic"), entry("pulse:a", "Other"), system_default()}, present,
       {1, ChosenPinned{"pulse:a"}, InputTransport::Usb}, 1},
      {"default transport from the live default", {entry("pulse:x", "X"), system_default()}, present,
       {1, ChosenSystemDefault{}, InputTransport::Bluetooth}, 1},
  };
  for (auto& c : cases) {
    CountingSource src(c.devices, "pulse:b", InputTransport::BuiltIn);
    const auto got = resolve_device_choice(c.order, src);
    EXPECT_EQ(got, c.want) << c.what << ": " << debug_text(got);
    EXPECT_EQ(src.reads, c.reads) << c.what;
  }
  CountingSource no_default(present, std::nullopt, InputTransport::BuiltIn);
  EXPECT_EQ(resolve_device_choice({entry("pulse:x", "X"), system_default()}, no_default).transport, InputTransport::Other);
}

TEST(DeviceChoice, DebugText) {
  EXPECT_EQ(debug_text(OrderChoice{1, ChosenPinned{"pulse:a"}, InputTransport::Usb}),
            "OrderChoice { entry_index: 1, device: Pinned(\"pulse:a\"), transport: Usb }");
  EXPECT_EQ(debug_text(ChosenDevice{ChosenReboundByName{"n", "o", "M"}}),
            "ReboundByName { id: \"n\", stale_id: \"o\", matched_name: \"M\" }");
}

TEST(DeviceOrder, Forget) {
  const std::vector<config::InputDeviceEntry> order{entry("pulse:a", "A"), system_default(), entry("pulse:gone", "Gone"),
                                                    entry("pulse:old", "Desk")};
  const std::vector<LiveDevice> present{live("pulse:a", "A"), live("pulse:new", "Desk")};
  EXPECT_EQ(device_order_forget(order, "system_default", present).error(), OrderEditRefusal::Connected);
  EXPECT_EQ(device_order_forget(order, "pulse:zzz", present).error(), OrderEditRefusal::Mismatch);
  EXPECT_EQ(device_order_forget(order, "pulse:a", present).error(), OrderEditRefusal::Connected);
  EXPECT_EQ(device_order_forget(order, "pulse:old", present).error(), OrderEditRefusal::Connected);
  auto out = device_order_forget(order, "pulse:gone", present);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<config::InputDeviceEntry>{order[0], order[1], order[3]}));
  EXPECT_EQ(order_refusal_message(OrderEditRefusal::Connected, Direction::Output),
            "Only a device that is not connected can be forgotten.");
}

TEST(DeviceOrder, SetAndPromote) {
  const std::vector<config::InputDeviceEntry> order{entry("pulse:a", "A"), system_default(), entry("pulse:b", "B"),
                                                    entry("pulse:c", "C")};
  auto set = device_order_set(order, {"pulse:c", "system_default", "pulse:a", "pulse:b"});
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (std::vector<config::InputDeviceEntry>{order[3], order[1], order[0], order[2]}));
  const std::vector<std::vector<std::string>> bad{
      {"pulse:a", "system_default", "pulse:b"},
      {"pulse:a", "system_default", "pulse:b", "pulse:c", "pulse:d"},
      {"pulse:a", "system_default", "pulse:b", "pulse:b"},
      {"pulse:a", "pulse:d", "pulse:b", "pulse:c"},
      {"pulse:a", "system_default", "system_default", "pulse:c"},
      {}};
  for (const auto& keys : bad) EXPECT_EQ(device_order_set(order, keys).error(), OrderEditRefusal::Mismatch);
  EXPECT_EQ(device_order_promote(order, "pulse:c", 0),
            (std::vector<config::InputDeviceEntry>{order[3], order[0], order[1], order[2]}));
  EXPECT_EQ(device_order_promote(order, "pulse:a", 2), order);
  EXPECT_EQ(device_order_promote(order, "pulse:zzz", 0), order);
}

TEST(DeviceOrder, Discover) {
  std::vector<config::InputDeviceEntry> order{system_default(), entry("pulse:old", "Desk")};
  const std::vector<LiveDevice> present{live("pulse:new", "Desk"), live("pulse:t1", "Twin", "USB"), live("pulse:t2", "Twin"),
                                        live("pulse:anon", std::nullopt), live("pulse:blank", "  ")};
  EXPECT_TRUE(device_order_discover(order, present, 5000));
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[2], config::InputDeviceEntry::device({"pulse:t1", "Twin", InputTransport::Usb, 5000}));
  EXPECT_EQ(order[3], config::InputDeviceEntry::device({"pulse:t2", "Twin", InputTransport::Other, 5000}));
  EXPECT_FALSE(device_order_discover(order, present, 6000));
}

TEST(DeviceEnumeration, ListsThroughTheHost) {
  testing::FakeHostScope scope;
  auto m = testing::mic("m1", "Mic One");
  m.transport_label = "USB";
  scope.host->add_device(m);
  auto blind = testing::mic("m2", std::nullopt);
  blind.describable = false;
  scope.host->add_device(blind);
  scope.host->add_device(testing::mic("", "No Id"));
  scope.host->add_device(testing::speaker("s1", "Speakers"));
  scope.host->set_default(Direction::Input, "m1");
  const auto inputs = list_host_devices(*scope.host, Direction::Input);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0], (LiveDevice{"pulse:m1", "Mic One", "USB", std::nullopt}));
  EXPECT_EQ(inputs[1], (LiveDevice{"pulse:m2", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(list_host_devices(*scope.host, Direction::Output).size(), 1u);
  EXPECT_EQ(default_input_device_id(*scope.host), "pulse:m1");
  EXPECT_FALSE(default_output_device_id(*scope.host));

  HostDeviceSource source(*scope.host, Direction::Input);
  const int before = scope.host->enumerations();
  EXPECT_EQ(source.cached_device_list(), source.cached_device_list());
  EXPECT_EQ(scope.host->enumerations(), before + 1);
  EXPECT_EQ(default_device_transport(source), InputTransport::Usb);
  HostDeviceSource out(*scope.host, Direction::Output);
  EXPECT_EQ(default_device_transport(out), InputTransport::Other);

  const auto snap = device_snapshot(*scope.host, {testing::entry("pulse:m2", "x"), testing::system_default()});
  EXPECT_EQ(snap.devices.size(), 2u);
  EXPECT_EQ(snap.default_id, "pulse:m1");
  EXPECT_EQ(snap.choice, (OrderChoice{0, ChosenPinned{"pulse:m2"}, InputTransport::Usb}));

  scope.host->fail_enumeration(true);
  EXPECT_TRUE(list_host_devices(*scope.host, Direction::Input).empty());
}

TEST(OpenDevice, OpensTheChosenDevice) {
  testing::FakeHostScope scope;
  scope.host->add_device(testing::mic("a", "Mic A", 44100, 2));
  scope.host->add_device(testing::speaker("s", "Speakers"));
  std::vector<config::InputDeviceEntry> order;
  for (int i = 0; i < 10; ++i) order.push_back(entry("pulse:x" + std::to_string(i), "X"));
  order.push_back(entry("pulse:a", "Mic A", InputTransport::Bluetooth));
  order.push_back(system_default());
  auto in = open_input_device(*scope.host, order);
  ASSERT_TRUE(in) << capture_error_to_string(in.error());
  EXPECT_EQ(in->input_rank, 9);
  EXPECT_TRUE(in->device_pinned);
  EXPECT_FALSE(in->device_rebound_by_name);
  EXPECT_EQ(in->input_transport, InputTransport::Bluetooth);
  EXPECT_EQ(in->name, "Mic A");
  EXPECT_EQ(in->config.sample_rate, 44100u);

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
  EXPECT_EQ(capture_error_to_string(open_input_device(*scope.host, {entry("pulse:b", "Broken"), system_default()}).error()),
            "audio device error: no usable input config: config unreadable");
}

}  // namespace
}  // namespace velto_core::capture
