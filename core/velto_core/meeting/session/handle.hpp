#pragma once
// Admission and the application's handle of a live meeting: start the session thread only
// when no meeting, dictation or standalone stream holds the recogniser, control it, subscribe
// to it, wait for its end and join it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "velto_base/thread/channel.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/meeting/session/events.hpp"
#include "velto_core/meeting/session/session.hpp"
#include "velto_core/meeting/session/signal.hpp"

namespace velto_core::meeting::session {

enum class MeetingStartRefusal : std::uint8_t { AlreadyRecording = 2, DictationActive = 3, TranscriptionBusy = 4, ThreadFailed = 5 };

// The sentence the application shows for a refusal.
std::string_view meeting_start_refusal_text(MeetingStartRefusal refusal);

// The part of the handle that may be copied to control the session without owning its thread.
struct SessionControlPart {
  velto_base::thread::Sender<SessionControl> control;
  std::string meeting_id;
  std::shared_ptr<MeetingEventHub> hub;
  store::MeetingStoreHandle store;
  std::shared_ptr<SessionSignal> end;
  std::shared_ptr<SessionSignal> sealed;

  void send(SessionControl command) { (void)control.try_send(command); }
};

class MeetingSessionHandle {
 public:
  MeetingSessionHandle(SessionControlPart control, velto_base::thread::Thread thread, std::shared_ptr<std::optional<MeetingSessionReport>> result);
  MeetingSessionHandle(MeetingSessionHandle&&) noexcept = default;
  MeetingSessionHandle& operator=(MeetingSessionHandle&&) = delete;
  // Still owning its thread: asks the session to stop and lets it finish alone.
  ~MeetingSessionHandle();

  SessionControlPart& control() { return control_; }
  const std::string& meeting_id() const { return control_.meeting_id; }

  // Sends stop, waits for the thread and returns its report; a session that ended abnormally
  // gives a report holding only Interrupted (app_crash).
  MeetingSessionReport join();
  // Sends stop and waits at most `limit` for the thread; true when it ended. One still running
  // then is logged and left to finish alone.
  bool join_within(std::chrono::nanoseconds limit);

 private:
  SessionControlPart control_;
  std::optional<velto_base::thread::Thread> thread_;
  std::shared_ptr<std::optional<MeetingSessionReport>> result_;
};

[[nodiscard]] std::expected<MeetingSessionHandle, MeetingStartRefusal> spawn_meeting_session_thread(MeetingSessionConfig config);

// True when the session thread's body has ended; false once the limit passed first.
bool wait_for_session_end(const SessionControlPart& control, std::chrono::nanoseconds limit);

// A new subscription; it receives the current phase first.
inline EventReceiver meeting_event_channel_new(const SessionControlPart& control) { return control.hub->subscribe(); }

// Applies the start origin and the invite: the invite's title (or none), its description when
// the configuration has none, and the invite itself.
void meeting_start_options_apply(MeetingSessionConfig& config, trace::MeetingStartSource started_from, std::optional<store::MeetingInvite> invite);

}  // namespace velto_core::meeting::session
