// The device orders as the interface edits them: discovery, the view's flags, each edit's
// refusals in both directions, and a session that refuses writes.
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/settings_commands/device_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/config/config_file.hpp"
#include "velto_platform/audio/fake_host.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace fs = std::filesystem;
namespace cfg = velto_core::config;
using velto_core::capture::LiveDevice;

// The name is optional so that tests can also offer a device that reports none.
LiveDevice mic(std::string id, std::optional<std::string> name) {
  return LiveDevice{std::move(id), std::move(name), std::nullopt, cfg::InputTransport::Usb};
}

// Runs the device functions on real settings in a temporary folder, with a pretend host and clock.
// The services read live_ and now_ at the time of the call, so a test plugs devices in or moves
// time on by changing those fields between commands.
class DeviceCommandsTest : public ::testing::Test {
 protected:
  // The config text must be on disk before app_state_init runs on the folder. Without text the
  // session starts with no config file.
  void start(std::optional<std::string> config_text = std::nullopt) {
    if (config_text) std::ofstream(dir_.path() / "config.json") << *config_text;
    state_ = settings::app_state_init(dir_.path());
  }
  DeviceServices services() {
    // Both directions see the same devices, which lets one test run its cases for input and output
    // alike.
    return DeviceServices{.snapshot = [this](Direction) { return live_; },
                          .kept_by_meeting = [](Direction) { return std::optional<std::string>{}; },
                          .now_ms = [this] { return now_; }};
  }
  DeviceListView list(Direction d = Direction::Input) { return list_audio_devices(*state_, services(), d, live_); }
  std::vector<std::string> keys(const DeviceListView& v) {
    std::vector<std::string> out;
    for (const auto& r : v.rows) out.push_back(r.key);
    return out;
  }
  // Loads the file afresh, so the checks see what reached the disk and not what the state holds in
  // memory.
  cfg::AppConfig saved() { return cfg::load_config(dir_.path() / "config.json", {}).config; }

  velto_base::testing::TempDir dir_;
  std::shared_ptr<settings::AppState> state_;
  LiveSnapshot live_;
  std::uint64_t now_ = 1000;
};

TEST_F(DeviceCommandsTest, ListingAppendsNamedNewcomersBelowTheLineAndSavesThem) {
  start();
  // The blank name of pulse:c and the missing name of pulse:d keep both out of the order, though
  // they are present.
  live_ = {{mic("pulse:a", "Desk Mic"), mic("pulse:b", "Headset"), mic("pulse:c", "  "), mic("pulse:d", std::nullopt)},
           "pulse:b"};
  const auto view = list();
  EXPECT_EQ(keys(view), (std::vector<std::string>{"system_default", "pulse:a", "pulse:b"}));
  // The full text pins the key names and their order, and that empty values are written as null.
  EXPECT_EQ(*velto_base::json::to_text(view),
            R"({"rows":[{"key":"system_default","name":"System default","transport":"other","connected":true,)"
            R"("isNew":false,"inUse":true,"rank":1,"belowLine":false},)"
            R"({"key":"pulse:a","name":"Desk Mic","transport":"usb","connected":true,"isNew":false,"inUse":false,)"
            R"("rank":null,"belowLine":true},)"
            R"({"key":"pulse:b","name":"Headset","transport":"usb","connected":true,"isNew":false,"inUse":false,)"
            R"("rank":null,"belowLine":true}],"systemDefaultNow":"Headset","keptByMeeting":null})");
  // The default and the two named devices. The output order was not listed, so it still holds the
  // default alone.
  EXPECT_EQ(saved().input_device_order.size(), 3u);
  EXPECT_EQ(saved().output_device_order.size(), 1u);
  // Discovery is not an edit by the user, so it must leave the edit time unset.
  EXPECT_FALSE(saved().input_device_order_edited_ms);

  // A later newcomer is new until the user next edits the order.
  now_ = 2000;
  live_.devices.push_back(mic("pulse:e", "Webcam"));
  auto later = list();
  ASSERT_EQ(later.rows.size(), 4u);
  // With no edit yet the oldest first-seen time, 1000, is the limit: the device seen at 1000 is
  // not new, the one seen at 2000 is.
  EXPECT_FALSE(later.rows[1].is_new);
  EXPECT_TRUE(later.rows[3].is_new);
  now_ = 3000;
  auto edited = set_audio_device_order(*state_, services(), Direction::Input,
                                       {"pulse:e", "system_default", "pulse:a", "pulse:b"});
  ASSERT_TRUE(edited) << edited.error();
  // The edit at 3000 is later than each first-seen time, so all the new marks go.
  for (const auto& r : edited->rows) EXPECT_FALSE(r.is_new) << r.key;
  EXPECT_EQ(edited->rows[0].rank, 1u);
  EXPECT_TRUE(edited->rows[0].in_use);
  EXPECT_EQ(saved().input_device_order_edited_ms, 3000u);
}

