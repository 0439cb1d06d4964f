#pragma once
// A window shell in memory for tests: windows remember what was asked of them, monitors and
// the cursor are set by the test, posted jobs wait until the test runs them, and any query
// can be made to fail.
#include <condition_variable>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/window_shell.hpp"

namespace velto_platform::desktop {

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(WindowOptions options);

  const std::string& label() const override { return options.label; }
  [[nodiscard]] ShellResult<void> show() override;
  [[nodiscard]] ShellResult<void> hide() override;
  [[nodiscard]] ShellResult<void> unminimize() override;
  [[nodiscard]] ShellResult<void> set_focus() override;
  [[nodiscard]] ShellResult<void> maximize() override;
  [[nodiscard]] ShellResult<bool> is_visible() override;
  [[nodiscard]] ShellResult<bool> was_ever_shown() override;
  [[nodiscard]] ShellResult<bool> is_minimized() override;
  [[nodiscard]] ShellResult<bool> is_maximized() override;
  [[nodiscard]] ShellResult<bool> is_fullscreen() override;
  [[nodiscard]] ShellResult<PhysicalPosition> outer_position() override;
  [[nodiscard]] ShellResult<PhysicalSize> inner_size() override;
  [[nodiscard]] ShellResult<PhysicalSize> outer_size() override;
  [[nodiscard]] ShellResult<double> scale_factor() override;
  [[nodiscard]] ShellResult<void> set_outer_position(PhysicalPosition to) override;
  [[nodiscard]] ShellResult<void> set_inner_size(PhysicalSize to) override;
  [[nodiscard]] ShellResult<std::optional<Monitor>> current_monitor() override;
  [[nodiscard]] ShellResult<void> set_always_on_top(bool on) override;
  [[nodiscard]] ShellResult<bool> is_always_on_top() override;
  [[nodiscard]] ShellResult<std::optional<bool>> os_keeps_above() override;
  [[nodiscard]] ShellResult<void> set_ignore_cursor_events(bool ignore) override;
  [[nodiscard]] ShellResult<void> set_skip_taskbar(bool skip) override;
  [[nodiscard]] ShellResult<void> set_background_color(Rgb color) override;

  // Whether the window shows, read or set under the lock; nothing is recorded as a call.
  bool visible_now();
  void make_visible(bool on);

  // Everything below is the test's to read and set (under `mutex`).
  velto_base::sync::Mutex mutex;
  WindowOptions options VELTO_GUARDED_BY(mutex);
  bool visible VELTO_GUARDED_BY(mutex) = false;
  bool ever_shown VELTO_GUARDED_BY(mutex) = false;
  bool minimized VELTO_GUARDED_BY(mutex) = false;
  bool maximized VELTO_GUARDED_BY(mutex) = false;
  bool fullscreen VELTO_GUARDED_BY(mutex) = false;
  bool focused VELTO_GUARDED_BY(mutex) = false;
  bool always_on_top VELTO_GUARDED_BY(mutex) = false;
  bool ignore_cursor VELTO_GUARDED_BY(mutex) = false;
  std::optional<bool> skip_taskbar VELTO_GUARDED_BY(mutex);
  PhysicalPosition position VELTO_GUARDED_BY(mutex);
  PhysicalSize inner VELTO_GUARDED_BY(mutex){800, 600};
  PhysicalSize outer VELTO_GUARDED_BY(mutex){800, 600};
  double scale VELTO_GUARDED_BY(mutex) = 1.0;
  std::optional<Monitor> monitor VELTO_GUARDED_BY(mutex);
  std::optional<Rgb> background VELTO_GUARDED_BY(mutex);
  // Names of the operations that fail ("show", "outer_size", …), with the shell's error text.
  std::set<std::string> failing VELTO_GUARDED_BY(mutex);
  // Operations in the order they ran.
  std::vector<std::string> calls VELTO_GUARDED_BY(mutex);
  // Called with an operation's name as it starts, before the window's lock: a test holds the
  // caller there. Set before the window is used.
  std::function<void(std::string_view op)> before_op;

 private:
  [[nodiscard]] ShellResult<void> record(const char* op) VELTO_REQUIRES(mutex);
};

class FakeWindowShell final : public WindowShell {
 public:
  [[nodiscard]] ShellResult<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  [[nodiscard]] ShellResult<std::vector<Monitor>> monitors() override;
  [[nodiscard]] ShellResult<std::optional<Monitor>> primary_monitor() override;
  [[nodiscard]] ShellResult<std::optional<Monitor>> monitor_from_point(double x, double y) override;
  [[nodiscard]] ShellResult<PhysicalPosition> cursor_position() override;
  [[nodiscard]] ShellResult<void> post(std::function<void()> job) override;
  [[nodiscard]] ShellResult<void> emit(std::string_view event, std::string_view payload_json) override;
  void exit(int status) override;
  void ask(std::string_view title, std::string_view message, std::string_view first_button,
           std::string_view second_button, std::string_view owner_label,
           std::function<void(bool first)> answer) override;

  struct Question {
    std::string title, message, first, second, owner;
    std::function<void(bool)> answer;
  };

  std::shared_ptr<FakeWindow> fake(std::string_view label);
  // Runs the posted jobs (also those posted while running); returns how many ran.
  int run_posted();
  void remove_window(std::string_view label);
  // Read under the lock: the status an exit asked for, and the questions asked so far.
  std::optional<int> exit_code();
  // Waits for the exit another thread asks for (bounded only so that a broken build ends); its
  // status, none when none came.
  std::optional<int> wait_exit();
  // Waits for another thread's emissions until `event` was emitted `count` times (bounded only so
  // that a broken build ends); whether it was. Needs `keep_emitted`.
  bool wait_emitted(std::string_view event, std::size_t count = 1);
  std::vector<Question> asked();

  // Set before the shell is used and never changed: each emission and each posted job is handed
  // on as well, outside the lock (a loopback bridge forwards the events and runs the jobs as a
  // main loop would). Without `keep_emitted` the emissions are not also kept in `emitted`.
  std::function<void(std::string_view event, std::string_view payload_json)> on_emit;
  std::function<void()> on_post;
  bool keep_emitted = true;

  velto_base::sync::Mutex mutex;
  std::vector<Monitor> monitor_list VELTO_GUARDED_BY(mutex);
  std::optional<std::size_t> primary_index VELTO_GUARDED_BY(mutex);
  std::optional<PhysicalPosition> cursor VELTO_GUARDED_BY(mutex);
  std::set<std::string> failing VELTO_GUARDED_BY(mutex);  // "monitors", "primary_monitor", "cursor_position", "post", "create:<label>"
  std::vector<std::pair<std::string, std::string>> emitted VELTO_GUARDED_BY(mutex);
  std::optional<int> exit_status VELTO_GUARDED_BY(mutex);
  std::vector<Question> questions VELTO_GUARDED_BY(mutex);

 private:
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_ VELTO_GUARDED_BY(mutex);
  std::vector<std::function<void()>> posted_ VELTO_GUARDED_BY(mutex);
  std::condition_variable exited_;
  std::condition_variable emitted_cv_;
};

}  // namespace velto_platform::desktop
