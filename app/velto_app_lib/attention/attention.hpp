#pragma once
// Attention items: the short, ordered list of things that need the user, worked out from live
// facts other parts own. Those parts call refresh_attention when a fact changes; the list is
// computed on the blocking pool, and a changed list goes to the tray and to the pages
// ("attention-changed").
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/sync/thread_safety.hpp"
#include "velto_core/config/shared_values.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::attention {

using window_lifecycle::AppPage;

enum class AttentionKind : std::uint8_t {
  MicrophoneBlocked,
  NoMicrophone,
  TryFirstDictation,
  AccessibilityOff,
  PasteCheck,
  HoldKeyInactive,
  ConfigWarning,
  IncludedModelFetching,
  IncludedModelFailed,
  AssistantNeedsRepair,
  CalendarReconnect,
  MeetingNotesBlocked,
  DictationModelMissing,
};
enum class AttentionActionKind : std::uint8_t { Navigate, RetryDownloads, DismissConfigWarning, OpenPasteCheck, OpenSetupAtTry };

struct AttentionItem {
  AttentionKind kind = AttentionKind::NoMicrophone;
  std::string sentence;
  std::string short_text;
  std::string action;
  AttentionActionKind action_kind = AttentionActionKind::Navigate;
  AppPage page = AppPage::Home;
  std::optional<std::string> target;
  bool notice = true;
  friend bool operator==(const AttentionItem&, const AttentionItem&) = default;
};

AttentionItem attention_item_new(AttentionKind kind, std::string sentence, std::string short_text, std::string action,
                                 AppPage page, std::optional<std::string> target);

enum class DownloadRole : std::uint8_t { Dictation, MeetingSpeech, Cleanup, MeetingNotes };
enum class DownloadFetch : std::uint8_t { Waiting, Fetching, Ready, Failed, NeedsSpace, Unavailable };
struct IncludedDownloadFact {
  DownloadRole role = DownloadRole::Dictation;
  DownloadFetch fetch = DownloadFetch::Waiting;
  std::optional<std::uint8_t> percent;  // while fetching
  // The model is read from a folder, not downloaded: a failure is a folder that lacks it.
  bool from_folder = false;
};

enum class RepairProblem : std::uint8_t { Stale, Missing };
using velto_core::config::CalendarProvider;
enum class CalendarConnect : std::uint8_t { Reconnect, NeedsAdmin };
enum class MicrophoneAccess : std::uint8_t { Granted, Denied, NotDetermined, Restricted, NotReported };

struct AttentionFacts {
  std::vector<IncludedDownloadFact> downloads;
  // Client identifier (claude_desktop, claude_code, codex, cursor, vs_code) and problem.
  std::vector<std::pair<std::string, RepairProblem>> repairs;
  std::vector<std::pair<CalendarProvider, CalendarConnect>> calendar;
  // A meeting waits for notes no model here can write: what is missing, and the page that fixes it.
  std::optional<std::pair<std::string, AppPage>> notes_blocked;
  std::optional<std::string> push_to_talk_warning;
  std::optional<std::string> settings_warning;
  bool no_capture_device = false;
  bool first_dictation_pending = false;
  bool accessibility_on = true;
  std::optional<velto_core::trace::ClipboardFallbackCause> paste_fallback;
  MicrophoneAccess microphone_access = MicrophoneAccess::NotReported;
};

std::vector<AttentionItem> build_attention_items(const AttentionFacts& facts);

// Facts whose owners sit above this folder hand them in through these; an empty one reports
// nothing.
struct AttentionSources {
  std::function<bool()> no_capture_device;
  std::function<std::optional<std::string>()> push_to_talk_warning;
  std::function<std::vector<IncludedDownloadFact>()> downloads;
  std::function<std::vector<std::pair<CalendarProvider, CalendarConnect>>()> calendar;
  std::function<std::optional<std::pair<std::string, AppPage>>()> notes_blocked;
};

struct AttentionState {
  AttentionSources sources;  // set once at start-up, before the first refresh
  velto_base::sync::Mutex lock;
  std::vector<AttentionItem> cached VELTO_GUARDED_BY(lock);
  std::uint64_t cached_generation VELTO_GUARDED_BY(lock) = 0;
  std::atomic<std::uint64_t> requested{0};
};

// When a delivery last fell back to the clipboard, and why; a pasted delivery clears the cause.
struct PasteCheckState {
  velto_base::sync::Mutex lock;
  std::uint64_t last_at_unix_ms VELTO_GUARDED_BY(lock) = 0;
  std::optional<velto_core::trace::ClipboardFallbackCause> last_cause VELTO_GUARDED_BY(lock);
};

// Asks for a computation on the blocking pool and returns at once; safe under other locks.
void refresh_attention(shell::App& app);
// Computes the list (or, when allowed, gives the cached one that already answers `generation`),
// and sends a changed list to the tray and the pages.
std::vector<AttentionItem> compute_attention_items(shell::App& app, bool allow_cache, std::uint64_t generation);
AttentionFacts gather_attention_facts(shell::App& app);

// The settings' announcement: emits "settings-changed", then schedules an attention refresh.
void emit_settings_changed(shell::App& app);

void register_attention_commands(commands::Registry& registry);

}  // namespace velto_app_lib::attention

VELTO_JSON_CODEC(velto_app_lib::attention::AttentionItem);
