#pragma once
// The tray icon: its status record, the menu it calls for, the status line, tooltip and
// picture, the drawing of its variants, and the posts of a changed status. Its installation and
// the actions of its menu are the tray menu's.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/image.hpp"
#include "velto_platform/desktop/tray_host.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::tray {

using window_lifecycle::AppPage;
using velto_platform::desktop::RgbaImage;

using MeetingPhase = meeting::MeetingActivity;

struct TrayStatus {
  std::optional<std::string> meeting_title;
  std::optional<std::string> update_version;
  std::optional<std::pair<std::string, AppPage>> needs_you;
  std::optional<std::pair<std::string, AppPage>> model_download;
  std::optional<std::string> scheduled;
  MeetingPhase phase = MeetingPhase::Idle;
  std::optional<std::uint8_t> notes_percent;
  std::uint64_t elapsed_ms = 0;
  friend bool operator==(const TrayStatus&, const TrayStatus&) = default;
};

// The tray menu's items, in menu order when all are shown.
enum class TrayItemKind : std::uint8_t {
  Status = 0, Open = 1, Sep1 = 2, Record = 3, PauseResume = 4, Stop = 5, CancelScheduled = 6, Sep2 = 7,
  Update = 8, Sep3 = 9, Settings = 10, Quit = 11,
};

enum class StatusDot : std::uint8_t { None = 0, Recording = 1, Attention = 2 };

struct StatusLine {
  std::string text;
  StatusDot dot = StatusDot::None;
  std::optional<AppPage> page;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

std::vector<TrayItemKind> tray_items_for(const TrayStatus& status);
std::string tray_item_label(TrayItemKind kind, const TrayStatus& status);
std::string_view tray_item_id(TrayItemKind kind);
StatusLine status_line(const TrayStatus& status);
std::string elapsed_text(std::uint64_t elapsed_ms);
std::string tray_tooltip(const TrayStatus& status);
std::uint8_t icon_variant(const TrayStatus& status);
std::string title_case_label(std::string_view text);
std::string capitalize_first(std::string_view text);
// The app menu's meeting item: its text (title-cased) and enabled state.
std::pair<std::string, bool> app_menu_meeting_label(const TrayStatus& status);

struct Rgb8 {
  std::uint8_t r, g, b;
};
inline constexpr Rgb8 kRecordingColour{214, 75, 46};
inline constexpr Rgb8 kAttentionColour{123, 196, 154};
inline constexpr Rgb8 kHaloColour{20, 22, 25};

RgbaImage draw_badge(const RgbaImage& base, Rgb8 colour);
RgbaImage draw_status_dot(Rgb8 colour, std::uint32_t n = 32);

struct TrayIconSet {
  RgbaImage base, recording, attention, recording_dot, attention_dot;
};
TrayIconSet make_tray_icon_set(const RgbaImage& base);

// The tray's state: the menu's current kinds, the pictures, the last applied status.
struct TrayState {
  velto_base::sync::Mutex lock;
  std::unique_ptr<velto_platform::desktop::TrayHost> host VELTO_GUARDED_BY(lock);
  TrayIconSet icons;
  std::vector<TrayItemKind> current VELTO_GUARDED_BY(lock);
  TrayStatus status VELTO_GUARDED_BY(lock);
  std::uint8_t variant VELTO_GUARDED_BY(lock) = 0;
  std::string tooltip VELTO_GUARDED_BY(lock) = "Velto";
};

// The menu follows the status: items removed, inserted and retitled as it calls for. Call
// under the tray lock, on the main loop. `first` sets everything (the setup's first call).
void refresh_tray(TrayState& tray, const TrayStatus& status, bool first = false) VELTO_REQUIRES(tray.lock);
// Applies a status: the menu, then the icon variant and tooltip when they changed.
void set_tray_icon(TrayState& tray, const TrayStatus& status) VELTO_REQUIRES(tray.lock);

// Producers: each posts a change of the status to the main loop.
void post_tray_update(shell::App& app, MeetingPhase phase, std::optional<std::uint8_t> notes_percent,
                      std::uint64_t elapsed_ms);
// The live meeting's line on the tray's recording status; the meeting's event forwarder gives
// its warning here ("Can't hear the call"). Cleared when the meeting stops recording.
void post_meeting_title_tray_update(shell::App& app, std::string title);
void post_update_tray_update(shell::App& app, std::optional<std::string> version);
void post_attention_tray_update(shell::App& app, std::optional<std::pair<std::string, AppPage>> needs_you,
                                std::optional<std::pair<std::string, AppPage>> model_download);

}  // namespace velto_app_lib::tray
