/*
 * Opens a desktop program for a pane by trying a short list of desktop entries. The pane selects
 * the ids, the launcher tries one id at a time, and open_settings_pane turns what it reports into
 * a single success or error text. The launcher is a parameter, so the walk itself does not depend
 * on GIO.
 */
#include "velto_app_lib/permissions/system_pane.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <array>

#include <fmt/format.h>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/permissions/permission_commands.hpp"

namespace velto_app_lib::permissions {
namespace {

// The order is the order of trying: with both the GNOME panel and the mixer installed, the panel
// opens.
constexpr std::array<std::string_view, 4> kSoundEntries = {"gnome-sound-panel.desktop", "kcm_pulseaudio.desktop",
                                                           "org.pulseaudio.pavucontrol.desktop", "pavucontrol.desktop"};
constexpr std::array<std::string_view, 2> kStorageEntries = {"org.gnome.baobab.desktop", "org.kde.filelight.desktop"};

struct PaneArgs {
  records::SystemPane pane = records::SystemPane::Microphone;
};
constexpr auto kPaneArgs =
    velto_base::json::Fields{velto_base::json::req<records::ChoiceCodec<records::SystemPane>>("pane", &PaneArgs::pane)};

}  // namespace

// The spans point at constants that live as long as the program. An empty one makes
// open_settings_pane answer kNoSettingsPage without calling the launcher.
std::span<const std::string_view> pane_desktop_entries(records::SystemPane pane) {
  switch (pane) {
    case records::SystemPane::Microphone: return kSoundEntries;
    case records::SystemPane::Storage: return kStorageEntries;
    default: return {};
  }
}

DesktopLauncher gio_desktop_launcher() {
  return [](std::string_view id) -> std::optional<std::expected<void, std::string>> {
    // The copy is needed because a string_view need not end in a null character, which the C
    // function relies on.
    GDesktopAppInfo* info = g_desktop_app_info_new(std::string(id).c_str());
    if (!info) return std::nullopt;
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    if (ok) return std::expected<void, std::string>{};
    // The message is copied before the error that owns it is freed.
    std::string why = error && error->message ? error->message : "the launch failed";
    if (error) g_error_free(error);
    return std::unexpected(std::move(why));
  };
}

std::expected<void, std::string> open_settings_pane(records::SystemPane pane, const DesktopLauncher& launch) {
  for (auto id : pane_desktop_entries(pane)) {
    auto launched = launch(id);
    // Only an entry that is not installed leads on to the next. One that is installed but fails to
    // launch ends the search with its error.
    if (!launched) continue;
    if (!*launched) return std::unexpected(fmt::format("Could not open Settings: {}", launched->error()));
    return {};
  }
  return std::unexpected(std::string(kNoSettingsPage));
}

void register_permission_commands(commands::Registry& registry) {
  registry.add<PaneArgs, commands::Done>(
      "open_system_pane", kPaneArgs, [](shell::App&, PaneArgs a) -> std::expected<commands::Done, std::string> {
        auto opened = open_settings_pane(a.pane, gio_desktop_launcher());
        if (!opened) return std::unexpected(opened.error());
        return commands::Done{};
      });
  add_permission_guidance_commands(registry);
}

}  // namespace velto_app_lib::permissions
