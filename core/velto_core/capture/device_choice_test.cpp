/*
 * Checks the rules of device choice on literal orders and device lists: splitting identifiers, the
 * decision an order leads to, its debug text, and the edits of an order. The resolutions run from
 * a table against a source that counts its list reads, so each case fixes both the decision and
 * how often the devices were asked for. No audio host takes part; the inputs are built by small
 * helpers.
 */
#include "velto_core/capture/device_choice.hpp"

#include <gtest/gtest.h>

#include "velto_core/capture/capture_test_support.hpp"

namespace velto_core::capture {
namespace {

using config::InputTransport;
using testing::entry;
using testing::system_default;

// The last field, an already known transport, stays empty, so a test device can show its transport
// through the label alone.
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
  // Counts calls of devices() only; asking for the default or its transport leaves it unchanged.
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
  // The split is at the first colon, so a later colon belongs to the endpoint part.
  EXPECT_EQ(device_id_parts("a:b:c")->second, "b:c");
  // Letter case is ignored before the colon only; the endpoint must match exactly.
  EXPECT_TRUE(same_device("PULSE:mic", "pulse:mic"));
  EXPECT_FALSE(same_device("pulse:MIC", "pulse:mic"));
  // An identifier that does not split equals nothing, not even itself.
  EXPECT_FALSE(same_device("nocolon", "nocolon"));
  struct Case {
    std::optional<std::string> label;
    InputTransport want;
  } cases[] = {{std::nullopt, InputTransport::Other}, {"Built-in", InputTransport::BuiltIn}, {"USB", InputTransport::Usb},
               {"Bluetooth", InputTransport::Bluetooth}, {"Virtual", InputTransport::Virtual},
               {"Aggregate", InputTransport::Virtual}, {"PCI", InputTransport::Other}, {"usb", InputTransport::Other}};
  // Labels match by exact spelling: lower-case "usb" and the unlisted "PCI" both give Other, as an
  // absent label does.
  for (const auto& c : cases) EXPECT_EQ(transport_from_label(c.label), c.want) << c.label.value_or("absent");
}

TEST(DeviceChoice, Resolutions) {
  // Every table case runs with pulse:b as the default and BuiltIn as the source's own default
  // transport. A wanted BuiltIn therefore shows that default_transport() was asked, and Bluetooth
  // that the listed pulse:b supplied the value.
  const std::vector<LiveDevice> present{live("pulse:a", "Desk Mic"), live("pulse:b", "Headset", "Bluetooth")};
  struct Case {
    const char* what;
    // Names match after trimming and case folding: "  desk MIC " finds "Desk Mic", and the result
    // carries the live spelling. There is no rebound for an empty name, for a name two live
    // devices share, or for a device whose identifier another entry holds.
    std::vector<config::InputDeviceEntry> order;
    // An empty list turns the default entry into ChosenFellBack; a filled list without a match
    // gives ChosenSystemDefault.
    std::vector<LiveDevice> devices;
    // With no match and no default entry, entry_index is the order's length: two absent entries
    // give 2.
    OrderChoice want;
    // 0 where the order is empty or starts with the default, since the decision then needs no
    // list; 1 in the other cases, however many entries are tried.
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
    // A new source for each case keeps the read count from carrying over.
    CountingSource src(c.devices, "pulse:b", InputTransport::BuiltIn);
    const auto got = resolve_device_choice(c.order, src);
    EXPECT_EQ(got, c.want) << c.what << ": " << debug_text(got);
    EXPECT_EQ(src.reads, c.reads) << c.what;
  }
  // Once the list has been read, the transport comes from the listed default. Without a default
  // identifier it is Other, although this source would itself report BuiltIn.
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
  // pulse:new has the name of the remembered pulse:old, so that entry counts as connected although
  // its identifier is absent.
  const std::vector<LiveDevice> present{live("pulse:a", "A"), live("pulse:new", "Desk")};
  // The default entry names no device, yet it is refused as Connected and not as an unknown key.
  EXPECT_EQ(device_order_forget(order, "system_default", present).error(), OrderEditRefusal::Connected);
  EXPECT_EQ(device_order_forget(order, "pulse:zzz", present).error(), OrderEditRefusal::Mismatch);
  EXPECT_EQ(device_order_forget(order, "pulse:a", present).error(), OrderEditRefusal::Connected);
  EXPECT_EQ(device_order_forget(order, "pulse:old", present).error(), OrderEditRefusal::Connected);
  // Neither the identifier nor the name of this entry is present, so it may go; the rest keep
  // their sequence.
  auto out = device_order_forget(order, "pulse:gone", present);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<config::InputDeviceEntry>{order[0], order[1], order[3]}));
  EXPECT_EQ(order_refusal_message(OrderEditRefusal::Connected, Direction::Output),
            "Only a device that is not connected can be forgotten.");
}

