#pragma once
// The main window's saved frame (window-state.json): reading, writing, and putting the window
// back on a monitor where the user can see it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_platform/desktop/window_shell.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::window_state {

// Physical pixels of the virtual screen: the outer frame's corner and the inner size.
struct WindowFrame {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

struct WindowState {
  WindowFrame frame;
  bool maximized = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

inline constexpr const char* kWindowStateFile = "window-state.json";

// The state a file holds, or nothing when it is unreadable, malformed or unusable (a size
// that is not positive, a number that is not finite). Never logs, never changes the file.
std::optional<WindowState> read_saved_window_state(const std::filesystem::path& path);
std::optional<WindowState> parse_window_state(std::string_view text);
// Compact JSON, "frame" then "maximized".
std::string write_window_state(const WindowState& state);

std::optional<std::filesystem::path> window_state_path(const shell::App& app);
[[nodiscard]] velto_platform::desktop::ShellResult<WindowFrame> current_window_frame(velto_platform::desktop::Window& window);
// Saves the main window's state; failures are logged.
void window_state_store(const shell::App& app);

// Where the saved frame goes, given the monitors and the fallback monitor (the one holding the
// window, else the primary one, else the first): the monitor with the largest overlap keeps
// the frame inside it; a frame on no monitor is centred on the fallback. Sizes are shrunk to
// the monitor.
struct PlacedFrame {
  velto_platform::desktop::PhysicalPosition position;
  velto_platform::desktop::PhysicalSize size;
  friend bool operator==(const PlacedFrame&, const PlacedFrame&) = default;
};
PlacedFrame place_saved_frame(const WindowFrame& saved, const std::vector<velto_platform::desktop::Monitor>& monitors,
                              const velto_platform::desktop::Monitor& fallback);

// Rounds half away from zero and saturates; not-a-number gives 0.
std::int32_t round_to_i32(double v);
std::uint32_t round_to_u32(double v);

// Puts the main window back at its saved frame and registers RestoredMaximized when it did.
void restore_window_frame(shell::App& app, velto_platform::desktop::Window& main);

}  // namespace velto_app_lib::window_state

VELTO_JSON_CODEC(velto_app_lib::window_state::WindowFrame);
VELTO_JSON_CODEC(velto_app_lib::window_state::WindowState);