// Each refusal is tried in both directions, for its wording and for leaving the saved config as it
// was.
TEST_F(DeviceCommandsTest, EditsRefuseInTheirDirectionsWordsAndChangeNothing) {
  start();
  live_ = {{mic("pulse:a", "Desk Mic")}, std::nullopt};
  (void)list(Direction::Input);
  (void)list(Direction::Output);
  live_.devices.clear();  // pulse:a is now gone, so it may be forgotten but not used
  // Another device stays present, so the list of live devices is not empty. It is not in the
  // stored order yet, because a refused edit does not go on to list.
  live_.devices.push_back(mic("pulse:z", "Other"));
  struct Case {
    std::string_view what;
    std::function<std::expected<DeviceListView, std::string>(Direction)> run;
    std::string_view input, output;
  };
  // These helpers hold the arguments and wait for the direction, so one case row can run for both.
  auto set = [&](std::vector<std::string> k) {
    return [this, k](Direction d) { return set_audio_device_order(*state_, services(), d, k); };
  };
  auto forget = [&](std::string k) {
    return [this, k](Direction d) { return forget_audio_device(*state_, services(), d, k); };
  };
  auto use = [&](std::string k) {
    return [this, k](Direction d) { return use_audio_device_now(*state_, services(), d, k); };
  };
  const std::string mismatch_in = "That order doesn't match your microphones.";
  const std::string mismatch_out = "That order doesn't match your audio devices.";
  // The stored keys are system_default and pulse:a. The order cases cover a wrong count, and also
  // the right count with a repeated or unknown key, which counting alone would let through.
  const Case cases[] = {
      {"forget the default", forget("system_default"), "Only a microphone that is not connected can be forgotten.",
       "Only a device that is not connected can be forgotten."},
      {"forget unknown", forget("pulse:nope"), mismatch_in, mismatch_out},
      {"use unknown", use("pulse:nope"), "That microphone isn't connected.", "That device isn't connected."},
      {"use unplugged", use("pulse:a"), "That microphone isn't connected.", "That device isn't connected."},
      {"order missing a key", set({"system_default"}), mismatch_in, mismatch_out},
      {"order extra key", set({"system_default", "pulse:a", "pulse:x"}), mismatch_in, mismatch_out},
      {"order repeated key", set({"pulse:a", "pulse:a"}), mismatch_in, mismatch_out},
      {"order unmatched key", set({"system_default", "pulse:x"}), mismatch_in, mismatch_out},
      {"order without default", set({"pulse:a", "pulse:x"}), mismatch_in, mismatch_out},
      {"order default twice", set({"system_default", "system_default"}), mismatch_in, mismatch_out},
  };
  const auto before = saved();
  for (const auto& c : cases) {
    for (auto d : {Direction::Input, Direction::Output}) {
      auto out = c.run(d);
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(out.error(), d == Direction::Input ? c.input : c.output) << c.what;
    }
  }
  // The whole config is compared, so a refusal that touched some other setting would show as well.
  EXPECT_EQ(saved(), before);
  // With the microphone unplugged and something else present, forgetting it works.
  auto forgot = forget_audio_device(*state_, services(), Direction::Input, "pulse:a");
  ASSERT_TRUE(forgot) << forgot.error();
  // The edit removes pulse:a, and the listing that forms the answer then discovers pulse:z and
  // appends it.
  EXPECT_EQ(keys(*forgot), (std::vector<std::string>{"system_default", "pulse:z"}));
}

TEST_F(DeviceCommandsTest, UsingNowMovesTheLineOrLeavesTheOrderAlone) {
  start();
  live_ = {{mic("pulse:a", "Desk Mic"), mic("pulse:b", "Headset")}, std::nullopt};
  (void)list();
  now_ = 5000;
  // The order before this is default, a, b with the default in use, so b moves to the top and the
  // line slides down by one.
  auto used = use_audio_device_now(*state_, services(), Direction::Input, "pulse:b");
  ASSERT_TRUE(used) << used.error();
  EXPECT_EQ(keys(*used), (std::vector<std::string>{"pulse:b", "system_default", "pulse:a"}));
  EXPECT_TRUE(used->rows[0].in_use);
  EXPECT_EQ(saved().input_device_order_edited_ms, 5000u);

  // Already in use: the order and its edit time stay, the file is still written.
  now_ = 6000;
  // The file is removed so that its return proves a write, even though the order did not change.
  fs::remove(dir_.path() / "config.json");
  auto again = use_audio_device_now(*state_, services(), Direction::Input, "pulse:b");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(fs::exists(dir_.path() / "config.json"));
  // Still 5000 and not 6000: the edit time moves only with a real change of the order.
  EXPECT_EQ(saved().input_device_order_edited_ms, 5000u);

  // The system default above the device in use: that device drops below the line.
  auto back = use_audio_device_now(*state_, services(), Direction::Input, "system_default");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(keys(*back), (std::vector<std::string>{"system_default", "pulse:b", "pulse:a"}));
  // Below the line the device loses its rank, although it is still connected.
  EXPECT_TRUE(back->rows[1].below_line);
  EXPECT_EQ(back->rows[1].rank, std::nullopt);

  // No live device at all: nothing connected, nothing in use, and using now is refused.
  live_.devices.clear();
  const auto empty = list();
  for (const auto& r : empty.rows) {
    EXPECT_FALSE(r.connected);
    EXPECT_FALSE(r.in_use);
  }
  // The default counts as connected only while some device is present, so it too is refused here.
  EXPECT_FALSE(use_audio_device_now(*state_, services(), Direction::Input, "system_default"));
}

