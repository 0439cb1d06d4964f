#pragma once
// The notes job: at most one notes pass in the whole program, on its own thread. It decides when
// a pass may run, moves the meeting row's notes state, lands the result in one store
// transaction and reports the pass. A meeting whose pass cannot start now is marked owed, and a
// later maintenance tick resumes it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/meeting/notes/runner.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"
#include "velto_core/telemetry/trace_sink_fwd.hpp"

namespace velto_core::meeting::notes {

struct NotesRequestOutcome {
  enum class Kind : std::uint8_t { Requested, Busy, Recording, NotReady };
  Kind kind = Kind::NotReady;
  std::string busy_meeting_id;  // Busy: the meeting whose pass holds the slot
  friend bool operator==(const NotesRequestOutcome&, const NotesRequestOutcome&) = default;
};

struct NotesJobEvent {
  enum class Kind : std::uint8_t { Started, Finished };
  Kind kind = Kind::Started;
  std::string meeting_id;
  trace::NotesState state = trace::NotesState::NotRun;  // Finished: the pass's final state
};

// A pass's runner for the row, or the state to record when the local model cannot serve it.
using ResolvedNotesRunner = std::variant<std::shared_ptr<NotesPassRunner>, trace::NotesState>;
class NotesRunnerSource {
 public:
  virtual ~NotesRunnerSource() = default;
  virtual ResolvedNotesRunner resolve(const store::MeetingRecord& row) = 0;
};

// The local model runtime as the job uses it.
class NotesRuntimeControl {
 public:
  virtual ~NotesRuntimeControl() = default;
  // Stops the server, so a pending request of the pass ends soon.
  virtual void unload() = 0;
  virtual std::optional<std::uint32_t> server_pid() = 0;
  // The running server's placement, reported once.
  virtual std::optional<trace::ModelPlacement> take_placement() = 0;
};

// Samples the notes phase's resources; `finish` gives them.
class NotesPhaseMeter {
 public:
  virtual ~NotesPhaseMeter() = default;
  virtual std::function<std::optional<trace::PhaseResources>()> start(std::function<std::optional<std::uint32_t>()> process) = 0;
};

struct NotesJobParts {
  store::MeetingStoreHandle store;
  std::shared_ptr<NotesRunnerSource> runner_source;
  std::shared_ptr<NotesRuntimeControl> local_runtime;  // may be none
  telemetry::SharedTraceSink trace_sink;               // may be none
  std::function<void(const NotesJobEvent&)> phase_reporter;
  std::function<bool()> recording_probe;
  std::shared_ptr<NotesPhaseMeter> phase_meter;  // may be none
  // Wall time of written notes and the pass's length; outlives the job.
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
  std::string user_name = "Me";
  // Starts the pass's thread; the default starts a detached "velto-meeting-notes" thread.
  std::function<std::expected<void, std::string>(std::function<void()>)> spawn;
};

bool is_meeting_complete(const store::MeetingState& state);

class NotesJob : public std::enable_shared_from_this<NotesJob> {
 public:
  static std::shared_ptr<NotesJob> create(NotesJobParts parts);

  // `check` decides from the row's state whether a pass may start. A pass that cannot start
  // because another holds the slot or a capture records leaves the row owed.
  NotesRequestOutcome request_notes_pass(std::string_view meeting_id, store::NotesScope scope,
                                         const std::function<bool(const store::MeetingState&)>& check);
  // Starts the pass of the newest owed complete meeting; its id, or none.
  std::optional<std::string> resume_pending_notes_passes();
  // Cancels a running pass and waits at most 5 seconds for its slot to empty.
  void wait_notes_slot_free();
  // From now on no pass starts: a request leaves the row owed, for the next start. The
  // program's end calls it before it waits for the slot, so that a meeting ended by the
  // program's end does not start a pass on a thread that outlives the program's parts.
  void close();
  // The meeting whose pass holds the slot.
  std::optional<std::string> running_meeting() const;

  struct Running;
  struct Context;

 private:
  explicit NotesJob(NotesJobParts parts) : parts_(std::move(parts)) {}
  void clear_slot_locked() VELTO_REQUIRES(slot_mu_);
  void release_slot(const std::string& meeting_id);
  void run_pass(Context& context);
  void mark_owed(std::string_view meeting_id, store::NotesScope scope, const std::function<bool(const store::MeetingState&)>& check);

  const NotesJobParts parts_;
  mutable velto_base::sync::Mutex slot_mu_;
  std::condition_variable slot_emptied_;
  std::shared_ptr<Running> slot_ VELTO_GUARDED_BY(slot_mu_);
  bool closed_ VELTO_GUARDED_BY(slot_mu_) = false;
};

// What write_notes_result needs of the pass.
struct NotesWriteContext {
  std::string meeting_id;
  store::MeetingStoreHandle store;
  std::uint64_t now_unix_ms = 0;
  std::uint32_t context_rev = 0;
  store::NotesScope scope = store::NotesScope::Full;
  std::string user_name = "Me";
};

struct NotesWritten {
  std::uint32_t action_items = 0;
  bool summary_written = false;
};

// Lands the answer in one store transaction: the notes row, the action items (full scope only)
// and the row's notes state written.
[[nodiscard]] std::expected<NotesWritten, NotesFailure> write_notes_result(const NotesWriteContext& context, const NotesAnswer& answer,
                                                                          const std::vector<store::Utterance>& utterances,
                                                                          const std::vector<store::SpeakerAssignment>& speakers);

}  // namespace velto_core::meeting::notes
