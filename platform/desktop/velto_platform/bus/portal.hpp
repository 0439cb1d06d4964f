#pragma once
// The desktop's services over D-Bus, as the backends that talk to them (KDE's global shortcuts,
// the desktop portals, the portal's keyboard) ask them: a session bus of one's own, names and
// their owners, the portal's properties, and its way of answering a call through a Request
// object. Only the backends' own files include this (it brings GIO's headers).
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace velto_platform::bus {

inline constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// A GError's message; frees it.
std::string take_error_text(GError* error);

// A connection to the session bus of its own (not GLib's shared one), whose closing never ends
// the program; the caller unrefs it.
[[nodiscard]] std::expected<GDBusConnection*, std::string> open_session_bus();

// The connection's unique name as a portal writes it into its object paths (":1.42" is "1_42").
std::string sender_path_part(GDBusConnection* bus);

// A token for a portal request or session: letters, digits and underscores.
std::string portal_token();

// Calls a method of `interface` on the desktop portal whose answer comes as the Response of a
// Request object (its options must carry `token` as "handle_token"), and waits for it by
// running `context` (from the thread that owns it) until the answer comes, `bound` passes
// (none: as long as the user takes to answer the desktop's question) or `stopping` is set. The
// response's code (0 done, 1 refused by the user, 2 ended otherwise) and results (the caller
// unrefs them), or why the call failed.
struct PortalAnswer {
  std::uint32_t code = 2;
  GVariant* results = nullptr;
};
[[nodiscard]] std::expected<PortalAnswer, std::string> portal_request(GDBusConnection* bus, GMainContext* context,
                                                                     const std::atomic<bool>& stopping, const char* interface,
                                                                     const char* method, GVariant* params,
                                                                     const std::string& token,
                                                                     std::optional<std::chrono::milliseconds> bound);

// A property of one of the portal's interfaces; none when the portal or the interface is not
// there (the portal is started on the bus if it is not running yet). The first call starts the
// portal and its desktop's backend, which at a busy login takes longer than a call's usual two
// seconds: a plan made from a timed-out answer would leave the session without keys.
std::optional<std::uint32_t> portal_uint_property(GDBusConnection* bus, const char* interface, const char* name);

// Whether a name has an owner on the bus now; asking never starts the service behind it.
bool name_has_owner(GDBusConnection* bus, const char* name);
// The unique name that owns `name` now; empty when none.
std::string name_owner(GDBusConnection* bus, const char* name);

}  // namespace velto_platform::bus
