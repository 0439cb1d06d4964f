#include "velto_platform/desktop/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <csignal>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velto_platform::desktop {

bool is_own_page(std::string_view uri, std::string_view scheme, std::string_view host) {
  std::string prefix = fmt::format("{}://{}", scheme, host);
  if (uri.size() < prefix.size() || uri.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = uri.substr(prefix.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

namespace {

class GtkShell;

class GtkWin;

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
[[nodiscard]] ShellResult<void> post_to(const std::shared_ptr<LoopLink>& link, std::function<void()> job) {
  if (link->ended.load()) return std::unexpected(std::string("the main loop has ended"));
  auto* fn = new std::function<void()>([link, job = std::move(job)] {
    if (link->shell_alive) job();
  });
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      fn, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  return {};
}

// Pages of another origin never get the bridge; the token tells our top frame's messages from
// anything else that finds the handler.
std::string random_token() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", rd(), rd(), rd(), rd());
}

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
  bool focusable = true;
  bool focus_on_show = true;
};

Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle g{}, w{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  const int s = gdk_monitor_get_scale_factor(m);
  Monitor out;
  out.position = {g.x * s, g.y * s};
  out.size = {static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)};
  if (w.width > 0 && w.height > 0) {
    out.work_position = {w.x * s, w.y * s};
    out.work_size = {static_cast<std::uint32_t>(w.width * s), static_cast<std::uint32_t>(w.height * s)};
  } else {
    out.work_position = out.position;
    out.work_size = out.size;
  }
  out.scale_factor = s;
  return out;
}

class GtkShell final : public GtkWindowShell {
 public:
  explicit GtkShell(GtkShellOptions options)
      : options_(std::move(options)), link_(std::make_shared<LoopLink>()), token_(random_token()) {
    context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context_, options_.scheme.c_str(), &GtkShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sec, options_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, options_.scheme.c_str());
  }

  ~GtkShell() override {
    link_->shell_alive = false;
    std::map<std::string, std::shared_ptr<GtkWin>, std::less<>> windows;
    {
      std::lock_guard lock(mutex_);
      windows.swap(windows_);
    }
    windows.clear();
    if (context_) g_object_unref(context_);
  }

  bool on_main_thread() const { return link_->on_main_thread(); }

  // Runs `fn` on the main loop and waits for its answer.
  template <class T>
  [[nodiscard]] ShellResult<T> on_main(std::function<ShellResult<T>()> fn) {
    if (on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<ShellResult<T>>>();
    auto future = promise->get_future();
    if (auto posted = post_to(link_, [promise, fn = std::move(fn)] { promise->set_value(fn()); }); !posted) {
      return std::unexpected(posted.error());
    }
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return std::unexpected(std::string("the main loop did not answer"));
    }
    return future.get();
  }

  ShellResult<std::shared_ptr<Window>> create_window(const WindowOptions& o) override {
    return on_main<std::shared_ptr<Window>>([this, o]() -> ShellResult<std::shared_ptr<Window>> { return build(o); });
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  std::shared_ptr<GtkWin> gtk_win(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  ShellResult<std::vector<Monitor>> monitors() override {
    return on_main<std::vector<Monitor>>([]() -> ShellResult<std::vector<Monitor>> {
      GdkDisplay* d = gdk_display_get_default();
      if (!d) return std::unexpected(std::string("no display"));
      std::vector<Monitor> out;
      for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(monitor_of(gdk_display_get_monitor(d, i)));
      return out;
    });
  }

  ShellResult<std::optional<Monitor>> primary_monitor() override {
    return on_main<std::optional<Monitor>>([]() -> ShellResult<std::optional<Monitor>> {
      GdkDisplay* d = gdk_display_get_default();
      if (!d) return std::unexpected(std::string("no display"));
      GdkMonitor* m = gdk_display_get_primary_monitor(d);
      if (!m) return std::optional<Monitor>();
      return std::optional<Monitor>(monitor_of(m));
    });
  }

  ShellResult<std::optional<Monitor>> monitor_from_point(double x, double y) override {
    return on_main<std::optional<Monitor>>([x, y]() -> ShellResult<std::optional<Monitor>> {
      GdkDisplay* d = gdk_display_get_default();
      if (!d) return std::unexpected(std::string("no display"));
      for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
        Monitor m = monitor_of(gdk_display_get_monitor(d, i));
        if (x >= m.position.x && y >= m.position.y && x < double(m.position.x) + m.size.width &&
            y < double(m.position.y) + m.size.height) {
          return std::optional<Monitor>(m);
        }
      }
      return std::optional<Monitor>();
    });
  }

  ShellResult<PhysicalPosition> cursor_position() override {
    return on_main<PhysicalPosition>([]() -> ShellResult<PhysicalPosition> {
      GdkDisplay* d = gdk_display_get_default();
      GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return std::unexpected(std::string("no pointer"));
      GdkScreen* screen = nullptr;
      int x = 0, y = 0;
      gdk_device_get_position(pointer, &screen, &x, &y);
      GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
      const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
      return PhysicalPosition{x * s, y * s};
    });
  }

  ShellResult<void> post(std::function<void()> job) override { return post_to(link_, std::move(job)); }

  ShellResult<void> emit(std::string_view event, std::string_view payload_json) override {
    std::string script = fmt::format("window.__veltoEvent&&window.__veltoEvent({},{});",
                                     nlohmann::json(std::string(event)).dump(), payload_json);
    return post([this, script] {
      std::vector<std::shared_ptr<GtkWin>> wins;
      {
        std::lock_guard lock(mutex_);
        for (auto& [_, w] : windows_) wins.push_back(w);
      }
      for (auto& w : wins) {
        if (w->view && is_own_page(current_uri(w->view), options_.scheme, options_.host)) {
          webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
        }
      }
    });
  }

  void exit(int status) override {
    status_ = status;
    (void)post([] { gtk_main_quit(); });
  }

  void ask(std::string_view title, std::string_view message, std::string_view first, std::string_view second,
           std::string_view owner, std::function<void(bool)> answer) override {
    (void)post([this, t = std::string(title), m = std::string(message), f = std::string(first),
                s = std::string(second), o = std::string(owner), answer = std::move(answer)] {
      auto owner_win = gtk_win(o);
      GtkWidget* dialog = gtk_message_dialog_new(owner_win ? GTK_WINDOW(owner_win->window) : nullptr,
                                                 GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_NONE, "%s", m.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), t.c_str());
      gtk_dialog_add_button(GTK_DIALOG(dialog), f.c_str(), 1);
      gtk_dialog_add_button(GTK_DIALOG(dialog), s.c_str(), 2);
      auto* cb = new std::function<void(bool)>(answer);
      g_signal_connect_data(
          dialog, "response",
          G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            (*static_cast<std::function<void(bool)>*>(data))(response == 1);
            gtk_widget_destroy(GTK_WIDGET(d));
          }),
          cb, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
          static_cast<GConnectFlags>(0));
      gtk_widget_show_all(dialog);
    });
  }

  int run() override {
    running_ = true;
    // The session ending (SIGTERM) or an interrupt quits like the tray's quit.
    guint term = g_unix_signal_add(SIGTERM, &GtkShell::on_signal, this);
    guint intr = g_unix_signal_add(SIGINT, &GtkShell::on_signal, this);
    gtk_main();
    g_source_remove(term);
    g_source_remove(intr);
    running_ = false;
    link_->ended = true;
    return status_;
  }

  static gboolean on_signal(gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    self->status_ = 0;
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }

  std::string page_uri(std::string_view label) override {
    auto r = on_main<std::string>([this, l = std::string(label)]() -> ShellResult<std::string> {
      auto w = gtk_win(l);
      if (!w || !w->view) return std::string();
      return current_uri(w->view);
    });
    return r ? *r : std::string();
  }

  std::string page_title(std::string_view label) override {
    auto r = on_main<std::string>([this, l = std::string(label)]() -> ShellResult<std::string> {
      auto w = gtk_win(l);
      if (!w || !w->view) return std::string();
      const char* t = webkit_web_view_get_title(w->view);
      return std::string(t ? t : "");
    });
    return r ? *r : std::string();
  }

  ShellResult<void> run_script(std::string_view label, std::string_view script) override {
    return on_main<void>([this, l = std::string(label), s = std::string(script)]() -> ShellResult<void> {
      auto w = gtk_win(l);
      if (!w || !w->view) return std::unexpected(l + " window missing");
      webkit_web_view_evaluate_javascript(w->view, s.c_str(), static_cast<gssize>(s.size()), nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
      return {};
    });
  }

  ShellResult<void> load_foreign_html_for_test(std::string_view label, std::string_view html,
                                               std::string_view base_uri) override {
    return on_main<void>([this, l = std::string(label), h = std::string(html),
                          b = std::string(base_uri)]() -> ShellResult<void> {
      auto w = gtk_win(l);
      if (!w || !w->view) return std::unexpected(l + " window missing");
      allow_foreign_once_ = true;
      webkit_web_view_load_html(w->view, h.c_str(), b.c_str());
      return {};
    });
  }

  unsigned long x11_id(std::string_view label) override {
    auto r = on_main<unsigned long>([this, l = std::string(label)]() -> ShellResult<unsigned long> {
      auto w = gtk_win(l);
      if (!w) return 0ul;
      GdkWindow* gw = gtk_widget_get_window(w->window);
      if (!gw || !GDK_IS_X11_WINDOW(gw)) return 0ul;
      return static_cast<unsigned long>(gdk_x11_window_get_xid(gw));
    });
    return r ? *r : 0;
  }

  static std::string current_uri(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "";
  }

  const GtkShellOptions& options() const { return options_; }

 private:
  [[nodiscard]] ShellResult<std::shared_ptr<Window>> build(const WindowOptions& o) {
    auto win = std::make_shared<GtkWin>(this, o.label);
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    win->window = w;
    g_object_ref_sink(w);
    gtk_window_set_title(GTK_WINDOW(w), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w), static_cast<int>(o.width), static_cast<int>(o.height));
    if (o.min_width || o.min_height) {
      GdkGeometry geo{};
      geo.min_width = static_cast<int>(o.min_width.value_or(0));
      geo.min_height = static_cast<int>(o.min_height.value_or(0));
      gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &geo, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(w), o.resizable);
    gtk_window_set_decorated(GTK_WINDOW(w), o.decorations);
    if (o.centered) gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(w), o.always_on_top);
    win->keep_above = o.always_on_top;
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), o.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(w), o.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(w), o.focus_on_show && o.focusable);
    win->focusable = o.focusable;
    win->focus_on_show = o.focus_on_show;
    if (!o.shadow && !o.decorations) gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_UTILITY);
    if (o.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(w);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w, rgba);
      gtk_widget_set_app_paintable(w, TRUE);
    }
    if (!o.icon_rgba.empty() && o.icon_rgba.size() == std::size_t(o.icon_width) * o.icon_height * 4) {
      GBytes* bytes = g_bytes_new(o.icon_rgba.data(), o.icon_rgba.size());
      GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(o.icon_width),
                                                 static_cast<int>(o.icon_height), static_cast<int>(o.icon_width * 4));
      gtk_window_set_icon(GTK_WINDOW(w), pix);
      g_object_unref(pix);
      g_bytes_unref(bytes);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Only our own pages get the token and the bridge; the check runs in the page itself
    // because the user-script allow list does not match custom schemes.
    std::string prelude = fmt::format(
        "if(location.protocol==={}&&location.host==={}){{window.__veltoBoot={{token:{},label:{}}};}}",
        nlohmann::json(options_.scheme + ":").dump(), nlohmann::json(options_.host).dump(), nlohmann::json(token_).dump(),
        nlohmann::json(o.label).dump());
    for (const std::string* src : {&prelude, &options_.bridge_script}) {
      WebKitUserScript* us = webkit_user_script_new(src->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, us);
      webkit_user_script_unref(us);
    }
    webkit_user_content_manager_register_script_message_handler(ucm, "velto");
    g_signal_connect(ucm, "script-message-received::velto", G_CALLBACK(&GtkShell::on_script_message), win.get());
    win->ucm = ucm;

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm, nullptr));
    win->view = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(win->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("VELTO_WEB_CONSOLE") != nullptr);
    if (o.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(win->view, &clear);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), win.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), win.get());
    g_signal_connect(w, "delete-event", G_CALLBACK(&GtkShell::on_delete), win.get());
    g_signal_connect(w, "focus-in-event", G_CALLBACK(&GtkShell::on_focus_in), win.get());
    gtk_container_add(GTK_CONTAINER(w), view);
    gtk_widget_show(view);
    gtk_widget_realize(w);
    {
      std::lock_guard lock(mutex_);
      windows_[o.label] = win;
    }
    std::string url = fmt::format("{}://{}/{}", options_.scheme, options_.host, o.start_page);
    webkit_web_view_load_uri(win->view, url.c_str());
    if (o.visible) gtk_widget_show(w);
    return std::shared_ptr<Window>(win);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const char* path = webkit_uri_scheme_request_get_path(request);
    SchemeResponse r;
    if (self->options_.assets) {
      r = self->options_.assets(path ? path : "");
    } else {
      r.status = 500;
      r.content_type = "text/plain";
    }
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer win_ptr) {
    auto* win = static_cast<GtkWin*>(win_ptr);
    GtkShell* self = win->shell_;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_own_page(uri, self->options_.scheme, self->options_.host) || std::exchange(self->allow_foreign_once_, false))) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // No other origin ever loads in our views, and they open no windows of their own.
    webkit_policy_decision_ignore(decision);
    if (self->options_.on_refused_navigation) self->options_.on_refused_navigation(win->label_, uri);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer win_ptr) {
    auto* win = static_cast<GtkWin*>(win_ptr);
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (win->shell_->options_.on_page_loaded) win->shell_->options_.on_page_loaded(win->label_, current_uri(view));
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer win_ptr) {
    auto* win = static_cast<GtkWin*>(win_ptr);
    if (win->shell_->options_.on_window_event) {
      win->shell_->options_.on_window_event(win->label_, WindowEventKind::CloseRequested);
    }
    return TRUE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer win_ptr) {
    auto* win = static_cast<GtkWin*>(win_ptr);
    if (win->shell_->options_.on_window_event) win->shell_->options_.on_window_event(win->label_, WindowEventKind::Focused);
    return FALSE;
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer win_ptr) {
    auto* win = static_cast<GtkWin*>(win_ptr);
    GtkShell* self = win->shell_;
    // Only the top frame of our own page: the view must show one of our pages, and the message
    // must carry the token that only our pages' top frame was given.
    if (!win->view || !is_own_page(current_uri(win->view), self->options_.scheme, self->options_.host)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    auto msg = nlohmann::json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!msg.is_object()) return;
    auto token = msg.find("token");
    auto id = msg.find("id");
    auto cmd = msg.find("cmd");
    if (token == msg.end() || !token->is_string() || token->get<std::string>() != self->token_) return;
    if (id == msg.end() || !id->is_number_unsigned() || cmd == msg.end() || !cmd->is_string()) return;
    const std::uint64_t call_id = id->get<std::uint64_t>();
    std::string args = "{}";
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) args = a->dump();
    if (!self->options_.on_call) return;
    std::string label = win->label_;
    // The reply may come from a worker after the shell has gone: it reaches the shell only
    // through the loop link.
    self->options_.on_call(
        PageCall{label, cmd->get<std::string>(), std::move(args)},
        [self, link = self->link_, label, call_id](ShellResult<std::string> out) {
          std::string script =
              out ? fmt::format("window.__veltoReply&&window.__veltoReply({},true,{});", call_id, *out)
                  : fmt::format("window.__veltoReply&&window.__veltoReply({},false,{});", call_id,
                                nlohmann::json(out.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
          auto deliver = [self, label, script] {
            auto w = self->gtk_win(label);
            if (!w || !w->view || !is_own_page(current_uri(w->view), self->options_.scheme, self->options_.host)) return;
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
          };
          if (link->on_main_thread()) {
            if (link->shell_alive) deliver();
          } else {
            (void)post_to(link, deliver);
          }
        });
  }

  GtkShellOptions options_;
  std::shared_ptr<LoopLink> link_;
  std::string token_;
  WebKitWebContext* context_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<GtkWin>, std::less<>> windows_;  // guarded by mutex_
  std::atomic<bool> running_{false};
  std::atomic<int> status_{0};
  bool allow_foreign_once_ = false;  // main thread only
};

