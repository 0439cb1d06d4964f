/*
 * Carries the main window's frame from one run to the next through a small JSON file. Storing
 * reads the live window, keeps the older frame if the window is maximized, and replaces the file
 * by way of a temporary one. Restoring parses and checks the file, fits the frame to the monitors
 * attached now, moves and sizes the window, and leaves the maximized flag in the app's states for
 * the first show of the main window to use. Both do nothing when the app has no data directory.
 */
#include "velto_app_lib/window_state/window_state.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/window_records.hpp"
#include "velto_base/files/read_whole.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::window_state {

namespace json = velto_base::json;
namespace desk = velto_platform::desktop;

namespace {
constexpr auto kFrameFields = json::Fields{json::req("x", &WindowFrame::x), json::req("y", &WindowFrame::y),
                                          json::req("width", &WindowFrame::width),
                                          json::req("height", &WindowFrame::height)};
constexpr auto kStateFields =
    json::Fields{json::req("frame", &WindowState::frame), json::req("maximized", &WindowState::maximized)};

// Placement compares and subtracts these numbers, so infinities, not-a-number and empty sizes are
// refused when the file is parsed.
bool usable(const WindowFrame& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height) &&
         f.width > 0 && f.height > 0;
}

constexpr const char* kTarget = "velto_app::window";
}  // namespace

}  // namespace velto_app_lib::window_state

VELTO_JSON_RECORD(velto_app_lib::window_state::WindowFrame, "struct WindowFrame",
                  velto_app_lib::window_state::kFrameFields)
VELTO_JSON_RECORD(velto_app_lib::window_state::WindowState, "struct WindowState",
                  velto_app_lib::window_state::kStateFields)

namespace velto_app_lib::window_state {

std::optional<WindowState> parse_window_state(std::string_view text) {
  auto state = json::from_text<WindowState>(text);
  if (!state || !usable(state->frame)) return std::nullopt;
  return *state;
}

std::optional<WindowState> read_saved_window_state(const std::filesystem::path& path) {
  // The windows' frames are a few hundred bytes; a bigger file is damaged and reads as none.
  constexpr std::size_t kMaxStateBytes = 64u << 10;
  auto text = velto_base::files::read_whole_file(path, kMaxStateBytes);
  if (!text) return std::nullopt;
  return parse_window_state(*text);
}

std::string write_window_state(const WindowState& state) {
  auto text = json::to_text(state);
  return text ? *text : std::string();
}

std::optional<std::filesystem::path> window_state_path(const shell::App& app) {
  if (!app.paths().data_dir) return std::nullopt;
  return *app.paths().data_dir / kWindowStateFile;
}

// The corner is the outer one and the size the inner one, the same pair that restore_window_frame
// sets. Mixing them otherwise would shift or grow the window by its decorations on every run.
desk::ShellResult<WindowFrame> current_window_frame(desk::Window& window) {
  auto pos = window.outer_position();
  if (!pos) return std::unexpected(pos.error());
  auto size = window.inner_size();
  if (!size) return std::unexpected(size.error());
  return WindowFrame{double(pos->x), double(pos->y), double(size->width), double(size->height)};
}

void window_state_store(const shell::App& app) {
  // Once the data is marked as removed nothing may be written, since the steps below would create
  // the directory and the file again.
  if (app.process().data_removed.load()) return;
  auto main = app.shell().window("main");
  if (!main) return;
  auto path = window_state_path(app);
  if (!path) return;
  // Minimized and fullscreen windows keep the last normal frame in the file, and so does a
  // window that was never on screen (a start at login that ends before it is opened): it has
  // no frame of its own, only where the toolkit would first put it.
  std::optional<std::string> err;
  bool maximized = false;
  WindowFrame frame;
  // The queries form a chain: the first failure fills err and the remaining ones are skipped, so a
  // single warning is logged and the file stays as it was.
  if (auto shown = main->was_ever_shown(); !shown) err = shown.error();
  else if (!*shown) return;
  if (!err) {
    if (auto m = main->is_minimized(); !m) err = m.error();
    else if (*m) return;
  }
  if (!err) {
    if (auto f = main->is_fullscreen(); !f) err = f.error();
    else if (*f) return;
  }
  if (!err) {
    if (auto m = main->is_maximized(); !m) err = m.error();
    else maximized = *m;
  }
  if (!err) {
    if (auto f = current_window_frame(*main); !f) err = f.error();
    else frame = *f;
  }
  if (err) {
    velto_base::logging::warn(kTarget, "could not read the window's size and position", {{"err", *err}});
    return;
  }
  WindowState state{frame, maximized};
  // A maximized window reports its enlarged frame, which would be useless for returning to normal
  // size. If the file can't be read or holds no valid state, that enlarged frame is saved after
  // all.
  if (maximized) {
    // The frame the window had before it was maximized, when the file still knows it.
    if (auto stored = read_saved_window_state(*path)) state.frame = stored->frame;
  }
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) {
    velto_base::logging::warn(kTarget, "could not save the window's size and position", {{"err", ec.message()}});
    return;
  }
  const std::string text = write_window_state(state);
  auto tmp = *path;
  // This replaces the .json ending, giving window-state.json.tmp in the same directory as the
  // target.
  tmp.replace_extension("json.tmp");
  {
    // The stream lives only in this block, so the file is closed before the rename. The saved file
    // is replaced only after the full text was written, and a failed write leaves the previous one
    // in place.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings out write errors that buffering would otherwise hide until the stream
    // is destroyed.
    if (!out.flush()) {
      velto_base::logging::warn(kTarget, "could not save the window's size and position",
                                {{"err", "could not write " + tmp.string()}});
      return;
    }
  }
  std::filesystem::rename(tmp, *path, ec);
  if (ec) velto_base::logging::warn(kTarget, "could not save the window's size and position", {{"err", ec.message()}});
}

