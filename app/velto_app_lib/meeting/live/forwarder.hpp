#pragma once
// The live meeting's event forwarder: one "velto-meeting-events" thread per started meeting
// turns the session's events into interface events, tray statuses and the warning notice, keeps
// what the live view needs that the session does not send (phase, elapsed time, banner, which
// speakers may be shown, turn counts, partial rows never replaced), and at the meeting's end
// clears the live entries and hands the saved meeting on.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "velto_app_lib/meeting/state/live_transcript.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/state/saved.hpp"
#include "velto_app_lib/meeting/live/live_events.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_base/thread/worker.hpp"
#include "velto_core/meeting/session/events.hpp"

namespace velto_app_lib::meeting::live {

namespace msession = velto_core::meeting::session;
using meeting::LiveTranscript;

struct MeetingForwarderState {
  std::optional<std::uint64_t> remaining_ms;
  std::optional<std::string> banner;
  std::optional<std::string> last_turn_label;
  std::map<std::string, std::uint32_t> turns;
  // The speakers shown so far by label, as last sent, so a new turn can update its count.
  std::map<std::string, records::SpeakerView> shown_speakers;
  std::optional<velto_base::clock::MonoTime> pause_started;
  bool warned_system_audio_silent = false;
  std::shared_ptr<LiveTranscript> cell;
  std::optional<std::string> warning;
  std::uint64_t started_at_unix_ms = 0;
  std::uint64_t paused_total_ms = 0;
  std::set<std::string> partial_ids;
  bool ended = false;
  std::optional<MeetingViewPhase> phase;
};

// The banner and warning after an outcome; true only for the first system-audio-silent one.
bool apply_meeting_outcome(MeetingForwarderState& state, const msession::MeetingOutcome& outcome);
// The turn of a final view: none for a partial one or for the same label as the last turn.
// True when it counted one.
bool count_speaker_turn(MeetingForwarderState& state, const records::UtteranceView& view);
records::GapView gap_view(const msession::GapEvent& gap);
MeetingEndedEvent meeting_ended_event(const meeting::FinishedMeeting& finished, const msession::MeetingSessionReport& report,
                                      std::vector<std::string> stale_partial_ids);

using SavedHandler = std::function<void(shell::App&, const meeting::FinishedMeeting&)>;

class MeetingEventForwarder {
 public:
  MeetingEventForwarder(shell::App& app, std::string meeting_id, std::shared_ptr<LiveTranscript> cell, std::uint64_t started_at_unix_ms,
                        const velto_base::clock::Clock& clock, SavedHandler saved);

  // One session event; false once the meeting has ended and was handed on.
  bool handle(const msession::MeetingEvent& event);
  // A quiet second: the tray's elapsed time.
  void quiet_tick();
  // The common end, whether or not the meeting was saved.
  void finish();
  // Until the meeting ends or the stream closes, then the common end. Asked to stop (the
  // application goes), it ends at once and posts nothing more.
  void run(msession::EventReceiver events, std::stop_token stop = {});

  const MeetingForwarderState& state() const { return state_; }
  std::uint64_t elapsed_ms() const;

 private:
  // Adds a running pause to the paused total.
  void close_pause();
  void on_pause_changed(bool paused);
  void on_outcome(const msession::MeetingOutcome& outcome);
  void on_final(const msession::Utterance& utterance);
  void on_partial(const msession::Utterance& utterance);
  void show_speaker_row(const msession::SpeakerAssignment& row);
  void on_saved(const msession::MeetingSessionReport& report);
  void emit_phase();
  void post_tray_status();

  shell::App& app_;
  std::string meeting_id_;
  const velto_base::clock::Clock& clock_;
  SavedHandler saved_;
  std::string user_name_;
  MeetingForwarderState state_;
  std::optional<meeting::FinishedMeeting> finished_;
};

using ForwarderThread = velto_base::thread::Worker<>;

// Starts the thread over an already subscribed stream; none when the thread cannot start.
std::optional<ForwarderThread> spawn_meeting_event_forwarder(shell::App& app, const meeting::LiveMeetingHandle& live, msession::EventReceiver events,
                                                             std::uint64_t started_at_unix_ms, SavedHandler saved = meeting::on_meeting_saved);

}  // namespace velto_app_lib::meeting::live