GtkWin::~GtkWin() {
  // The handlers hold this object's address; the content manager and the view can outlive it
  // (a message already on its way from the web process), so they must not find it any more.
  if (ucm) {
    g_signal_handlers_disconnect_by_data(ucm, this);
    webkit_user_content_manager_unregister_script_message_handler(ucm, "velto");
  }
  if (view) g_signal_handlers_disconnect_by_data(view, this);
  if (window) {
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
    g_object_unref(window);
  }
  if (ucm) g_object_unref(ucm);
}

#define VELTO_ON_MAIN(T, ...) return shell_->on_main<T>([this]() -> ShellResult<T> __VA_ARGS__)

ShellResult<void> GtkWin::show() {
  VELTO_ON_MAIN(void, {
    gtk_window_set_focus_on_map(GTK_WINDOW(window), focusable && focus_on_show);
    gtk_widget_show(window);
    if (focusable && focus_on_show) gtk_window_present(GTK_WINDOW(window));
    // Re-asserts the stacking of a window kept above others (the overlay).
    if (keep_above) {
      if (GdkWindow* gw = gtk_widget_get_window(window)) gdk_window_raise(gw);
    }
    return {};
  });
}
ShellResult<void> GtkWin::hide() { VELTO_ON_MAIN(void, { gtk_widget_hide(window); return {}; }); }
ShellResult<void> GtkWin::unminimize() { VELTO_ON_MAIN(void, { gtk_window_deiconify(GTK_WINDOW(window)); return {}; }); }
ShellResult<void> GtkWin::set_focus() {
  VELTO_ON_MAIN(void, {
    if (!focusable) return {};
    gtk_window_present(GTK_WINDOW(window));
    return {};
  });
}
ShellResult<void> GtkWin::maximize() { VELTO_ON_MAIN(void, { gtk_window_maximize(GTK_WINDOW(window)); return {}; }); }
ShellResult<bool> GtkWin::is_visible() { VELTO_ON_MAIN(bool, { return gtk_widget_get_visible(window) != 0; }); }

