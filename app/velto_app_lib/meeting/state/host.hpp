#pragma once
// The meeting side's two faces towards the application above it: what it uses of the program
// (its host) and what it tells the parts that follow a meeting (its observer). Those parts sit
// above the meeting side, so start-up implements both once and hands them in; a run without
// them (a test of the meeting side alone) skips what they would do.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_core/meeting/notes/job.hpp"
#include "velto_core/meeting/notes/model_runner.hpp"
#include "velto_core/meeting/recover/recover.hpp"
#include "velto_core/telemetry/trace_sink_fwd.hpp"

namespace velto_core::keystore {
class KeyStore;
}
namespace velto_core::llm {
class LlmGateway;
}
namespace velto_app_lib::local_cleanup {
struct LocalCleanupService;
}

namespace velto_app_lib::meeting {

// The program's services the notes job writes with.
struct NotesServices {
  std::shared_ptr<velto_core::llm::LlmGateway> gateway;
  std::shared_ptr<velto_core::meeting::notes::NotesRuntimeControl> local_runtime;  // may be none
  velto_core::telemetry::SharedTraceSink trace_sink;                               // may be none
  // The local model server that dictation cleanup runs on, as a notes pass waits for it, and
  // where its launch plans come from; none when this run has none.
  std::shared_ptr<velto_core::meeting::notes::NotesLocalRuntime> local_server;
  std::shared_ptr<local_cleanup::LocalCleanupService> local_cleanup;
};

// What the meeting side uses of the program: its services, the machine's facts and the
// recogniser it shares with dictation.
class MeetingHost {
 public:
  virtual ~MeetingHost() = default;

  // The program's trace sink in force; none when this run has none.
  virtual std::optional<velto_core::telemetry::SharedTraceSink> trace_sink() = 0;
  // The key store under the application's name; none when this session has no credential store.
  virtual std::shared_ptr<const velto_core::keystore::KeyStore> key_store() = 0;
  // The machine's memory in whole GiB, when known.
  virtual std::optional<std::uint32_t> ram_gb() = 0;
  // A dictation or a live meeting records. A stopped meeting whose saved meeting is being
  // handed on no longer does: the hand-on asks for that meeting's notes.
  virtual bool recording_active() = 0;

  // None when this run writes no notes.
  virtual std::optional<NotesServices> notes() = 0;

  // Whether this run finishes unfinished meetings at idle, with what follows.
  virtual bool recovers() = 0;
  // Lets go of the recogniser dictation keeps loaded.
  virtual void evict_resident() = 0;
  // A streaming recogniser is loaded for dictation alone.
  virtual bool standalone_streaming() = 0;
  virtual bool dictation_in_progress() = 0;
  // All data is being removed.
  virtual bool wiping() = 0;
  // None when the meeting speech model is not on disk; the recovery then runs without it.
  virtual std::shared_ptr<velto_core::meeting::recover::MeetingModelSource> meeting_model() = 0;
  // The speaker models and saved voices a recovery names speakers with.
  virtual std::expected<velto_core::meeting::recover::SpeakerLaneSetup, std::string> speaker_lane() = 0;
};

// What a meeting tells the parts that follow it, as a dictation's run tells its observer: the
// tray, the overlay, the calendar's prompt, the notices and what needs the user.
class MeetingPhaseObserver {
 public:
  virtual ~MeetingPhaseObserver() = default;

  // A meeting records from `started_at_ms` (Unix milliseconds).
  virtual void meeting_started(std::uint64_t started_at_ms) = 0;
  // Recording or paused (`elapsed_ms` of it), writing notes (how far, when known), or idle.
  virtual void meeting_activity(MeetingActivity activity, std::optional<std::uint8_t> notes_percent, std::uint64_t elapsed_ms) = 0;
  // The live meeting's first warning: `headline` on the recording line, `sentence` what to do.
  virtual void meeting_warning(std::string_view headline, std::string_view sentence) = 0;
  // The meeting's session ended; `other_live` when another meeting records by now.
  virtual void meeting_ended(bool other_live) = 0;
  // A notice whose click opens the past meetings.
  virtual void meeting_notice(std::string_view title, std::string_view body, std::string_view notice_id) = 0;
  // A notes pass ended: what needs the user may have changed.
  virtual void notes_ended() = 0;
};

void set_meeting_host(MeetingState& state, std::shared_ptr<MeetingHost> host, std::shared_ptr<MeetingPhaseObserver> observer);
// None before start-up handed them in (or in a run without the meeting state).
std::shared_ptr<MeetingHost> meeting_host(shell::App& app);
std::shared_ptr<MeetingPhaseObserver> meeting_observer(shell::App& app);

}  // namespace velto_app_lib::meeting
