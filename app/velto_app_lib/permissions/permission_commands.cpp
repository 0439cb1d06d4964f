/*
 * Finds out which of the asked permission kinds are blocked and supplies the text to show for
 * them. A guidance command builds its probes from the app on each call, permission_guidance runs
 * the probes of the asked kinds, and report_for words the ones that fail. No result is kept, so
 * asking again looks at the machine as it is then. The reset command uses none of this and answers
 * with a fixed error.
 */
#include "velto_app_lib/permissions/permission_commands.hpp"

#include <gio/gio.h>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_platform/audio/audio_host.hpp"

// The specialization has to come before its first use: C++ does not allow one to be declared after
// the general template has been instantiated for the same type.
template <>
struct velto_base::json::Codec<velto_app_lib::permissions::PermissionKind>
    : velto_base::json::EnumCodec<velto_app_lib::permissions::PermissionKind> {
  using E = velto_app_lib::permissions::PermissionKind;
  static constexpr std::string_view expecting = "enum PermissionKind";
  // These spellings are the exchanged form, and permission_kind_name hands them out too, so a
  // change here reaches both.
  static constexpr velto_base::json::Name<E> names[] = {{"microphone", E::Microphone},
                                                        {"accessibility", E::Accessibility},
                                                        {"notifications", E::Notifications},
                                                        {"meetingAudio", E::MeetingAudio},
                                                        {"calendars", E::Calendars}};
};

namespace velto_app_lib::permissions {
namespace {

using records::PermissionFix;
using records::PermissionState;

// Called only for a kind already found blocked, so each text describes the blocked case. The
// microphone's state is GrantedNoDevice because no permission is refused; only the device is
// lacking.
records::PermissionReport report_for(PermissionKind kind, const PermissionProbes& probes) {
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
    case PermissionKind::Accessibility: {
      // A probe that is not set and one that returns an empty text both lead to the general
      // sentence below.
      std::string why = probes.no_typing ? probes.no_typing() : std::string();
      if (why.empty()) why = "This desktop offers Velto no way to send keys to other apps. Your text stays on the clipboard to paste yourself.";
      return {PermissionState::Restricted, "Typing into other apps: unavailable", std::move(why), {}};
    }
    // permission_guidance has no probe for these two and never reports them as blocked. Naming
    // them instead of using a default lets the compiler warn when a new kind is not handled.
    case PermissionKind::MeetingAudio:
    case PermissionKind::Calendars: break;
  }
  return {};
}

// Only the arrival of an answer counts; its four strings are not read. No session bus, an error, a
// reply of another type and no reply within 2000 ms all give false.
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
  // This gives back only our reference; the session bus connection is shared within the process
  // and is not closed by it.
  g_object_unref(bus);
  if (error) g_error_free(error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::string_view permission_kind_name(PermissionKind kind) { return velto_base::json::name_of(kind); }

// The probes hold the app by reference and must not outlive it. Each one fetches the machine anew
// when it is called, not when it is made.
PermissionProbes system_permission_probes(shell::App& app) {
  PermissionProbes p;
  p.microphone = [&app] {
    auto platform = app.states().machine.get();
    // A missing machine or one without audio counts as no microphone, and the order of the tests
    // keeps either from being dereferenced.
    return platform && platform->audio &&
           platform->audio->default_device(velto_platform::audio::Direction::Input) != nullptr;
  };
  p.notifications = notification_service_answers;
  p.typing = [&app] {
    auto platform = app.states().machine.get();
    // no_keys holds the reason as text, and its presence alone rules typing out, even where there
    // is an injector.
    return platform && platform->injector && !platform->no_keys;
  };
  p.no_typing = [&app]() -> std::string {
    auto platform = app.states().machine.get();
    // Without a machine the reason is empty, and report_for then uses its general sentence.
    return platform && platform->no_keys ? *platform->no_keys : std::string();
  };
  return p;
}

std::vector<GuidanceItem> permission_guidance(const PermissionProbes& probes, const std::vector<PermissionKind>& kinds) {
  std::vector<GuidanceItem> items;
  for (auto kind : kinds) {
    // Kinds without a probe, and kinds whose probe is not set, stay fine and are left out. Only
    // the probes of the asked kinds run: asking for the microphone alone never waits for the
    // notification service. A kind asked twice is probed and listed twice.
    bool fine = true;
    if (kind == PermissionKind::Microphone) fine = !probes.microphone || probes.microphone();
    if (kind == PermissionKind::Notifications) fine = !probes.notifications || probes.notifications();
    if (kind == PermissionKind::Accessibility) fine = !probes.typing || probes.typing();
    if (!fine) items.push_back({kind, report_for(kind, probes)});
  }
  return items;
}

void add_permission_guidance_commands(commands::Registry& registry) {
  using Reply = std::expected<PermissionGuidance, std::string>;
  // The handler keeps its own copy of the kinds, because the list passed in is gone by the time a
  // command runs.
  auto answer = [](std::vector<PermissionKind> kinds) {
    return [kinds](shell::App& app) -> Reply {
      return PermissionGuidance{permission_guidance(system_permission_probes(app), kinds)};
    };
  };
  registry.add<PermissionGuidance>("get_permission_guidance_snapshot",
                                   answer({PermissionKind::Microphone, PermissionKind::Accessibility, PermissionKind::Notifications}));
  // Nothing to ask for: the request looks again at what stands in the way.
  registry.add<PermissionGuidance>("request_microphone", answer({PermissionKind::Microphone}));
  registry.add<PermissionGuidance>("request_notification_permission", answer({PermissionKind::Notifications}));
  registry.add<PermissionGuidance>("reset_accessibility_grant",
                                   [](shell::App&) -> Reply { return std::unexpected(std::string(kNoAccessibilityGrant)); });
}

}  // namespace velto_app_lib::permissions

namespace velto_app_lib::permissions {
namespace {
namespace json = velto_base::json;

// The keys are written in this order, and the test compares text that has kind before copy.
constexpr auto kGuidanceItem = json::Fields{json::req("kind", &GuidanceItem::kind), json::req("copy", &GuidanceItem::copy)};
constexpr auto kPermissionGuidance = json::Fields{json::req("items", &PermissionGuidance::items)};

}  // namespace
}  // namespace velto_app_lib::permissions

VELTO_JSON_RECORD(velto_app_lib::permissions::GuidanceItem, "struct PermissionGuidanceItem", velto_app_lib::permissions::kGuidanceItem)
VELTO_JSON_RECORD(velto_app_lib::permissions::PermissionGuidance, "struct PermissionGuidance",
                  velto_app_lib::permissions::kPermissionGuidance)
