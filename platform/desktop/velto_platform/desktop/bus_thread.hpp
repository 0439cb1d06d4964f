#pragma once
// The session bus for the backends that talk to the desktop's services over D-Bus (KDE's global
// shortcuts, the desktop portals): a thread of their own with a GLib main context, where their
// signals are heard and their replies come. Only the backends' own files include this (it
// brings GIO's headers).
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velto_base/thread/worker.hpp"
#include "velto_platform/bus/portal.hpp"

namespace velto_platform::desktop {

class BusThread {
 public:
  // Connects to the session bus and starts the thread `name`; a sentence when either fails.
  [[nodiscard]] static std::expected<std::unique_ptr<BusThread>, std::string> start(const std::string& name);
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  GDBusConnection* bus() const { return bus_; }
  GMainContext* context() const { return context_; }
  // Runs `job` on the thread and waits for it: a signal subscribed there is delivered there.
  void run(const std::function<void()>& job);
  // Runs `job` on the thread once `delay` has passed, without waiting.
  void after(std::chrono::milliseconds delay, std::function<void()> job);
  bool stopping() const { return stopping_.load(); }
  const std::atomic<bool>& stopping_flag() const { return stopping_; }

  // The unique name as a portal writes it into its object paths (":1.42" is "1_42").
  std::string sender_path_part() const;

 private:
  BusThread() = default;
  void loop();

  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  std::atomic<bool> stopping_{false};
  velto_base::thread::Worker<> worker_;
};

// `bus::portal_request` on the bus thread's connection and context. From the bus thread only.
[[nodiscard]] std::expected<bus::PortalAnswer, std::string> portal_request(BusThread& thread, const char* interface,
                                                                          const char* method, GVariant* params,
                                                                          const std::string& token,
                                                                          std::optional<std::chrono::milliseconds> bound);

}  // namespace velto_platform::desktop
