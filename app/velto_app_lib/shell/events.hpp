#pragma once
// Every event the program sends to its pages, declared once here with the record its payload
// is: an emitter names the event and hands the record, and the record layer writes it, so no
// part of the program writes an event's JSON by hand. The payload types are declared by the
// folders that own them; `events::kAll` lists every event for the interface's catalogue.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "velto_base/json/codec.hpp"

namespace velto_app_lib::assistant {
struct AssistantConnections;
}
namespace velto_app_lib::attention {
struct AttentionItem;
}
namespace velto_app_lib::calendar {
struct CalendarFacts;
}
namespace velto_app_lib::level_meter {
struct LevelMeterTick;
}
namespace velto_app_lib::meeting {
struct MeetingLevelTick;
}
namespace velto_app_lib::overlay {
struct CaptureLevelTick;
struct DictationStatePayload;
}  // namespace velto_app_lib::overlay
namespace velto_app_lib::records {
enum class AppPage : std::uint8_t;
struct MeetingEndedEvent;
struct MeetingPhaseEvent;
struct MeetingStartRefusal;
struct MeetingTranscriptEvent;
struct SpeakerView;
}  // namespace velto_app_lib::records
namespace velto_app_lib::settings {
struct DownloadProgress;
struct IncludedDownload;
}  // namespace velto_app_lib::settings
namespace velto_app_lib::updater {
struct UpdateDownloadProgress;
struct UpdaterStatus;
}  // namespace velto_app_lib::updater

namespace velto_app_lib::shell {

class App;

// An event whose payload is the record P.
template <class P>
struct Event {
  using Payload = P;
  std::string_view name;
};

// The payload of an event that only announces: JSON null.
struct NoPayload {};

namespace events {

inline constexpr Event<NoPayload> kSettingsChanged{"settings-changed"};
inline constexpr Event<std::vector<attention::AttentionItem>> kAttentionChanged{"attention-changed"};
inline constexpr Event<calendar::CalendarFacts> kCalendarFactsChanged{"calendar-facts-changed"};
inline constexpr Event<overlay::DictationStatePayload> kDictationState{"dictation-state"};
inline constexpr Event<overlay::CaptureLevelTick> kCaptureLevelTick{"capture-level-tick"};
inline constexpr Event<level_meter::LevelMeterTick> kLevelMeterTick{"diagnostics-level-meter-tick"};
// The capture's failure sentence.
inline constexpr Event<std::string> kLevelMeterError{"diagnostics-level-meter-error"};
// Why the check stopped for a recording.
inline constexpr Event<std::string> kLevelMeterPreempted{"diagnostics-level-meter-preempted"};
inline constexpr Event<NoPayload> kLevelMeterEnded{"diagnostics-level-meter-ended"};
inline constexpr Event<records::MeetingPhaseEvent> kMeetingPhase{"meeting-phase"};
inline constexpr Event<records::MeetingTranscriptEvent> kMeetingTranscript{"meeting-transcript"};
inline constexpr Event<records::SpeakerView> kMeetingSpeakers{"meeting-speakers"};
inline constexpr Event<records::MeetingEndedEvent> kMeetingEnded{"meeting-ended"};
inline constexpr Event<records::MeetingStartRefusal> kMeetingStartRefused{"meeting-start-refused"};
inline constexpr Event<meeting::MeetingLevelTick> kMeetingLevels{"meeting-levels"};
inline constexpr Event<std::vector<settings::IncludedDownload>> kIncludedDownloadsChanged{"included-downloads-changed"};
inline constexpr Event<settings::DownloadProgress> kLocalModelDownloadProgress{"local-model-download-progress"};
inline constexpr Event<NoPayload> kWhatsNewOpen{"whats-new-open"};
inline constexpr Event<updater::UpdaterStatus> kUpdaterStatusChanged{"updater-status-changed"};
inline constexpr Event<updater::UpdateDownloadProgress> kUpdateDownloadProgress{"update-download-progress"};
inline constexpr Event<records::AppPage> kAppNavigate{"app-navigate"};
// A dictation's row is in the history: sent after its last overlay stage, once the store kept it.
inline constexpr Event<NoPayload> kHistoryChanged{"history-changed"};
inline constexpr Event<assistant::AssistantConnections> kAssistantConnections{"assistant-connections"};

// Every event, for the catalogue the interface checks its own declarations against.
inline constexpr auto kAll = std::tuple{
    kSettingsChanged,     kAttentionChanged,  kCalendarFactsChanged,  kDictationState,     kCaptureLevelTick,
    kLevelMeterTick,      kLevelMeterError,   kLevelMeterPreempted,   kLevelMeterEnded,    kMeetingPhase,
    kMeetingTranscript,   kMeetingSpeakers,   kMeetingEnded,          kMeetingStartRefused, kMeetingLevels,
    kIncludedDownloadsChanged, kLocalModelDownloadProgress, kWhatsNewOpen, kUpdaterStatusChanged,
    kUpdateDownloadProgress, kAppNavigate,    kAssistantConnections, kHistoryChanged,
};

}  // namespace events

namespace detail {
// Hands the written payload to the window shell; a payload the writer refused is logged and
// not sent.
std::expected<void, std::string> send_event(const App& app, std::string_view event,
                                            std::expected<std::string, std::string> payload);
}  // namespace detail

// Sends the event to every page that listens, its payload written by the record layer; the
// failure is the shell's (most emitters go on without a word, a few log it).
template <class P>
std::expected<void, std::string> emit(const App& app, const Event<P>& event, const P& payload) {
  return detail::send_event(app, event.name, velto_base::json::to_text(payload));
}

}  // namespace velto_app_lib::shell

template <>
struct velto_base::json::Codec<velto_app_lib::shell::NoPayload> {
  static void write(Writer& w, const velto_app_lib::shell::NoPayload&) { w.null(); }
};
