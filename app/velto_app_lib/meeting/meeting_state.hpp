#pragma once
// The live-meeting side as the shell sees it: the live meeting's control channel, the tray
// activity cell and the notes job. This build records no meetings yet: no meeting is ever live
// and the meeting commands answer that meetings are not available.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::shell {
class App;
}
namespace velto_core::meeting::store {
class MeetingStore;
}
namespace velto_core::speaker::store {
class SpeakerStore;
}
namespace velto_core::meeting::notes {
class NotesJob;
}

namespace velto_app_lib::meeting {

enum class MeetingControlCode : std::uint8_t { Stop = 0, StopForSleep = 2, Pause = 3, Resume = 4, Woke = 5 };

// What the tray shows of the meeting side: 1 recording, 2 paused, 3 writing notes, other idle.
struct TrayActivity {
  std::uint8_t kind = 0;
  std::optional<std::uint8_t> notes_percent;
  std::uint64_t elapsed_ms = 0;
};

struct LiveMeeting {
  std::string id;
  std::function<void(MeetingControlCode)> control;
  // Waits up to the time for the meeting to be sealed (stored and closed).
  std::function<bool(std::chrono::nanoseconds)> wait_sealed;
  // What the meeting reports of the device it holds on the microphone side and on the other
  // side; unset or empty when it holds none.
  std::function<std::vector<std::string>()> input_device;
  std::function<std::vector<std::string>()> output_device;
};

struct MeetingStopHandle {
  std::string meeting_id;
  std::function<bool(std::chrono::nanoseconds)> wait;
};

struct NotesJob {
  // Sets the cancel flag, wakes the job and waits up to 5 s for its local-model slot.
  std::function<void()> wait_slot_free;
  // The one notes runner of the run (notes_job.hpp).
  std::shared_ptr<velto_core::meeting::notes::NotesJob> job;
};

struct MeetingAppServices;

struct MeetingState {
  velto_base::sync::Mutex lock;
  std::optional<LiveMeeting> live VELTO_GUARDED_BY(lock);
  std::shared_ptr<NotesJob> notes_job VELTO_GUARDED_BY(lock);
  std::function<void()> level_test_stop VELTO_GUARDED_BY(lock);
  // Opened on first use and shared by every meeting command (store_handles.hpp).
  std::shared_ptr<velto_core::meeting::store::MeetingStore> meeting_store VELTO_GUARDED_BY(lock);
  std::shared_ptr<velto_core::speaker::store::SpeakerStore> speaker_store VELTO_GUARDED_BY(lock);
  // Set once all data is being removed; never cleared in the same run.
  bool removing_data VELTO_GUARDED_BY(lock) = false;
  // What the user prepared for the next meeting.
  std::string pending_description VELTO_GUARDED_BY(lock);
  std::optional<std::string> pending_project VELTO_GUARDED_BY(lock);
  // What the after-the-meeting work uses of the rest of the application (app_services.hpp).
  std::shared_ptr<const MeetingAppServices> services VELTO_GUARDED_BY(lock);
  velto_base::sync::Mutex tray_lock;
  TrayActivity tray_activity VELTO_GUARDED_BY(tray_lock);
};

struct MeetingShortcutBinding {
  velto_base::sync::Mutex lock;
  std::optional<std::string> registered VELTO_GUARDED_BY(lock);
};

inline constexpr const char* kNoMeeting = "No meeting is being recorded.";
inline constexpr const char* kMeetingsUnavailable = "Meetings are not available this session.";


std::optional<MeetingStopHandle> request_meeting_stop(shell::App& app, MeetingControlCode reason);
[[nodiscard]] std::expected<void, std::string> request_meeting_pause(shell::App& app);
[[nodiscard]] std::expected<void, std::string> request_meeting_resume(shell::App& app);
[[nodiscard]] std::expected<void, std::string> stop_live_meeting(shell::App& app);
bool meeting_is_live(shell::App& app);
// Asks background language-model work to give way, and waits a moment for the notes job's slot
// of the local model.
void preempt_background_llm_work(shell::App& app);

}  // namespace velto_app_lib::meeting
