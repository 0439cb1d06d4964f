#pragma once
// The GTK window shell's classes, shared by the files that compile it in parts: the windows
// (gtk_window.cpp), their making and the monitors (gtk_shell_windows.cpp), and the main loop,
// the events and the pages' calls (gtk_shell.cpp).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/color_scheme.hpp"
#include "velto_platform/desktop/gtk_shell.hpp"

namespace velto_platform::desktop {

class GtkShell;

// What posting to the main loop needs. Shared, so a reply that a worker hands back after the
// shell has gone can still be posted; the job then finds the shell gone and does nothing.
struct LoopLink {
  std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<bool> ended{false};
  bool shell_alive = true;  // main thread only: set false as the shell goes

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
};

// Queues `job` on the main loop. Jobs can wait in the loop's queue past the shell's end (a
// reply delivered late, an event emitted while quitting), so each checks the shell first.
[[nodiscard]] ShellResult<void> post_to(const std::shared_ptr<LoopLink>& link, std::function<void()> job);

// A box of a page that a shaped window keeps, in the window's pixels.
struct ShapeBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;  // of every corner
};
// The region the boxes cover with their corners rounded, in whole pixels: a pixel is in when
// its centre is. The caller destroys it.
cairo_region_t* shape_region(const std::vector<ShapeBox>& boxes);

class GtkWin final : public Window {
 public:
  GtkWin(GtkShell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  ~GtkWin() override;

  const std::string& label() const override { return label_; }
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

  GtkShell* shell_;
  std::string label_;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;  // our own reference
  bool keep_above = false;   // main thread only
  bool ever_shown = false;   // main thread only
  bool focusable = true;
  bool focus_on_show = true;
  // A layer surface on the compositor's overlay layer (Wayland): always above, never focused.
  bool layer = false;
  // Painted under the page from the window's first frame, before the page has drawn anything
  // (main thread only).
  std::optional<GdkRGBA> background;
  // See-through on a screen without a compositor: cut to the boxes its page marks.
  bool shaped = false;
  // Asks the page for its marked boxes and cuts the window to them (main thread).
  void refresh_shape();
};

class GtkShell final : public GtkWindowShell {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;

  bool on_main_thread() const { return link_->on_main_thread(); }
  const std::shared_ptr<LoopLink>& loop_link() const { return link_; }

  // Runs `fn` on the main loop and waits for its answer.
  template <class T>
  [[nodiscard]] ShellResult<T> on_main(std::function<ShellResult<T>()> fn) {
    if (on_main_thread()) return fn();
    // The job may finish after the wait gave up, so the answer lives as long as the job.
    auto answer = std::make_shared<ShellResult<T>>();
    if (auto done = wait_on_main([answer, fn = std::move(fn)] { *answer = fn(); }); !done) {
      return std::unexpected(done.error());
    }
    return std::move(*answer);
  }
  // Posts `job` and waits for it to have run; one compiled wait for every answer type.
  [[nodiscard]] ShellResult<void> wait_on_main(std::function<void()> job);

  ShellResult<std::shared_ptr<Window>> create_window(const WindowOptions& o) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<GtkWin> gtk_win(std::string_view label);
  ShellResult<std::vector<Monitor>> monitors() override;
  ShellResult<std::optional<Monitor>> primary_monitor() override;
  ShellResult<std::optional<Monitor>> monitor_from_point(double x, double y) override;
  ShellResult<PhysicalPosition> cursor_position() override;
  ShellResult<void> post(std::function<void()> job) override { return post_to(link_, std::move(job)); }
  ShellResult<void> emit(std::string_view event, std::string_view payload_json) override;
  void exit(int status) override;
  void ask(std::string_view title, std::string_view message, std::string_view first, std::string_view second,
           std::string_view owner, std::function<void(bool)> answer) override;
  int run() override;
  static gboolean on_signal(gpointer self_ptr);
  std::string page_uri(std::string_view label) override;
  std::string page_title(std::string_view label) override;
  ShellResult<void> run_script(std::string_view label, std::string_view script) override;
  ShellResult<void> load_foreign_html_for_test(std::string_view label, std::string_view html,
                                               std::string_view base_uri) override;
  unsigned long x11_id(std::string_view label) override;

  static std::string current_uri(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "";
  }

  const GtkShellOptions& options() const { return options_; }

 private:
  [[nodiscard]] ShellResult<std::shared_ptr<Window>> build(const WindowOptions& o);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer win_ptr);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer win_ptr);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer win_ptr);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer win_ptr);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer win_ptr);

  GtkShellOptions options_;
  std::shared_ptr<LoopLink> link_;
  std::string token_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<ColorSchemeFollower> color_scheme_;
  velto_base::sync::Mutex mutex_;
  std::map<std::string, std::shared_ptr<GtkWin>, std::less<>> windows_ VELTO_GUARDED_BY(mutex_);
  std::atomic<bool> running_{false};
  std::atomic<int> status_{0};
  bool allow_foreign_once_ = false;  // main thread only
};

// The window's background colour, when it has one, under whatever its children paint.
gboolean paint_window_background(GtkWidget* widget, cairo_t* cr, gpointer win_ptr);

// A monitor's rectangles in physical pixels.
Monitor monitor_of(GdkMonitor* m);

}  // namespace velto_platform::desktop
