#pragma once
// The session bus for the backends that talk to the desktop's services over D-Bus (KDE's global
// shortcuts, the desktop portals): a thread of their own with a GLib main context, where their
// signals are heard and their replies come, and the portal's way of answering a call through a
// Request object. Only the backends' own files include this (it brings GIO's headers).
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velto_base/thread/worker.hpp"

namespace velto_platform::desktop {

// A GError's message; frees it.
std::string take_error_text(GError* error);

// A connection to the session bus of its own (not GLib's shared one), whose closing never ends
// the program; the caller unrefs it.
[[nodiscard]] std::expected<GDBusConnection*, std::string> open_session_bus();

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

// A token for a portal request or session: letters, digits and underscores.
std::string portal_token();

// Calls a method of `interface` on the desktop portal whose answer comes as the Response of a
// Request object (its options must carry `token` as "handle_token"), and waits for it on the
// bus thread's context, at most `bound` (none: as long as the user takes to answer the desktop's
// question). From the bus thread only. The response's code (0 done, 1 refused by the user,
// 2 ended otherwise) and results (the caller unrefs them), or why the call failed.
struct PortalAnswer {
  std::uint32_t code = 2;
  GVariant* results = nullptr;
};
[[nodiscard]] std::expected<PortalAnswer, std::string> portal_request(BusThread& thread, const char* interface,
                                                                     const char* method, GVariant* params,
                                                                     const std::string& token,
                                                                     std::optional<std::chrono::milliseconds> bound);

// A property of one of the portal's interfaces; none when the portal or the interface is not
// there (the portal is started on the bus if it is not running yet).
std::optional<std::uint32_t> portal_uint_property(GDBusConnection* bus, const char* interface, const char* name);

// Whether a name has an owner on the bus now; asking never starts the service behind it.
bool name_has_owner(GDBusConnection* bus, const char* name);
// The unique name that owns `name` now; empty when none.
std::string name_owner(GDBusConnection* bus, const char* name);

}  // namespace velto_platform::desktop
