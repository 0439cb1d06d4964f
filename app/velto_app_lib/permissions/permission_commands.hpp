#pragma once
// The permission guidance on Linux. The desktop grants nothing per program: a microphone is
// usable when the sound server (PulseAudio or PipeWire) offers an input source, notices when a
// notification service answers on the session bus, and typing into other programs when the
// desktop's text delivery can send keys (XTest, the compositor's virtual keyboard or the
// remote-desktop portal). The guidance lists only what stands in the way; an empty list means
// nothing does.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/records/app_views.hpp"

namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::permissions {

inline constexpr std::string_view kNoAccessibilityGrant = "Only macOS has an Accessibility grant to reset.";

enum class PermissionKind : std::uint8_t { Microphone, Accessibility, Notifications, MeetingAudio, Calendars };
std::string_view permission_kind_name(PermissionKind kind);

struct GuidanceItem {
  PermissionKind kind = PermissionKind::Microphone;
  records::PermissionReport copy;
};

// What this computer offers; each may block briefly (a sound server or D-Bus round trip).
struct PermissionProbes {
  std::function<bool()> microphone;     // an input source is offered
  std::function<bool()> notifications;  // a notification service answers
  std::function<bool()> typing;         // keys can be sent to other programs
  std::function<std::string()> no_typing;  // why not, in the desktop's words
};
PermissionProbes system_permission_probes(shell::App& app);

// The items of these kinds that stand in the way, in the order asked.
std::vector<GuidanceItem> permission_guidance(const PermissionProbes& probes, const std::vector<PermissionKind>& kinds);
// What the permission rows show: the items that stand in the way, none when nothing does.
struct PermissionGuidance {
  std::vector<GuidanceItem> items;
};

void add_permission_guidance_commands(commands::Registry& registry);

}  // namespace velto_app_lib::permissions

VELTO_JSON_CODEC(velto_app_lib::permissions::GuidanceItem);
VELTO_JSON_CODEC(velto_app_lib::permissions::PermissionGuidance);