TEST(DeviceOrder, SetAndPromote) {
  const std::vector<config::InputDeviceEntry> order{entry("pulse:a", "A"), system_default(), entry("pulse:b", "B"),
                                                    entry("pulse:c", "C")};
  // The keys must be a permutation of the order's own keys. Whole entries are moved, so names and
  // transports come from the old order.
  auto set = device_order_set(order, {"pulse:c", "system_default", "pulse:a", "pulse:b"});
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (std::vector<config::InputDeviceEntry>{order[3], order[1], order[0], order[2]}));
  // In turn: one key short, one too many, a duplicate hiding a missing key, an unknown key in
  // place of the default, the default twice, and no keys. The third to fifth have the right
  // length, so comparing sizes alone would let them through.
  const std::vector<std::vector<std::string>> bad{
      {"pulse:a", "system_default", "pulse:b"},
      {"pulse:a", "system_default", "pulse:b", "pulse:c", "pulse:d"},
      {"pulse:a", "system_default", "pulse:b", "pulse:b"},
      {"pulse:a", "pulse:d", "pulse:b", "pulse:c"},
      {"pulse:a", "system_default", "system_default", "pulse:c"},
      {}};
  for (const auto& keys : bad) EXPECT_EQ(device_order_set(order, keys).error(), OrderEditRefusal::Mismatch);
  // The entry moves from position 3 to 0, and those it passes shift back by one.
  EXPECT_EQ(device_order_promote(order, "pulse:c", 0),
            (std::vector<config::InputDeviceEntry>{order[3], order[0], order[1], order[2]}));
  // Promotion moves an entry forward only: pulse:a at 0 is already ahead of target 2, so the order
  // stays as it was.
  EXPECT_EQ(device_order_promote(order, "pulse:a", 2), order);
  EXPECT_EQ(device_order_promote(order, "pulse:zzz", 0), order);
}

TEST(DeviceOrder, Discover) {
  std::vector<config::InputDeviceEntry> order{system_default(), entry("pulse:old", "Desk")};
  // pulse:new must not be appended, because its name ties it to the remembered pulse:old. Devices
  // with an absent or blank name are left out too.
  const std::vector<LiveDevice> present{live("pulse:new", "Desk"), live("pulse:t1", "Twin", "USB"), live("pulse:t2", "Twin"),
                                        live("pulse:anon", std::nullopt), live("pulse:blank", "  ")};
  EXPECT_TRUE(device_order_discover(order, present, 5000));
  ASSERT_EQ(order.size(), 4u);
  // Two new devices of one name are both added, in list order, with the given time.
  EXPECT_EQ(order[2], config::InputDeviceEntry::device({"pulse:t1", "Twin", InputTransport::Usb, 5000}));
  EXPECT_EQ(order[3], config::InputDeviceEntry::device({"pulse:t2", "Twin", InputTransport::Other, 5000}));
  // The same devices again count as no change, even at a later time.
  EXPECT_FALSE(device_order_discover(order, present, 6000));
}

}  // namespace
}  // namespace velto_core::capture
