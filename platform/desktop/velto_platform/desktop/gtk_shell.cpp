/*
 * Hosts web views in GTK windows and carries calls and events between their pages and the program.
 * GTK and WebKit are worked on the main loop, so calls from other threads become jobs for it, and
 * those that need a result wait for one. A page's message is checked for origin and token, handed
 * to on_call, and answered by a script run in the same window. Jobs and replies can outlive the
 * shell, so they share a LoopLink that tells whether it is still there. The window map is shared
 * between threads under mutex_.
 */
#include "velto_platform/desktop/gtk_shell_parts.hpp"

#include <glib-unix.h>
#include <csignal>
#include <cstdlib>

#include <chrono>
#include <future>
#include <random>

#include <fmt/format.h>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/page_messages.hpp"
#include "velto_platform/input/wayland_input.hpp"

namespace velto_platform::desktop {

bool is_own_page(std::string_view uri, std::string_view scheme, std::string_view host) {
  std::string prefix = fmt::format("{}://{}", scheme, host);
  if (uri.size() < prefix.size() || uri.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = uri.substr(prefix.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// On the thread that owns the main context the job runs before this returns; from other threads it
// is normally queued. Success means the job was handed over, not that it ran: shell_alive is
// looked at when its turn comes, and a job whose shell has gone does nothing.
ShellResult<void> post_to(const std::shared_ptr<LoopLink>& link, std::function<void()> job) {
  if (link->ended.load()) return std::unexpected(std::string("the main loop has ended"));
  auto* fn = new std::function<void()>([link, job = std::move(job)] {
    if (link->shell_alive) job();
  });
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        // Runs once; the destroy function below then frees the closure, and would also do so if
        // the source were dropped unrun.
        return G_SOURCE_REMOVE;
      },
      fn, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  return {};
}

// Called on the main loop's own thread, the job is done before the wait starts, so the loop does
// not block on itself. After ten seconds the wait gives up but does not withdraw the job, which
// may still run: whatever it captures must outlive this call. The promise is shared for the same
// reason.
ShellResult<void> GtkShell::wait_on_main(std::function<void()> job) {
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  if (auto posted = post_to(link_, [promise, job = std::move(job)] {
        job();
        promise->set_value();
      });
      !posted) {
    return std::unexpected(posted.error());
  }
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return std::unexpected(std::string("the main loop did not answer"));
  }
  future.get();  // a job dropped unrun breaks the promise, which throws here
  return {};
}

namespace {

// Pages of another origin never get the bridge; the token tells our top frame's messages from
// anything else that finds the handler.
std::string random_token() {
  // Padding each 32-bit draw to eight digits keeps the token at 32 characters: a draw of 255 gives
  // 000000ff.
  std::random_device rd;
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", rd(), rd(), rd(), rd());
}

}  // namespace

GtkShell::GtkShell(GtkShellOptions options)
    : options_(std::move(options)), link_(std::make_shared<LoopLink>()), token_(random_token()) {
  context_ = webkit_web_context_new();
  // Before the first view, which starts the web process.
  if (!options_.web_process_extensions.empty()) {
    webkit_web_context_set_web_extensions_directory(context_, options_.web_process_extensions.c_str());
  }
  webkit_web_context_register_uri_scheme(context_, options_.scheme.c_str(), &GtkShell::on_scheme_request, this, nullptr);
  // WebKit gives a custom scheme no special standing: marking it secure keeps its content from
  // counting as mixed content, and marking it CORS-enabled lets cross-origin requests use it.
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sec, options_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, options_.scheme.c_str());
  // Before any page loads, so the first frame is already in the desktop's style.
  color_scheme_ = std::make_unique<ColorSchemeFollower>();
}

GtkShell::~GtkShell() {
  // Cleared before anything is torn down, so jobs still queued drop their work. They test this
  // flag and then use the shell on the main loop, so the shell has to be destroyed on that thread
  // too.
  link_->shell_alive = false;
  // Windows are let go outside the lock, so their teardown may itself look windows up.
  std::map<std::string, std::shared_ptr<GtkWin>, std::less<>> windows;
  {
    velto_base::sync::LockGuard lock(mutex_);
    windows.swap(windows_);
  }
  windows.clear();
  if (context_) g_object_unref(context_);
}

// The caller shares ownership, so the window stays valid after the lock is released, even if it
// leaves the map. An unknown label gives null.
std::shared_ptr<Window> GtkShell::window(std::string_view label) {
  velto_base::sync::LockGuard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<GtkWin> GtkShell::gtk_win(std::string_view label) {
  velto_base::sync::LockGuard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

ShellResult<void> GtkShell::emit(std::string_view event, std::string_view payload_json) {
  // The payload goes into the script as it stands and must be valid JSON, while the event name is
  // quoted here. A page that has not defined the handler ignores the script.
  std::string script = fmt::format("window.__veltoEvent&&window.__veltoEvent({},{});",
                                   script_string(event), payload_json);
  return post([this, script] {
    std::vector<std::shared_ptr<GtkWin>> wins;
    {
      // Copied under the lock and used after it, so no WebKit call runs with mutex_ held.
      velto_base::sync::LockGuard lock(mutex_);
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

void GtkShell::exit(int status) {
  // Stored before the quit is posted, so run finds it once gtk_main returns.
  status_ = status;
  (void)post([] { gtk_main_quit(); });
}

// Answers true for the first button alone; the second, or closing the dialog, which responds with
// a negative code, answers false. If the owner window is destroyed first, the dialog goes with it
// and answer is not called.
void GtkShell::ask(std::string_view title, std::string_view message, std::string_view first, std::string_view second,
                   std::string_view owner, std::function<void(bool)> answer) {
  (void)post([this, t = std::string(title), m = std::string(message), f = std::string(first),
              s = std::string(second), o = std::string(owner), answer = std::move(answer)] {
    auto owner_win = gtk_win(o);
    GtkWidget* dialog = gtk_message_dialog_new(owner_win ? GTK_WINDOW(owner_win->window) : nullptr,
                                               GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", m.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), t.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), f.c_str(), 1);
    gtk_dialog_add_button(GTK_DIALOG(dialog), s.c_str(), 2);
    // Owned by the signal connection, which deletes it once the dialog is destroyed.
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

int GtkShell::run() {
  running_ = true;
  // The session ending (SIGTERM) or an interrupt quits like the tray's quit.
  guint term = g_unix_signal_add(SIGTERM, &GtkShell::on_signal, this);
  guint intr = g_unix_signal_add(SIGINT, &GtkShell::on_signal, this);
  gtk_main();
  g_source_remove(term);
  g_source_remove(intr);
  running_ = false;
  // From here post_to refuses jobs, so callers get an error at once instead of waiting for a loop
  // that no longer runs.
  link_->ended = true;
  return status_;
}

gboolean GtkShell::on_signal(gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  self->status_ = 0;
  gtk_main_quit();
  // The source stays installed because run removes it by id; removing it here would leave run with
  // a stale id.
  return G_SOURCE_CONTINUE;
}

// A missing window, a window without a view and a failed wait all come back as an empty string.
// The label is copied because the job may outlast the caller's text.
std::string GtkShell::page_uri(std::string_view label) {
  auto r = on_main<std::string>([this, l = std::string(label)]() -> ShellResult<std::string> {
    auto w = gtk_win(l);
    if (!w || !w->view) return std::string();
    return current_uri(w->view);
  });
  return r ? *r : std::string();
}

std::string GtkShell::page_title(std::string_view label) {
  auto r = on_main<std::string>([this, l = std::string(label)]() -> ShellResult<std::string> {
    auto w = gtk_win(l);
    if (!w || !w->view) return std::string();
    const char* t = webkit_web_view_get_title(w->view);
    return std::string(t ? t : "");
  });
  return r ? *r : std::string();
}

// Success means the script was handed to the view; its result and its errors are not reported.
ShellResult<void> GtkShell::run_script(std::string_view label, std::string_view script) {
  return on_main<void>([this, l = std::string(label), s = std::string(script)]() -> ShellResult<void> {
    auto w = gtk_win(l);
    if (!w || !w->view) return std::unexpected(l + " window missing");
    webkit_web_view_evaluate_javascript(w->view, s.c_str(), static_cast<gssize>(s.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return {};
  });
}

ShellResult<void> GtkShell::load_foreign_html_for_test(std::string_view label, std::string_view html,
                                                       std::string_view base_uri) {
  return on_main<void>([this, l = std::string(label), h = std::string(html),
                        b = std::string(base_uri)]() -> ShellResult<void> {
    auto w = gtk_win(l);
    if (!w || !w->view) return std::unexpected(l + " window missing");
    // Set before the load, whose policy decision would otherwise refuse it. The first navigation
    // away from our own pages uses the allowance up; one to an own page leaves it in place.
    allow_foreign_once_ = true;
    webkit_web_view_load_html(w->view, h.c_str(), b.c_str());
    return {};
  });
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const char* path = webkit_uri_scheme_request_get_path(request);
  SchemeResponse r;
  if (self->options_.assets) {
    r = self->options_.assets(path ? path : "");
  } else {
    r.status = 500;
    r.content_type = "text/plain";
  }
  // Copies the body, so the stream does not depend on r, which dies with this function.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  // The response takes over the headers, which is why they are not released below.
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer win_ptr) {
  auto* win = static_cast<GtkWin*>(win_ptr);
  GtkShell* self = win->shell_;
  // Response decisions are left to WebKit, and are not navigation decisions, so the cast below
  // would not fit them.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  // A request for a new window fails the type test, so even a link to our own page is refused when
  // it asks for one.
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

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer win_ptr) {
  auto* win = static_cast<GtkWin*>(win_ptr);
  if (event != WEBKIT_LOAD_FINISHED) return;
  win->refresh_shape();
  GtkShell* self = win->shell_;
  if (self->options_.on_page_loaded) self->options_.on_page_loaded(win->label_, current_uri(view));
  if (!self->options_.on_page_painted) return;
  // The second animation frame comes once the first has been drawn. The answer may come after
  // the window or the shell has gone: it reaches the shell only through the loop link.
  struct Painted {
    GtkShell* shell;
    std::shared_ptr<LoopLink> link;
    std::string label;
  };
  static constexpr std::string_view kTwoFrames =
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";
  webkit_web_view_call_async_javascript_function(
      view, kTwoFrames.data(), static_cast<gssize>(kTwoFrames.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Frees the data on both paths. An error, as when the view goes away before the frames
        // come, means no painted report.
        std::unique_ptr<Painted> painted(static_cast<Painted*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          g_error_free(error);
          return;
        }
        if (painted->link->shell_alive) painted->shell->options_.on_page_painted(painted->label);
      },
      new Painted{self, self->link_, win->label_});
}

// TRUE keeps GTK from destroying the window: closing is just a request, which the listener may act
// on.
gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer win_ptr) {
  auto* win = static_cast<GtkWin*>(win_ptr);
  if (win->shell_->options_.on_window_event) {
    win->shell_->options_.on_window_event(win->label_, WindowEventKind::CloseRequested);
  }
  return TRUE;
}

gboolean GtkShell::on_focus_in(GtkWidget*, GdkEvent*, gpointer win_ptr) {
  auto* win = static_cast<GtkWin*>(win_ptr);
  if (win->shell_->options_.on_window_event) win->shell_->options_.on_window_event(win->label_, WindowEventKind::Focused);
  return FALSE;
}

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer win_ptr) {
  auto* win = static_cast<GtkWin*>(win_ptr);
  GtkShell* self = win->shell_;
  // Only the top frame of our own page: the view must show one of our pages, and the message
  // must carry the token that only our pages' top frame was given.
  if (!win->view || !is_own_page(current_uri(win->view), self->options_.scheme, self->options_.host)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto msg = read_page_message(text ? text : "");
  g_free(text);
  if (!msg || msg->token != self->token_) return;
  // Taken out now, since the reply may be built after msg is gone.
  const std::uint64_t call_id = msg->id;
  if (!self->options_.on_call) return;
  std::string label = win->label_;
  // The reply may come from a worker after the shell has gone: it reaches the shell only
  // through the loop link.
  self->options_.on_call(
      PageCall{label, std::move(msg->cmd), std::move(msg->args)},
      [self, link = self->link_, label, call_id](ShellResult<std::string> out) {
        // A result is inserted as raw JSON, an error as a quoted string: call 7 with the result
        // [1] runs window.__veltoReply(7,true,[1]).
        std::string script =
            out ? fmt::format("window.__veltoReply&&window.__veltoReply({},true,{});", call_id, *out)
                : fmt::format("window.__veltoReply&&window.__veltoReply({},false,{});", call_id,
                              script_string_replacing(out.error()));
        // Looks the window up again and rechecks its page, as it may have closed or navigated
        // since the call.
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

// The final 0 keeps a value the user has already set. It has to run before GTK and WebKit read
// these variables.
void use_software_rendering() {
  ::setenv("GDK_GL", "disable", 0);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// Must run before GTK opens its display. X11 is forced when both displays are named, the user
// chose no backend, and the Wayland probe fails or shows no layer shell; an empty variable counts
// as unset.
void choose_display_backend() {
  if (const char* chosen = std::getenv("GDK_BACKEND"); chosen && *chosen) return;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x = std::getenv("DISPLAY");
  if (!wayland || !*wayland || !x || !*x) return;
  if (auto g = velto_platform::input::probe_wayland_globals(); g && g->has("zwlr_layer_shell_v1")) return;
  gdk_set_allowed_backends("x11");
}

// Without a default display, as before GTK is initialised, the caller gets null.
std::unique_ptr<GtkWindowShell> gtk_window_shell(GtkShellOptions options) {
  if (!gdk_display_get_default()) return nullptr;
  return std::make_unique<GtkShell>(std::move(options));
}

}  // namespace velto_platform::desktop