std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // The limits are checked before the cast, because converting a double outside the integer's
  // range is undefined behaviour.
  if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::uint32_t round_to_u32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r <= 0) return 0;
  if (r >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

namespace {

// Minimum and maximum where a value that is not a number yields the other operand.
double min_of(double a, double b) {
  // std::min would give a result depending on the order of its operands if one were not a number.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
double max_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace

// Example: a frame at 1500, 100 of 800 by 600 on a 1920 by 1080 monitor at 0, 0 overlaps it by 420
// by 600. Its right edge would lie at 2300, so x becomes 1920 - 800 = 1120, while y stays 100. The
// limits are the monitor's full size, not its work area.
PlacedFrame place_saved_frame(const WindowFrame& saved, const std::vector<desk::Monitor>& monitors,
                              const desk::Monitor& fallback) {
  const desk::Monitor* best = nullptr;
  double best_area = 0;
  for (const auto& m : monitors) {
    const double mx = m.position.x, my = m.position.y, mw = m.size.width, mh = m.size.height;
    // A negative extent means no overlap on that axis. It is raised to zero, as two negative
    // extents would otherwise multiply to a positive area.
    const double ox = std::max(0.0, std::min(saved.x + saved.width, mx + mw) - std::max(saved.x, mx));
    const double oy = std::max(0.0, std::min(saved.y + saved.height, my + mh) - std::max(saved.y, my));
    const double area = ox * oy;
    // The later monitor wins a tie.
    if (area > 0 && area >= best_area) {
      best = &m;
      best_area = area;
    }
  }
  double x, y, w, h;
  const desk::Monitor& m = best ? *best : fallback;
  const double px = m.position.x, py = m.position.y, sw = m.size.width, sh = m.size.height;
  // The size is cut first, so that px + sw - w below is never left of the monitor's own edge.
  w = min_of(saved.width, sw);
  h = min_of(saved.height, sh);
  if (best) {
    x = max_of(min_of(saved.x, px + sw - w), px);
    y = max_of(min_of(saved.y, py + sh - h), py);
  } else {
    // Centring uses the saved size, not the cut one. A width of 4000 on a 1920 wide monitor at x
    // 1920 gives 1920 - 1040 = 880, which the outer maximum brings back to 1920.
    x = max_of(min_of(px + (sw - saved.width) / 2, px + sw - w), px);
    y = max_of(min_of(py + (sh - saved.height) / 2, py + sh - h), py);
  }
  return PlacedFrame{{round_to_i32(x), round_to_i32(y)}, {round_to_u32(w), round_to_u32(h)}};
}

void restore_window_frame(shell::App& app, desk::Window& main) {
  auto path = window_state_path(app);
  if (!path) return;
  auto saved = read_saved_window_state(*path);
  if (!saved) return;
  auto fail = [](const std::string& err) {
    velto_base::logging::warn(kTarget, "could not restore the window's size and position", {{"err", err}});
  };
  auto monitors = app.shell().monitors();
  if (!monitors) return fail(monitors.error());
  std::optional<desk::Monitor> fallback;
  // An error from this query ends the restore, but an empty answer only means the window is on no
  // monitor, and the search for a fallback goes on.
  auto current = main.current_monitor();
  if (!current) return fail(current.error());
  fallback = *current;
  if (!fallback) {
    auto primary = app.shell().primary_monitor();
    if (!primary) return fail(primary.error());
    fallback = *primary;
  }
  if (!fallback) {
    if (monitors->empty()) return;
    fallback = monitors->front();
  }
  PlacedFrame placed = place_saved_frame(saved->frame, *monitors, *fallback);
  if (auto r = main.set_outer_position(placed.position); !r) return fail(r.error());
  if (auto r = main.set_inner_size(placed.size); !r) return fail(r.error());
  // Reached only when both position and size were set; show_main_window later takes the flag and
  // maximizes the window. Maximizing is left until then, so the window has its normal frame first.
  app.states().restored_maximized.set(std::make_shared<shell::RestoredMaximized>(saved->maximized));
}

}  // namespace velto_app_lib::window_state
