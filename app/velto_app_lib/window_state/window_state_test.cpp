/*
 * Checks the saved window state in three layers: the JSON text and file limits, the pure placement
 * and rounding arithmetic, and storing and restoring against a fake desktop. The last layer uses a
 * fixture that sets the fake window's fields under its mutex, calls the real function, and then
 * inspects the file, the log or the fake. Log sinks are created just before the call under test.
 */
#include "velto_app_lib/window_state/window_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "velto_app_lib/shell/window_records.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::window_state {
namespace {

namespace desk = velto_platform::desktop;

TEST(WindowStateFile, ReadsTheFormsItAccepts) {
  struct Case {
    const char* text;
    std::optional<WindowState> want;
  };
  // Refused are a size of zero or less, a missing key, a key given twice at either level, text
  // after the value, arrays of the wrong length, a string in place of a number, and blank input.
  const Case cases[] = {
      {R"({"frame":{"x":-1200,"y":40,"width":1024,"height":720},"maximized":false})",
       WindowState{{-1200, 40, 1024, 720}, false}},
      {" \n\t{\"frame\":{\"x\":1,\"y\":2,\"width\":3.5,\"height\":4},\"maximized\":true}\r\n ",
       WindowState{{1, 2, 3.5, 4}, true}},
      // The same two values as an array, and the frame as an array of four numbers.
      {R"([{"x":10,"y":10,"width":800,"height":600},true])", WindowState{{10, 10, 800, 600}, true}},
      {R"({"frame":[0,0,800,600],"maximized":false})", WindowState{{0, 0, 800, 600}, false}},
      // Extra keys at either level are skipped.
      {R"({"version":2,"frame":{"x":0,"y":0,"width":800,"height":600,"zoom":1.5},"maximized":false})",
       WindowState{{0, 0, 800, 600}, false}},
      {R"({"frame":{"x":0,"y":0,"width":0,"height":600},"maximized":false})", std::nullopt},
      {R"({"frame":{"x":0,"y":0,"width":800,"height":-1},"maximized":false})", std::nullopt},
      {R"({"frame":{"x":0,"y":0,"width":800,"height":600}})", std::nullopt},
      {R"({"frame":{"x":0,"y":0,"width":800,"height":600},"maximized":false,"maximized":true})", std::nullopt},
      {R"({"frame":{"x":0,"x":1,"y":0,"width":800,"height":600},"maximized":false})", std::nullopt},
      {R"({"frame":{"x":0,"y":0,"width":800,"height":600},"maximized":false} x)", std::nullopt},
      {R"([{"x":10,"y":10,"width":800,"height":600}])", std::nullopt},
      {R"([{"x":10,"y":10,"width":800,"height":600},true,1])", std::nullopt},
      {R"({"frame":{"x":"0","y":0,"width":800,"height":600},"maximized":false})", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_window_state(c.text), c.want) << c.text;
  }
}

// Whole numbers are written with a trailing .0, and the keys keep a fixed order, so the text can
// be compared exactly.
TEST(WindowStateFile, WritesCompactWithFloatsAndReadsBack) {
  EXPECT_EQ(write_window_state({{100, 80, 1200, 800}, false}),
            R"({"frame":{"x":100.0,"y":80.0,"width":1200.0,"height":800.0},"maximized":false})");
  EXPECT_EQ(write_window_state({{-8, 0.5, 1, 2}, true}),
            R"({"frame":{"x":-8.0,"y":0.5,"width":1.0,"height":2.0},"maximized":true})");
  // 0.1 and 1e-7 have no exact binary form, so equality after reading back holds only if the
  // writer gives enough digits to recover the same double.
  const WindowState odd{{0.1, 1e-7, 1234.5678, 3}, true};
  EXPECT_EQ(parse_window_state(write_window_state(odd)), odd);
}

TEST(WindowStateFile, MissingFileIsNoStateAndNothingIsLogged) {
  velto_base::testing::TempDir dir;
  velto_base::logging::CaptureSink logs;
  EXPECT_EQ(read_saved_window_state(dir.path() / "window-state.json"), std::nullopt);
  EXPECT_TRUE(logs.events().empty());
}

TEST(WindowStateFile, AFileLargerThanAnyStateIsNotRead) {
  velto_base::testing::TempDir dir;
  const auto path = dir.path() / "window-state.json";
  const std::string state = R"({"frame":{"x":1,"y":2,"width":800,"height":600},"maximized":false})";
  // The 65536 spaces alone fill the limit, and the state in front of them takes the file over it.
  std::ofstream(path) << state << std::string(64 << 10, ' ');
  EXPECT_EQ(read_saved_window_state(path), std::nullopt);
  // The same state with little padding is accepted, which shows that the size, not the trailing
  // blanks, caused the refusal above.
  std::ofstream(path) << state << std::string(16, ' ');
  EXPECT_EQ(read_saved_window_state(path), (WindowState{{1, 2, 800, 600}, false}));
}

// The work area equals the whole monitor here, and the scale is 1.
desk::Monitor monitor(int x, int y, unsigned w, unsigned h) { return {{x, y}, {w, h}, {x, y}, {w, h}, 1.0}; }

TEST(SavedFramePlacement, KeepsTheWindowOnAMonitor) {
  struct Case {
    const char* name;
    WindowFrame saved;
    std::vector<desk::Monitor> monitors;
    desk::Monitor fallback;
    PlacedFrame want;
  };
  // The two monitors stand side by side, meeting at x 1920. A frame 800 wide at 1520 has 400
  // pixels on each, a tie that goes to the second; at 1500 it has 420 on the first and 380 on the
  // second, so the first wins although the second is the fallback.
  const auto m1 = monitor(0, 0, 1920, 1080), m2 = monitor(1920, 0, 1920, 1080);
  const Case cases[] = {
      {"inside its monitor", {100, 80, 1200, 800}, {m1}, m1, {{100, 80}, {1200, 800}}},
      {"half off the right edge is pulled left", {1500, 100, 800, 600}, {m1}, m1, {{1120, 100}, {800, 600}}},
      {"larger than the monitor is shrunk to its origin", {-50, -50, 3000, 2000}, {m1}, m1, {{0, 0}, {1920, 1080}}},
      {"on a monitor no longer attached is centred on the fallback", {5000, 100, 800, 600}, {m1}, m1,
       {{560, 240}, {800, 600}}},
      {"equal overlap goes to the later monitor", {1520, 100, 800, 600}, {m1, m2}, m1, {{1920, 100}, {800, 600}}},
      {"the larger overlap wins", {1500, 100, 800, 600}, {m1, m2}, m2, {{1120, 100}, {800, 600}}},
      {"a large frame on no monitor is shrunk and placed at the fallback's origin", {9000, 9000, 4000, 3000}, {m1}, m2,
       {{1920, 0}, {1920, 1080}}},
  };
  for (const auto& c : cases) EXPECT_EQ(place_saved_frame(c.saved, c.monitors, c.fallback), c.want) << c.name;
}

// Halves are tested on both signs, as rounding to even would give 2 and -2 instead.
TEST(SavedFramePlacement, RoundsHalfAwayFromZeroAndSaturates) {
  EXPECT_EQ(round_to_i32(2.5), 3);
  EXPECT_EQ(round_to_i32(-2.5), -3);
  EXPECT_EQ(round_to_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(round_to_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(round_to_i32(std::nan("")), 0);
  EXPECT_EQ(round_to_u32(-3), 0u);
  EXPECT_EQ(round_to_u32(1e20), std::numeric_limits<std::uint32_t>::max());
}

struct StoreFixture : ::testing::Test {
  testing::FakeApp fx;
  std::shared_ptr<desk::FakeWindow> main;
  std::filesystem::path file;
  void SetUp() override {
    fx.create_windows();
    main = fx.desk.shell->fake("main");
    {
      velto_base::sync::LockGuard lock(main->mutex);
      // window_state_store returns early for a window that was never shown, so the tests start
      // with one that has been.
      main->ever_shown = true;
    }
    file = fx.dir.path() / "data" / "window-state.json";
  }
  // A missing file reads as empty text.
  std::string read() {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(StoreFixture, SavesTheFrameAndMaximizedKeepsThePreviousFrame) {
  {
    velto_base::sync::LockGuard lock(main->mutex);
    main->position = {100, 80};
    main->inner = {1200, 800};
  }
  window_state_store(*fx.app);
  EXPECT_EQ(read(), R"({"frame":{"x":100.0,"y":80.0,"width":1200.0,"height":800.0},"maximized":false})");
  // The temporary file must be gone, having been renamed onto the real one.
  EXPECT_FALSE(std::filesystem::exists(fx.dir.path() / "data" / "window-state.json.tmp"));

  {
    velto_base::sync::LockGuard lock(main->mutex);
    // The position and size are changed along with the flag, so the old frame in the result can
    // only have come from the file.
    main->maximized = true;
    main->position = {0, 0};
    main->inner = {1920, 1050};
  }
  window_state_store(*fx.app);
  EXPECT_EQ(read(), R"({"frame":{"x":100.0,"y":80.0,"width":1200.0,"height":800.0},"maximized":true})");
}

// No earlier store has run, so there is no normal frame to keep and the maximized one is written.
TEST_F(StoreFixture, MaximizedWithoutAValidFileWritesTheMaximizedFrame) {
  {
    velto_base::sync::LockGuard lock(main->mutex);
    main->maximized = true;
    main->inner = {1920, 1050};
  }
  window_state_store(*fx.app);
  EXPECT_EQ(read(), R"({"frame":{"x":0.0,"y":0.0,"width":1920.0,"height":1050.0},"maximized":true})");
}

// The three states run in turn on one window, each cleared before the next. The file must not
// exist after any of them, but only the failed query leaves a warning.
TEST_F(StoreFixture, MinimizedOrFullscreenLeavesTheFileAndAFailedQueryIsLogged) {
  {
    velto_base::sync::LockGuard lock(main->mutex);
    main->minimized = true;
  }
  window_state_store(*fx.app);
  {
    velto_base::sync::LockGuard lock(main->mutex);
    main->minimized = false;
    main->fullscreen = true;
  }
  window_state_store(*fx.app);
  EXPECT_FALSE(std::filesystem::exists(file));

  {
    velto_base::sync::LockGuard lock(main->mutex);
    main->fullscreen = false;
    main->failing.insert("inner_size");
  }
  velto_base::logging::CaptureSink logs;
  window_state_store(*fx.app);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(logs.contains("could not read the window's size and position"));
}

TEST_F(StoreFixture, AWindowNeverShownKeepsTheStoredFrame) {
  const std::string stored = R"({"frame":{"x":300.0,"y":200.0,"width":1180.0,"height":760.0},"maximized":true})";
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // store runs.
  std::ofstream(file) << stored;
  // Started at login and quit before it was opened: the toolkit reports where it would go.
  {
    velto_base::sync::LockGuard lock(main->mutex);
    main->ever_shown = false;
    main->position = {0, 0};
  }
  window_state_store(*fx.app);
  EXPECT_EQ(read(), stored);
  // Showing the window once is enough: after it is hidden again it still counts as shown, and the
  // next store replaces the file. The changed position and maximized flag prove the rewrite, since
  // the size is the same as before.
  ASSERT_TRUE(main->show());
  ASSERT_TRUE(main->hide());
  window_state_store(*fx.app);
  EXPECT_EQ(read(), R"({"frame":{"x":0.0,"y":0.0,"width":1180.0,"height":760.0},"maximized":false})");
}

TEST_F(StoreFixture, RestoreMovesTheWindowAndRegistersTheMaximizedFlag) {
  {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"frame":{"x":1500,"y":100,"width":800,"height":600},"maximized":true})";
  }
  {
    velto_base::sync::LockGuard lock(fx.desk.shell->mutex);
    // With one monitor 1920 wide, the saved x of 1500 has to move to 1920 - 800 = 1120, so the
    // test also covers the fitting step.
    fx.desk.shell->monitor_list = {monitor(0, 0, 1920, 1080)};
    fx.desk.shell->primary_index = 0;
  }
  restore_window_frame(*fx.app, *main);
  {
    velto_base::sync::LockGuard lock(main->mutex);
    EXPECT_EQ(main->position, (desk::PhysicalPosition{1120, 100}));
    EXPECT_EQ(main->inner, (desk::PhysicalSize{800, 600}));
  }
  auto restored = fx.app->states().restored_maximized.get();
  ASSERT_TRUE(restored);
  // Restoring only registers the flag; it stays set until the main window is shown.
  EXPECT_TRUE(restored->maximized.load());
}

TEST_F(StoreFixture, RestoreFailureIsLoggedAndRegistersNothing) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << R"({"frame":{"x":1,"y":1,"width":800,"height":600},"maximized":true})";
  {
    velto_base::sync::LockGuard lock(fx.desk.shell->mutex);
    // The monitor list is queried before the window is moved, so this failure stops the restore
    // early, and the saved maximized flag must not be registered.
    fx.desk.shell->failing.insert("monitors");
  }
  velto_base::logging::CaptureSink logs;
  restore_window_frame(*fx.app, *main);
  EXPECT_TRUE(logs.contains("could not restore the window's size and position"));
  EXPECT_FALSE(fx.app->states().restored_maximized.get());
}

}  // namespace
}  // namespace velto_app_lib::window_state
