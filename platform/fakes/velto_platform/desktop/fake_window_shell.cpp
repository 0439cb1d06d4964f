/*
 * An in-memory window system: the shell creates windows by label, answers monitor and cursor
 * queries from fields a test sets, and queues posted jobs until run_posted runs them. Each window
 * operation is logged and can be made to fail by its name before it touches the window's state.
 * Emitted events, questions and the exit status are recorded, and the waiting functions let a test
 * block until another thread has produced them. The shell and each window have their own mutex.
 */
#include "velto_platform/desktop/fake_window_shell.hpp"

#include <algorithm>
#include <chrono>

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::desktop {

FakeWindow::FakeWindow(WindowOptions opts) : options(std::move(opts)) {
  visible = options.visible;
  // Unlike visible, this stays true after hide, so a window created visible counts as shown from
  // the start.
  ever_shown = options.visible;
  always_on_top = options.always_on_top;
  if (options.skip_taskbar) skip_taskbar = true;
  inner = {static_cast<std::uint32_t>(options.width), static_cast<std::uint32_t>(options.height)};
  outer = inner;
}

// Logs the call before deciding whether it fails, so failed attempts appear in calls too. The
// caller must hold the window's mutex.
ShellResult<void> FakeWindow::record(const char* op) {
  calls.emplace_back(op);
  if (failing.contains(op)) return std::unexpected(std::string(op) + " failed");
  return {};
}

// Opens each window operation. The before_op hook runs before the lock is taken, so it can call
// into the same window. The lock is declared in the function's own scope and therefore lasts until
// the operation returns. Only the error is passed on, which lets operations with different result
// types share the macro.
#define VELTO_FAKE_OP(op)                 \
  if (before_op) before_op(op);                       \
  velto_base::sync::LockGuard lock(mutex);            \
  if (auto r = record(op); !r) return std::unexpected(r.error());

ShellResult<void> FakeWindow::show() {
  // Showing also ends a minimized state, while hiding drops the focus.
  VELTO_FAKE_OP("show") visible = true; ever_shown = true; minimized = false; return {};
}
ShellResult<void> FakeWindow::hide() { VELTO_FAKE_OP("hide") visible = false; focused = false; return {}; }
ShellResult<void> FakeWindow::unminimize() { VELTO_FAKE_OP("unminimize") minimized = false; return {}; }
ShellResult<void> FakeWindow::set_focus() { VELTO_FAKE_OP("set_focus") focused = true; return {}; }
ShellResult<void> FakeWindow::maximize() { VELTO_FAKE_OP("maximize") maximized = true; return {}; }
ShellResult<bool> FakeWindow::is_visible() { VELTO_FAKE_OP("is_visible") return visible; }
ShellResult<bool> FakeWindow::was_ever_shown() { VELTO_FAKE_OP("was_ever_shown") return ever_shown; }
ShellResult<bool> FakeWindow::is_minimized() { VELTO_FAKE_OP("is_minimized") return minimized; }
ShellResult<bool> FakeWindow::is_maximized() { VELTO_FAKE_OP("is_maximized") return maximized; }
ShellResult<bool> FakeWindow::is_fullscreen() { VELTO_FAKE_OP("is_fullscreen") return fullscreen; }
ShellResult<PhysicalPosition> FakeWindow::outer_position() { VELTO_FAKE_OP("outer_position") return position; }
ShellResult<PhysicalSize> FakeWindow::inner_size() { VELTO_FAKE_OP("inner_size") return inner; }
ShellResult<PhysicalSize> FakeWindow::outer_size() { VELTO_FAKE_OP("outer_size") return outer; }
ShellResult<double> FakeWindow::scale_factor() { VELTO_FAKE_OP("scale_factor") return scale; }
ShellResult<void> FakeWindow::set_outer_position(PhysicalPosition to) {
  VELTO_FAKE_OP("set_outer_position") position = to; return {};
}
ShellResult<void> FakeWindow::set_inner_size(PhysicalSize to) {
  // The fake window has no frame, so the outer size follows the inner one.
  VELTO_FAKE_OP("set_inner_size") inner = to; outer = to; return {};
}
ShellResult<std::optional<Monitor>> FakeWindow::current_monitor() { VELTO_FAKE_OP("current_monitor") return monitor; }
ShellResult<void> FakeWindow::set_always_on_top(bool on) { VELTO_FAKE_OP("set_always_on_top") always_on_top = on; return {}; }
ShellResult<bool> FakeWindow::is_always_on_top() { VELTO_FAKE_OP("is_always_on_top") return always_on_top; }
ShellResult<std::optional<bool>> FakeWindow::os_keeps_above() {
  // Reports whatever was last requested, as if the desktop always honoured it.
  VELTO_FAKE_OP("os_keeps_above") return std::optional<bool>(always_on_top);
}
ShellResult<void> FakeWindow::set_ignore_cursor_events(bool ignore) {
  VELTO_FAKE_OP("set_ignore_cursor_events") ignore_cursor = ignore; return {};
}
ShellResult<void> FakeWindow::set_skip_taskbar(bool skip) { VELTO_FAKE_OP("set_skip_taskbar") skip_taskbar = skip; return {}; }
ShellResult<void> FakeWindow::set_background_color(Rgb color) {
  VELTO_FAKE_OP("set_background_color") background = color; return {};
}
#undef VELTO_FAKE_OP

ShellResult<std::shared_ptr<Window>> FakeWindowShell::create_window(const WindowOptions& options) {
  velto_base::sync::LockGuard lock(mutex);
  // Failure is scripted per label: "create:main" stops only the window labelled main.
  if (failing.contains("create:" + options.label)) return std::unexpected("the window could not be created");
  auto w = std::make_shared<FakeWindow>(options);
  // A second window with the same label replaces the first in the table; holders of the old
  // pointer keep the old window.
  windows_[options.label] = w;
  return std::shared_ptr<Window>(w);
}

std::shared_ptr<Window> FakeWindowShell::window(std::string_view label) { return fake(label); }

std::shared_ptr<FakeWindow> FakeWindowShell::fake(std::string_view label) {
  velto_base::sync::LockGuard lock(mutex);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void FakeWindowShell::remove_window(std::string_view label) {
  velto_base::sync::LockGuard lock(mutex);
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

ShellResult<std::vector<Monitor>> FakeWindowShell::monitors() {
  velto_base::sync::LockGuard lock(mutex);
  if (failing.contains("monitors")) return std::unexpected("monitors failed");
  return monitor_list;
}

ShellResult<std::optional<Monitor>> FakeWindowShell::primary_monitor() {
  velto_base::sync::LockGuard lock(mutex);
  if (failing.contains("primary_monitor")) return std::unexpected("primary_monitor failed");
  // No index, or one past the end of the list, means there is no primary monitor, which is an
  // empty answer and not an error.
  if (!primary_index || *primary_index >= monitor_list.size()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_list[*primary_index]);
}

ShellResult<std::optional<Monitor>> FakeWindowShell::monitor_from_point(double x, double y) {
  velto_base::sync::LockGuard lock(mutex);
  if (failing.contains("monitor_from_point")) return std::unexpected("monitor_from_point failed");
  for (const auto& m : monitor_list) {
    // Left and top edges belong to the monitor, right and bottom edges do not, so for neighbours
    // at 0 and 1920 the point x = 1920 falls on the second. Adding in double keeps negative
    // origins right: position -1920 with width 1280 ends at -640. If monitors overlap, the first
    // in the list wins.
    if (x >= m.position.x && y >= m.position.y && x < double(m.position.x) + m.size.width &&
        y < double(m.position.y) + m.size.height) {
      return std::optional<Monitor>(m);
    }
  }
  return std::optional<Monitor>();
}

ShellResult<PhysicalPosition> FakeWindowShell::cursor_position() {
  velto_base::sync::LockGuard lock(mutex);
  // An unset cursor gives the same error as a scripted failure.
  if (failing.contains("cursor_position") || !cursor) return std::unexpected("cursor_position failed");
  return *cursor;
}

ShellResult<void> FakeWindowShell::post(std::function<void()> job) {
  {
    velto_base::sync::LockGuard lock(mutex);
    if (failing.contains("post")) return std::unexpected("the main loop is gone");
    posted_.push_back(std::move(job));
  }
  // Called after the lock is released, so the hook may call run_posted or post again without
  // blocking on this mutex. A refused job is dropped and does not reach the hook.
  if (on_post) on_post();
  return {};
}

int FakeWindowShell::run_posted() {
  int ran = 0;
  for (;;) {
    std::vector<std::function<void()>> jobs;
    {
      velto_base::sync::LockGuard lock(mutex);
      // Takes the whole queue and runs it unlocked, so jobs can use the shell and post more. Those
      // are picked up by the next round: two jobs of which one posts a third make the result 3. A
      // job that keeps posting itself keeps this loop going.
      jobs.swap(posted_);
    }
    if (jobs.empty()) return ran;
    for (auto& job : jobs) {
      job();
      ++ran;
    }
  }
}

ShellResult<void> FakeWindowShell::emit(std::string_view event, std::string_view payload_json) {
  if (keep_emitted) {
    velto_base::sync::LockGuard lock(mutex);
    emitted.emplace_back(std::string(event), std::string(payload_json));
    emitted_cv_.notify_all();
  }
  // Called whether or not events are kept, and without the lock held, so a listener may call back
  // into the shell.
  if (on_emit) on_emit(event, payload_json);
  return {};
}

void FakeWindowShell::exit(int status) {
  velto_base::sync::LockGuard lock(mutex);
  // Only stores the status and wakes wait_exit; the test process goes on, and a later call
  // overwrites the status.
  exit_status = status;
  exited_.notify_all();
}

void FakeWindowShell::ask(std::string_view title, std::string_view message, std::string_view first_button,
                          std::string_view second_button, std::string_view owner_label,
                          std::function<void(bool first)> answer) {
  velto_base::sync::LockGuard lock(mutex);
  // The question is stored with its callback and nobody is answered here; a test gives the answer
  // by calling it.
  questions.push_back({std::string(title), std::string(message), std::string(first_button),
                       std::string(second_button), std::string(owner_label), std::move(answer)});
}

// Reads the state directly, so the call is not logged, cannot be made to fail and does not trigger
// before_op.
bool FakeWindow::visible_now() {
  velto_base::sync::LockGuard lock(mutex);
  return visible;
}

void FakeWindow::make_visible(bool on) {
  velto_base::sync::LockGuard lock(mutex);
  visible = on;
}

std::optional<int> FakeWindowShell::exit_code() {
  velto_base::sync::LockGuard lock(mutex);
  return exit_status;
}

std::optional<int> FakeWindowShell::wait_exit() {
  velto_base::sync::UniqueLock lock(mutex);
  // Returns at once if a status is already set. An empty result means none came within 30 seconds.
  exited_.wait_for(lock.native(), std::chrono::seconds(30), [this]() VELTO_REQUIRES(mutex) { return exit_status.has_value(); });
  return exit_status;
}

bool FakeWindowShell::wait_emitted(std::string_view event, std::size_t count) {
  velto_base::sync::UniqueLock lock(mutex);
  return emitted_cv_.wait_for(lock.native(), std::chrono::seconds(30), [&]() VELTO_REQUIRES(mutex) {
    // Counts all kept events with exactly this name, including those from before the wait began.
    // Without keep_emitted nothing is added to the list, so the wait can time out and return false
    // even though events were sent.
    return static_cast<std::size_t>(std::ranges::count(emitted, event, &std::pair<std::string, std::string>::first)) >= count;
  });
}

std::vector<FakeWindowShell::Question> FakeWindowShell::asked() {
  velto_base::sync::LockGuard lock(mutex);
  // A copy, so the test can call an answer without holding the mutex.
  return questions;
}

}  // namespace velto_platform::desktop
