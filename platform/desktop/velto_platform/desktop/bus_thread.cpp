/*
 * Runs work on a dedicated thread that iterates its own GLib main context beside its own D-Bus
 * connection. start() sets up the connection and context before it spawns the worker, because
 * loop() uses the context at once. run() and after() post jobs into that context as GLib sources,
 * the first blocking its caller and the second not. The destructor raises the stop flag, wakes the
 * loop and stops the worker before it releases either object.
 */
#include "velto_platform/desktop/bus_thread.hpp"

#include <condition_variable>
#include <mutex>

namespace velto_platform::desktop {

namespace {

struct Job {
  std::function<void()> fn;
};

gboolean run_job(gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->fn();
  return G_SOURCE_REMOVE;
}

// Passed to GLib as the destroy notify, so a job is freed with its source even if its delay never
// ran out.
void delete_job(gpointer data) { delete static_cast<Job*>(data); }

}  // namespace

std::expected<std::unique_ptr<BusThread>, std::string> BusThread::start(const std::string& name) {
  auto t = std::unique_ptr<BusThread>(new BusThread());
  // A connection of its own, with its own unique name: what it subscribes and leaves behind is
  // its own.
  auto bus = bus::open_session_bus();
  if (!bus) return std::unexpected(bus.error());
  t->bus_ = *bus;
  t->context_ = g_main_context_new();
  auto w = velto_base::thread::Worker<>::spawn(name, [raw = t.get()](velto_base::thread::WorkerControl&) { raw->loop(); });
  if (!w) return std::unexpected(w.error());
  t->worker_ = std::move(*w);
  return t;
}

BusThread::~BusThread() {
  // The flag goes up before the wakeup: a blocked iteration returns and sees it, and one about to
  // block returns at once.
  stopping_ = true;
  if (context_) g_main_context_wakeup(context_);
  worker_.stop();
  if (bus_) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (context_) g_main_context_unref(context_);
}

void BusThread::loop() {
  g_main_context_push_thread_default(context_);
  while (!stopping_) g_main_context_iteration(context_, TRUE);
  // What was queued for the thread still runs, so that nobody waits for it for ever.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

void BusThread::run(const std::function<void()>& job) {
  // Waiting here for a job queued on this same thread would never end, so a nested call runs it
  // directly.
  if (g_main_context_is_owner(context_)) {
    job();
    return;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // The lambda borrows this stack frame, which lasts because run() waits for `done`. Notifying
  // under the lock keeps `cv` alive until notify_all() has returned.
  auto* j = new Job{[&] {
    job();
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }};
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_job, j, delete_job);
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
}

void BusThread::after(std::chrono::milliseconds delay, std::function<void()> job) {
  GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
  g_source_set_callback(source, run_job, new Job{std::move(job)}, delete_job);
  g_source_attach(source, context_);
  g_source_unref(source);
}

std::string BusThread::sender_path_part() const { return bus::sender_path_part(bus_); }

std::expected<bus::PortalAnswer, std::string> portal_request(BusThread& thread, const char* interface, const char* method,
                                                            GVariant* params, const std::string& token,
                                                            std::optional<std::chrono::milliseconds> bound) {
  return bus::portal_request(thread.bus(), thread.context(), thread.stopping_flag(), interface, method, params, token, bound);
}

}  // namespace velto_platform::desktop