static GdkWindowState window_state(GtkWidget* w) {
  GdkWindow* gw = gtk_widget_get_window(w);
  return gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
}

ShellResult<bool> GtkWin::is_minimized() { VELTO_ON_MAIN(bool, { return (window_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0; }); }
ShellResult<bool> GtkWin::is_maximized() { VELTO_ON_MAIN(bool, { return gtk_window_is_maximized(GTK_WINDOW(window)) != 0; }); }
ShellResult<bool> GtkWin::is_fullscreen() { VELTO_ON_MAIN(bool, { return (window_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }); }
ShellResult<PhysicalPosition> GtkWin::outer_position() {
  VELTO_ON_MAIN(PhysicalPosition, {
    int x = 0, y = 0;
    GdkWindow* gw = gtk_widget_get_window(window);
    if (gw) {
      GdkRectangle r{};
      gdk_window_get_frame_extents(gw, &r);
      x = r.x;
      y = r.y;
    } else {
      gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    }
    const int s = gtk_widget_get_scale_factor(window);
    return PhysicalPosition{x * s, y * s};
  });
}
ShellResult<PhysicalSize> GtkWin::inner_size() {
  VELTO_ON_MAIN(PhysicalSize, {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    const int s = gtk_widget_get_scale_factor(window);
    return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
  });
}
ShellResult<PhysicalSize> GtkWin::outer_size() {
  VELTO_ON_MAIN(PhysicalSize, {
    int w = 0, h = 0;
    GdkWindow* gw = gtk_widget_get_window(window);
    if (gw && gtk_widget_get_visible(window)) {
      GdkRectangle r{};
      gdk_window_get_frame_extents(gw, &r);
      w = r.width;
      h = r.height;
    } else {
      gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    }
    const int s = gtk_widget_get_scale_factor(window);
    return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
  });
}
ShellResult<double> GtkWin::scale_factor() { VELTO_ON_MAIN(double, { return double(gtk_widget_get_scale_factor(window)); }); }
ShellResult<void> GtkWin::set_outer_position(PhysicalPosition to) {
  return shell_->on_main<void>([this, to]() -> ShellResult<void> {
    const int s = std::max(1, gtk_widget_get_scale_factor(window));
    gtk_window_move(GTK_WINDOW(window), to.x / s, to.y / s);
    return {};
  });
}
ShellResult<void> GtkWin::set_inner_size(PhysicalSize to) {
  return shell_->on_main<void>([this, to]() -> ShellResult<void> {
    const int s = std::max(1, gtk_widget_get_scale_factor(window));
    gtk_window_resize(GTK_WINDOW(window), std::max(1, int(to.width) / s), std::max(1, int(to.height) / s));
    return {};
  });
}
ShellResult<std::optional<Monitor>> GtkWin::current_monitor() {
  VELTO_ON_MAIN(std::optional<Monitor>, {
    GdkWindow* gw = gtk_widget_get_window(window);
    GdkDisplay* d = gdk_display_get_default();
    if (!gw || !d) return std::optional<Monitor>();
    GdkMonitor* m = gdk_display_get_monitor_at_window(d, gw);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(m));
  });
}
ShellResult<void> GtkWin::set_always_on_top(bool on) {
  return shell_->on_main<void>([this, on]() -> ShellResult<void> {
    gtk_window_set_keep_above(GTK_WINDOW(window), on);
    keep_above = on;
    return {};
  });
}
ShellResult<bool> GtkWin::is_always_on_top() { VELTO_ON_MAIN(bool, { return keep_above; }); }
ShellResult<std::optional<bool>> GtkWin::os_keeps_above() {
  VELTO_ON_MAIN(std::optional<bool>, {
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw || !gtk_widget_get_mapped(window)) return std::optional<bool>();
    return std::optional<bool>((gdk_window_get_state(gw) & GDK_WINDOW_STATE_ABOVE) != 0);
  });
}
ShellResult<void> GtkWin::set_ignore_cursor_events(bool ignore) {
  return shell_->on_main<void>([this, ignore]() -> ShellResult<void> {
    // An empty input shape lets every click through to the window below.
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(window, empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(window, nullptr);
    }
    return {};
  });
}
ShellResult<void> GtkWin::set_skip_taskbar(bool skip) {
  return shell_->on_main<void>([this, skip]() -> ShellResult<void> {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), skip);
    return {};
  });
}
ShellResult<void> GtkWin::set_background_color(Rgb c) {
  return shell_->on_main<void>([this, c]() -> ShellResult<void> {
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
    if (view) webkit_web_view_set_background_color(view, &rgba);
    return {};
  });
}

#undef VELTO_ON_MAIN

}  // namespace

std::unique_ptr<GtkWindowShell> gtk_window_shell(GtkShellOptions options) {
  if (!gdk_display_get_default()) return nullptr;
  return std::make_unique<GtkShell>(std::move(options));
}

}  // namespace velto_platform::desktop
