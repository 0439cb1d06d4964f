#include "velto_app_lib/permissions/permission_commands.hpp"

#include <gio/gio.h>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_platform/audio/audio_host.hpp"
#include "velto_platform/input/x11_input.hpp"

namespace velto_app_lib::permissions {
namespace {

using records::PermissionFix;
using records::PermissionState;

records::PermissionReport report_for(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Microphone:
      return {PermissionState::GrantedNoDevice, "Microphone: none connected",
              "This computer asks for no microphone permission, but the sound server offers no input device. "
              "Connect a microphone or choose one in the sound settings.",
              {PermissionFix::OpenSettings}};
    case PermissionKind::Notifications:
      return {PermissionState::Unknown, "Notifications: no notification service",
              "This computer asks for no notification permission, but no notification service is running on "
              "this desktop, so Velto's notices cannot be shown.",
              {}};
    case PermissionKind::Accessibility:
      return {PermissionState::Restricted, "Typing into other apps: unavailable",
              "Velto types your text through the X server's XTest extension, which this display does not offer. "
              "Your text stays on the clipboard to paste yourself.",
              {}};
    case PermissionKind::MeetingAudio:
    case PermissionKind::Calendars: break;
  }
  return {};
}

bool notification_service_answers() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  // Asking the service itself starts one the bus can activate.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                "org.freedesktop.Notifications", "GetServerInformation", nullptr,
                                                G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (error) g_error_free(error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::string_view permission_kind_name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Microphone: return "microphone";
    case PermissionKind::Accessibility: return "accessibility";
    case PermissionKind::Notifications: return "notifications";
    case PermissionKind::MeetingAudio: return "meetingAudio";
    case PermissionKind::Calendars: return "calendars";
  }
  return "microphone";
}

PermissionProbes system_permission_probes(shell::App& app) {
  PermissionProbes p;
  p.microphone = [&app] {
    auto platform = app.states().machine.get();
    return platform && platform->audio &&
           platform->audio->default_device(velto_platform::audio::Direction::Input) != nullptr;
  };
  p.notifications = notification_service_answers;
  p.typing = [] { return velto_platform::input::open_x11_keyboard().has_value(); };
  return p;
}

std::vector<GuidanceItem> permission_guidance(const PermissionProbes& probes, const std::vector<PermissionKind>& kinds) {
  std::vector<GuidanceItem> items;
  for (auto kind : kinds) {
    bool fine = true;
    if (kind == PermissionKind::Microphone) fine = !probes.microphone || probes.microphone();
    if (kind == PermissionKind::Notifications) fine = !probes.notifications || probes.notifications();
    if (kind == PermissionKind::Accessibility) fine = !probes.typing || probes.typing();
    if (!fine) items.push_back({kind, report_for(kind)});
  }
  return items;
}

std::string write_permission_guidance(const std::vector<GuidanceItem>& items) {
  velto_base::json::Writer w;
  w.begin_object();
  w.key("items");
  w.begin_array();
  for (const auto& item : items) {
    w.begin_object();
    w.key("kind");
    w.string(permission_kind_name(item.kind));
    w.key("copy");
    velto_base::json::write(w, item.copy);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return std::move(w).finish().value_or("null");
}

void add_permission_guidance_commands(commands::Registry& registry) {
  using Reply = std::expected<commands::RawJson, std::string>;
  auto answer = [](std::vector<PermissionKind> kinds) {
    return [kinds](shell::App& app) -> Reply {
      return commands::RawJson{write_permission_guidance(permission_guidance(system_permission_probes(app), kinds))};
    };
  };
  registry.add<commands::RawJson>("get_permission_guidance_snapshot",
                                  answer({PermissionKind::Microphone, PermissionKind::Accessibility, PermissionKind::Notifications}));
  // Nothing to ask for: the request looks again at what stands in the way.
  registry.add<commands::RawJson>("request_microphone", answer({PermissionKind::Microphone}));
  registry.add<commands::RawJson>("request_notification_permission", answer({PermissionKind::Notifications}));
  registry.add<commands::RawJson>("reset_accessibility_grant",
                                  [](shell::App&) -> Reply { return std::unexpected(std::string(kNoAccessibilityGrant)); });
}

}  // namespace velto_app_lib::permissions
