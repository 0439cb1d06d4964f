#pragma once
// The live-meeting side as the shell sees it: the live meeting's control channel and session,
// its transcript holder and levels thread, the level test, the tray activity cell, the cached
// stores and the notes job, all under one lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/worker.hpp"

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
namespace velto_core::meeting::session {
class MeetingSessionHandle;
struct SessionRegistry;
}
namespace velto_core::meeting::recover {
class RecoveryState;
}
namespace velto_core::meeting::passes {
struct ExclusiveSlots;
}

namespace velto_app_lib::meeting {

std::shared_ptr<velto_core::meeting::session::SessionRegistry> new_session_registry();
std::shared_ptr<velto_core::meeting::recover::RecoveryState> new_recovery_state();
std::shared_ptr<velto_core::meeting::passes::ExclusiveSlots> new_exclusive_slots();

enum class MeetingControlCode : std::uint8_t { Stop = 0, StopForSleep = 2, Pause = 3, Resume = 4, Woke = 5 };

// What the meeting side is doing, as the tray shows it.
enum class MeetingActivity : std::uint8_t { Idle, Recording, Paused, WritingNotes };

struct TrayActivity {
  MeetingActivity kind = MeetingActivity::Idle;
  std::optional<std::uint8_t> notes_percent;
  std::uint64_t elapsed_ms = 0;
};

struct LiveTranscript;
struct LevelsThreadHandle;
struct MeetingSessionSource;

// The shareable part of the live meeting: copies of it control the session without owning it.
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

using LiveMeetingHandle = LiveMeeting;

// Which meeting the session layer reports live; the event forwarder reads it at a meeting's end.
struct LiveStatusSlot {
  velto_base::sync::Mutex lock;
  std::optional<std::string> meeting_id VELTO_GUARDED_BY(lock);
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

class MeetingHost;
class MeetingPhaseObserver;

struct MeetingState {
  velto_base::sync::Mutex lock;
  // Present together from a successful start until the event forwarder sees the session end.
  std::shared_ptr<velto_core::meeting::session::MeetingSessionHandle> session VELTO_GUARDED_BY(lock);
  // The last meeting's event forwarder ("velto-meeting-events"), joined by the next start or
  // before the application goes.
  std::optional<velto_base::thread::Worker<>> forwarder VELTO_GUARDED_BY(lock);
  // Whether the application ends the meeting's threads before it goes (handed in once).
  bool ends_before_teardown VELTO_GUARDED_BY(lock) = false;
  std::optional<LiveMeeting> live VELTO_GUARDED_BY(lock);
  std::optional<std::pair<std::string, std::shared_ptr<LiveTranscript>>> live_session VELTO_GUARDED_BY(lock);
  std::shared_ptr<LevelsThreadHandle> meeting_levels VELTO_GUARDED_BY(lock);
  // Set while a start is under way, from taking the pending context until the meeting is live
  // or the start is refused.
  bool starting VELTO_GUARDED_BY(lock) = false;
  // Never replaced; shared with the session layer.
  const std::shared_ptr<LiveStatusSlot> live_status = std::make_shared<LiveStatusSlot>();
  // The process-wide mark of a running meeting session, shared by every start of the run.
  const std::shared_ptr<velto_core::meeting::session::SessionRegistry> registry = new_session_registry();
  std::shared_ptr<NotesJob> notes_job VELTO_GUARDED_BY(lock);
  // None: the program's own, recording from the audio host.
  std::shared_ptr<const MeetingSessionSource> session_source VELTO_GUARDED_BY(lock);
  // The running level test; calling it stops the test's tracks and levels thread.
  std::function<void()> level_test_stop VELTO_GUARDED_BY(lock);
  // Opened on first use and shared by every meeting command (store_handles.hpp).
  std::shared_ptr<velto_core::meeting::store::MeetingStore> meeting_store VELTO_GUARDED_BY(lock);
  std::shared_ptr<velto_core::speaker::store::SpeakerStore> speaker_store VELTO_GUARDED_BY(lock);
  // Set once all data is being removed; never cleared in the same run.
  bool removing_data VELTO_GUARDED_BY(lock) = false;
  // What the user prepared for the next meeting.
  std::string pending_description VELTO_GUARDED_BY(lock);
  std::optional<std::string> pending_project VELTO_GUARDED_BY(lock);
  // What the meeting side uses of the program and what it tells the parts that follow it
  // (host.hpp); start-up hands them in.
  std::shared_ptr<MeetingHost> host VELTO_GUARDED_BY(lock);
  std::shared_ptr<MeetingPhaseObserver> observer VELTO_GUARDED_BY(lock);
  // Kept from one recovery run to the next, and shared with the live meeting's claims.
  const std::shared_ptr<velto_core::meeting::recover::RecoveryState> recovery_state = new_recovery_state();
  const std::shared_ptr<velto_core::meeting::passes::ExclusiveSlots> slots = new_exclusive_slots();
  velto_base::sync::Mutex tray_lock;
  TrayActivity tray_activity VELTO_GUARDED_BY(tray_lock);
};

struct MeetingShortcutBinding {
  velto_base::sync::Mutex lock;
  std::optional<std::string> registered VELTO_GUARDED_BY(lock);
  // The chord is held on the desktop's global shortcuts.
  bool bound VELTO_GUARDED_BY(lock) = false;
};

inline constexpr const char* kNoMeeting = "No meeting is being recorded.";
inline constexpr const char* kAnotherMeeting = "A meeting is already being recorded.";
inline constexpr const char* kMeetingsUnavailable = "Meetings are not available this session.";


std::optional<MeetingStopHandle> request_meeting_stop(shell::App& app, MeetingControlCode reason);
[[nodiscard]] std::expected<void, std::string> request_meeting_pause(shell::App& app);
[[nodiscard]] std::expected<void, std::string> request_meeting_resume(shell::App& app);
[[nodiscard]] std::expected<void, std::string> stop_live_meeting(shell::App& app);
bool meeting_is_live(shell::App& app);
// The text, U+001F and the detail (empty when absent): one key for a shared status slot's pair.
std::string format_shared_label(std::string_view text, const std::optional<std::string>& detail);
// A copy of the live meeting's control record, or nothing.
std::optional<LiveMeetingHandle> live_meeting_control(MeetingState& state);
// The live meeting's transcript holder when `meeting_id` is the live one, byte for byte.
std::shared_ptr<LiveTranscript> live_session_for_meeting(MeetingState& state, std::string_view meeting_id);
// Clears `starting`; when it was set, puts back what the start took out.
void restore_pending_meeting_context(MeetingState& state, std::string description, std::optional<std::string> project);
// Installs the live meeting, its session and a fresh transcript holder and clears `starting`;
// with a meeting already live the given session is released (which stops it) and the start is
// refused.
[[nodiscard]] std::expected<void, std::string> record_live_meeting(
    MeetingState& state, std::shared_ptr<velto_core::meeting::session::MeetingSessionHandle> session, LiveMeetingHandle live);
// Stores the live meeting's levels thread; the one it replaces is stopped after the lock.
void set_meeting_levels_handle(MeetingState& state, std::shared_ptr<LevelsThreadHandle> handle);
// Asks background language-model work to give way, and waits a moment for the notes job's slot
// of the local model.
void preempt_background_llm_work(shell::App& app);

}  // namespace velto_app_lib::meeting