// The 300 devices take indexes 0 to 299 and the default sits at 300, so all rows are on or above
// the line and have a rank. The checks sit on both sides of the cap: index 253 is the last row
// with a rank of its own below 255.
TEST_F(DeviceCommandsTest, RanksStopAt255) {
  std::vector<cfg::InputDeviceEntry> order;
  for (int i = 0; i < 300; ++i) {
    order.push_back(cfg::InputDeviceEntry::device({fmt::format("pulse:{}", i), "Mic", cfg::InputTransport::Usb, 1}));
  }
  order.push_back(cfg::InputDeviceEntry::system_default());
  const auto view = build_device_list_view(order, std::nullopt, {}, std::nullopt);
  EXPECT_EQ(view.rows[253].rank, 254u);
  EXPECT_EQ(view.rows[254].rank, 255u);
  EXPECT_EQ(view.rows[299].rank, 255u);
  EXPECT_EQ(view.rows[300].rank, 255u);
}

TEST_F(DeviceCommandsTest, ARefusingSessionStillListsNewcomersUnsaved) {
  // This config puts the session in a state where settings are not written, as the refusal at the
  // end shows.
  start(R"({"version":29})");
  velto_base::logging::CaptureSink sink;
  live_ = {{mic("pulse:a", "Desk Mic")}, std::nullopt};
  // Nothing is saved, so the second listing finds the same newcomer again. That is why two
  // warnings are expected.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(keys(list()), (std::vector<std::string>{"system_default", "pulse:a"}));
  EXPECT_EQ(sink.find("device discovery was not saved; listing the new devices unsaved").size(), 2u);
  // The default is already in use and a device is present, so the edit itself would pass; the
  // refusal comes from the write check ahead of it.
  auto refused = use_audio_device_now(*state_, services(), Direction::Input, "system_default");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Update Velto to change settings.");
}

// Goes through the registry with a fake host and a live meeting, so it covers the wiring that the
// other tests replace with their own services.
TEST(DeviceCommands, TheCommandsReadTheAudioHostAndTheLiveMeeting) {
  testing::FakeApp fx;
  fx.app->states().settings = settings::app_state_init(fx.dir.path());
  auto host = std::make_shared<velto_platform::audio::FakeHost>();
  // An output device only, so the two directions can be told apart in the replies.
  host->add_device({.id = "desk", .name = "Desk Mic", .direction = velto_platform::audio::Direction::Output});
  fx.app->states().machine.get()->audio = host;
  auto meetings = std::make_shared<meeting::MeetingState>();
  {
    // The block ends before the commands run, because list_output_devices takes this same lock.
    velto_base::sync::LockGuard lock(meetings->lock);
    meetings->live.emplace();
    // Two texts are given and the first alone is expected in the reply. The input function stays
    // unset, which must read as no kept device.
    meetings->live->output_device = [] { return std::vector<std::string>{"Desk Mic", "second"}; };
  }
  fx.app->states().meetings = meetings;
  commands::Registry registry;
  register_device_commands(registry);
  auto reply = registry.run(*fx.app, "list_output_devices", velto_base::json::Value{});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_NE(reply->find(R"("key":"pulse:desk","name":"Desk Mic")"), std::string::npos) << *reply;
  EXPECT_NE(reply->find(R"("keptByMeeting":"Desk Mic")"), std::string::npos) << *reply;
  auto input = registry.run(*fx.app, "list_input_devices", velto_base::json::Value{});
  ASSERT_TRUE(input) << input.error();
  // The device was added for output, so the input list has to open with the system default.
  EXPECT_NE(input->find(R"("rows":[{"key":"system_default")"), std::string::npos) << *input;
  EXPECT_NE(input->find(R"("keptByMeeting":null)"), std::string::npos) << *input;
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
