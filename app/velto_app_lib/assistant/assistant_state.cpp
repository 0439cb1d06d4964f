/*
 * Opens and closes the listener that assistants connect to, and gives it a host through which
 * tools reach the app's settings, meetings and telemetry. The app-level open gathers its inputs
 * and passes them to the state-level open, which does the work under the state's lock. The
 * listener comes and goes with the access setting, while the gate and, once made, the board stay
 * with the state and are shared with each listener. A wipe sets a flag in the gate, after which no
 * listener is opened again.
 */
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/assistant/assistant_state.hpp"

#include <mutex>

#include "velto_app_lib/assistant/app_hooks.hpp"
#include "velto_app_lib/assistant/listener.hpp"
#include "velto_app_lib/assistant/usage_signals.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/trace_sink.hpp"
#include "velto_relay/endpoint.hpp"

namespace velto_app_lib::assistant {

namespace log = velto_base::logging;
namespace store = velto_core::meeting::store;

AssistantState::AssistantState() : gate(std::make_shared<AssistantGate>()) {}

// Ends the listener before any other member is destroyed, whatever order the members are declared
// in.
AssistantState::~AssistantState() {
  velto_base::sync::LockGuard guard(lock);
  current.reset();
}

namespace {

// The caller must already hold the state's lock. The board is reset even when no listener was
// running, which clears a failure left by an earlier open.
void close_assistant_connection(AssistantState& state) VELTO_REQUIRES(state.lock) {
  if (state.current) {
    state.current.reset();
    log::info("velto_app::assistant", "assistant connection closed");
  }
  if (state.board) state.board->set_listener_status({});
}

}  // namespace

// Can be called again after any settings change: with access off it closes the connection, with
// access on it opens one if none is running. Both count as success, as does doing nothing.
std::expected<void, std::string> open_assistant_connection(AssistantState& state, const OpenInputs& inputs) {
  velto_base::sync::LockGuard guard(state.lock);
  if (!inputs.access_enabled) {
    close_assistant_connection(state);
    return {};
  }
  // After a wipe has begun this returns success without opening, so a late settings change cannot
  // bring the listener back.
  if (state.current || state.gate->wiping.load()) return {};
  // Made on the first open and kept through later closes, so its sink and clock are those of that
  // first call. The clock must not be null.
  if (!state.board) state.board = std::make_shared<AssistantConnectionBoard>(inputs.sink, *inputs.clock);
  // Starts out as the failure, so a missing endpoint folder takes the same path as a listener that
  // could not start.
  std::expected<std::unique_ptr<AssistantListener>, std::string> opened =
      std::unexpected(std::string(velto_relay::kEndpointOpenFailed));
  if (inputs.folder) {
    opened = AssistantListener::start(*inputs.folder, ListenerParts{inputs.make_host(), state.gate, state.board, inputs.clock});
  }
  if (!opened) {
    // The reason goes to the board as well as to the caller, so the page can show it. No listener
    // is stored, and the next call tries again.
    state.board->set_listener_status({ListenerStatus::State::Failed, opened.error()});
    return std::unexpected(opened.error());
  }
  state.current = std::move(*opened);
  state.board->set_listener_status({ListenerStatus::State::Listening, {}});
  log::info("velto_app::assistant", "assistant connection opened");
  return {};
}

namespace {

class AppHost final : public AssistantHost {
 public:
  explicit AppHost(shell::App& app) : app_(app) {}

  // Reads the setting afresh on each call, so switching access off takes effect without a new
  // host. Missing settings count as off.
  bool access_enabled() override {
    auto settings = app_.states().settings;
    if (!settings) return false;
    velto_base::sync::LockGuard lock(settings->settings_lock);
    return settings->config.meeting_assistant_access != velto_core::config::MeetingAssistantAccess::Off;
  }
  bool transcripts_shared() override {
    auto settings = app_.states().settings;
    if (!settings) return false;
    velto_base::sync::LockGuard lock(settings->settings_lock);
    return settings->config.meeting_assistant_transcripts;
  }
  // The store every meeting command shares, held by the meeting state: a second one would settle
  // the notes passes and sweep the folders of a running program again, and would not know that
  // all data is being removed.
  std::expected<store::MeetingStoreHandle, std::string> meeting_store() override {
    // Without the meeting state the tools get an error text, not an empty library.
    auto meetings = app_.states().meetings;
    if (!meetings) return std::unexpected(std::string(meeting::kMeetingsUnavailable));
    return meeting::open_meeting_store(*meetings, app_);
  }
  std::string user_name() override { return assistant_user_name(app_); }
  void record_tool_call(const AssistantToolCall& call) override {
    // With no trace sink this session the call goes uncounted.
    if (auto sink = assistant_usage_sink(app_)) sink->record_usage_signal(tool_call_signal(call));
  }

 private:
  shell::App& app_;
};

}  // namespace

std::shared_ptr<AssistantHost> app_assistant_host(shell::App& app) { return std::make_shared<AppHost>(app); }

// Does nothing, successfully, when the app has no assistant state.
std::expected<void, std::string> open_assistant_connection(shell::App& app) {
  auto state = app.states().assistant;
  if (!state) return {};
  OpenInputs in;
  if (auto settings = app.states().settings) {
    // Held only while the setting is read, so the settings lock is released before the state's
    // lock is taken.
    velto_base::sync::LockGuard lock(settings->settings_lock);
    in.access_enabled = settings->config.meeting_assistant_access != velto_core::config::MeetingAssistantAccess::Off;
  }
  in.folder = velto_relay::endpoint_folder();
  // This and the sink below keep a reference to the app, so the app must outlive the listener and
  // the board.
  in.make_host = [&app] { return app_assistant_host(app); };
  in.sink = [&app](const AssistantConnections& record) { app.emit("assistant-connections", assistant_connections_payload(record)); };
  in.clock = &app.clock();
  return open_assistant_connection(*state, in);
}

// The state's lock is held throughout, so no open can slip in between the close and the flag. It
// is also held during the wait for tool jobs: a job that took this lock while holding the gate
// would deadlock.
void assistant_shutdown_for_wipe(AssistantState& state) {
  velto_base::sync::LockGuard guard(state.lock);
  close_assistant_connection(state);
  // Set before the wait: a job that starts after the wait ends would otherwise read meetings
  // during the removal.
  state.gate->wiping.exchange(true);
  // Waits for every tool job that is reading meetings; later ones see the flag.
  std::unique_lock wait(state.gate->tool_calls);
}

// Before the first open there is no board, and the answer is an empty record.
AssistantConnections assistant_connections(AssistantState& state) {
  velto_base::sync::LockGuard guard(state.lock);
  if (!state.board) return {};
  return state.board->connections_snapshot();
}

void remove_stale_relay_copies(const std::filesystem::path& program_dir) {
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(program_dir, ec)) {
    // Matches by prefix, so "velto-mcp.old" and "velto-mcp.old.1" both go. A copy that cannot be
    // removed is left for a later call.
    if (e.path().filename().string().starts_with("velto-mcp.old")) std::filesystem::remove(e.path(), ec);
  }
}

}  // namespace velto_app_lib::assistant
