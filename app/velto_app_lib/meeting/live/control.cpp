/*
 * Starts a meeting from any origin and ends its threads before the application goes. A start
 * checks for refusals, takes the pending description and project, gathers the session's inputs,
 * starts the levels thread and then the session, records the live meeting and finally hands its
 * events to a forwarder. Each later step has more to undo, so a failure stops what already runs
 * and, until the meeting is recorded, puts the pending context back. MeetingState is shared under
 * its lock, which is held for short reads and swaps and released before any wait on a thread.
 */
#include "velto_app_lib/meeting/live/control.hpp"

#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/meeting/state/host.hpp"
#include "velto_app_lib/meeting/state/levels.hpp"
#include "velto_app_lib/meeting/state/live_transcript.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/random/ulid.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_core/meeting/session/handle.hpp"
#include "velto_core/meeting/store/filing.hpp"

namespace velto_app_lib::meeting::live {

namespace {

namespace vlog = velto_base::logging;
namespace msession = velto_core::meeting::session;
using meeting::MeetingState;
constexpr std::string_view kControlTarget = "velto_app::meeting";
constexpr std::size_t kLevelQueue = 8;
// A stopped meeting seals within about a second and runs its passes after; a forwarder that
// saw the end finishes within its own wait for the session (5 s), and one asked to stop within
// its one-second wait.
constexpr std::chrono::seconds kSessionEnd{30};
constexpr std::chrono::seconds kForwarderEnd{10};

// Logs the sentence and wraps it, so a refusal returned through here leaves a trace whichever step
// it came from.
std::unexpected<MeetingStartRefusal> refuse(MeetingStartRefusal refusal) {
  vlog::warn(kControlTarget, "meeting start refused", {{"reason", refusal.sentence}});
  return std::unexpected(std::move(refusal));
}

// A busy transcriber and a thread that could not start are shown to the user as the same refusal.
// The last return answers a value outside the enum.
MeetingRefusalKind refusal_kind(msession::MeetingStartRefusal r) {
  switch (r) {
    case msession::MeetingStartRefusal::AlreadyRecording: return MeetingRefusalKind::AnotherMeeting;
    case msession::MeetingStartRefusal::DictationActive: return MeetingRefusalKind::DictationInFlight;
    case msession::MeetingStartRefusal::TranscriptionBusy:
    case msession::MeetingStartRefusal::ThreadFailed: return MeetingRefusalKind::AsrBusy;
  }
  return MeetingRefusalKind::AsrBusy;
}

msession::SessionControl session_control(meeting::MeetingControlCode code) {
  switch (code) {
    case meeting::MeetingControlCode::Stop: return msession::SessionControl::Stop;
    case meeting::MeetingControlCode::StopForSleep: return msession::SessionControl::SystemSleep;
    case meeting::MeetingControlCode::Pause: return msession::SessionControl::Pause;
    case meeting::MeetingControlCode::Resume: return msession::SessionControl::Resume;
    case meeting::MeetingControlCode::Woke: return msession::SessionControl::PowerNotice;
  }
  return msession::SessionControl::Stop;
}

// Takes the live entries out again after a start that cannot be followed, so that later starts
// and the idle-time recovery are not shut out by a meeting nobody watches.
void clear_live_entries(MeetingState& state, std::string_view meeting_id) {
  // The handles are moved out under the lock and let go after it, because stopping a thread may
  // wait and others need the state meanwhile.
  std::shared_ptr<msession::MeetingSessionHandle> session;
  std::shared_ptr<meeting::LevelsThreadHandle> levels;
  {
    velto_base::sync::LockGuard lock(state.lock);
    // The id is compared so that entries belonging to another meeting are left alone.
    if (state.live && state.live->id == meeting_id) {
      state.live.reset();
      state.live_session.reset();
      session = std::move(state.session);
      levels = std::move(state.meeting_levels);
    }
  }
  {
    velto_base::sync::LockGuard lock(state.live_status->lock);
    if (state.live_status->meeting_id == meeting_id) state.live_status->meeting_id.reset();
  }
  if (levels) meeting::stop_meeting_levels_thread(*levels);
  session.reset();
}

}  // namespace

// Swapping the handles out under the lock means a second call finds nothing to end. The waits add
// up to at most 30 s for the session, 10 s for the forwarder to finish by itself and 10 s more
// after it is asked to stop.
void end_live_meeting_threads(MeetingState& state) {
  std::shared_ptr<msession::MeetingSessionHandle> session;
  std::optional<ForwarderThread> forwarder;
  {
    velto_base::sync::LockGuard lock(state.lock);
    session = std::exchange(state.session, nullptr);
    forwarder = std::exchange(state.forwarder, std::nullopt);
  }
  // The session first: its end reaches the forwarder, which then finishes as it always does.
  // The forwarder is not asked to stop until then: asked at once, a busy machine's forwarder
  // that had not yet read the session's last events would drop them, and the pages would never
  // hear that the meeting ended.
  if (session) (void)session->join_within(kSessionEnd);
  if (forwarder && !forwarder->join_for(kForwarderEnd)) (void)forwarder->stop_within(kForwarderEnd);
}

// Gives nothing while the slot holds no resolved device, so callers must expect an empty label
// early in a meeting.
std::optional<std::string> device_label(const velto_core::capture::ResolvedDeviceSlot& slot) {
  auto d = slot.get();
  if (!d) return std::nullopt;
  return meeting::format_shared_label(d->entry_key, d->device_name);
}

std::vector<std::string> device_names(const velto_core::capture::ResolvedDeviceSlot& slot) {
  auto d = slot.get();
  if (!d) return {};
  // Falls back to the entry key when the device has no name, so a resolved device always yields
  // one entry.
  return {d->device_name.value_or(d->entry_key)};
}

std::string_view origin_name(MeetingStartOrigin origin) {
  switch (origin) {
    case MeetingStartOrigin::Window: return "Window";
    case MeetingStartOrigin::Tray: return "Tray";
    case MeetingStartOrigin::Chord: return "Chord";
    case MeetingStartOrigin::Calendar: return "Calendar";
    case MeetingStartOrigin::Scheduled: return "Scheduled";
  }
  return "Window";
}

// Asks the services anew on each call. It holds `app` by reference, so the probe must not outlive
// the application.
std::function<bool()> meeting_dictation_probe(shell::App& app) {
  return [&app] { return app.states().services->dictation_active(); };
}

// A project chosen beforehand wins over the one the invite's series had. If the lookup fails, the
// meeting starts without a project, since filing is not worth refusing a recording for.
std::optional<std::string> series_project_for_start(velto_core::meeting::store::MeetingStore& store, const std::optional<std::string>& held,
                                                    const std::optional<MeetingInvite>& invite) {
  if (held) return held;
  if (!invite || !invite->series_id) return std::nullopt;
  auto found = velto_core::meeting::store::series_project_lookup(store, invite->provider, *invite->series_id);
  if (!found) {
    vlog::warn(kControlTarget, "could not read the series' project", {{"err", found.error().text()}});
    return std::nullopt;
  }
  return *found;
}

std::expected<void, MeetingStartRefusal> start_meeting_from(shell::App& app, MeetingStartOrigin origin, std::optional<MeetingInvite> invite,
                                                            const StartHooks& hooks) {
  auto state = app.states().meetings;
  if (!state) return refuse({meeting::kMeetingsUnavailable, RefusalExit::Dismiss});
  std::shared_ptr<const meeting::MeetingSessionSource> source;
  {
    velto_base::sync::LockGuard lock(state->lock);
    // An early answer that spares the work below. The lock is released afterwards, so another
    // start can still get in between, and record_live_meeting has the final say.
    if (state->live) return refuse(meeting_refusal_text(MeetingRefusalKind::AnotherMeeting));
    source = state->session_source;
  }
  if (!source) source = live_session_source();
  // One reading serves the meeting id, the stored start time, the forwarder and the observer, so
  // they all agree.
  const std::uint64_t started_at = velto_base::clock::unix_ms(app.clock());
  if (app.states().services->wiping()) {
    return refuse(meeting_refusal_text(MeetingRefusalKind::Wiping));
  }
  // Comes after the first refusals, so a start turned down by them does not disturb background
  // work.
  meeting::preempt_background_llm_work(app);

  std::string description;
  std::optional<std::string> held_project;
  {
    velto_base::sync::LockGuard lock(state->lock);
    state->starting = true;
    // Taking the text and project out under the lock keeps them from being used by two meetings.
    // From here until the meeting is recorded, a refusal has to go through refuse_restoring, or
    // what the user entered would be lost.
    description = std::exchange(state->pending_description, std::string());
    held_project = std::exchange(state->pending_project, std::nullopt);
  }
  auto refuse_restoring = [&](MeetingStartRefusal refusal) {
    meeting::restore_pending_meeting_context(*state, description, held_project);
    return refuse(std::move(refusal));
  };

  auto store = meeting::open_meeting_store(*state, app);
  if (!store) return refuse_restoring({store.error(), RefusalExit::Dismiss});
  auto model = source->speech_model ? source->speech_model() : std::unexpected(std::string(meeting::kSpeechModelMissing));
  // The exit is chosen by comparing the text, so a source that lacks the model must return exactly
  // kSpeechModelMissing for the user to be led to the models.
  if (!model) return refuse_restoring({model.error(), model.error() == meeting::kSpeechModelMissing ? RefusalExit::Models : RefusalExit::Dismiss});

  meeting::MeetingSessionInputs inputs;
  inputs.meeting_id = velto_base::random::new_ulid(started_at);
  inputs.started_at_unix_ms = started_at;
  inputs.description = description;
  // Reads `invite`, so it has to stay above the call that moves it away.
  inputs.project = series_project_for_start(**store, held_project, invite);
  inputs.origin = origin;
  inputs.invite = invite;
  inputs.store = *store;
  inputs.speech_model = *model;
  if (auto settings = app.states().settings) {
    velto_base::sync::LockGuard lock(settings->settings_lock);
    inputs.input_order = settings->config.input_device_order;
    inputs.output_order = settings->config.output_device_order;
  }
  inputs.dictation_probe = meeting_dictation_probe(app);
  // One channel per track: the session gets the sending ends and the levels thread the receiving
  // ends, with room for 8 readings each.
  auto [mic_tx, mic_rx] = velto_base::thread::make_channel<velto_core::capture::LevelReading>(kLevelQueue);
  auto [sys_tx, sys_rx] = velto_base::thread::make_channel<velto_core::capture::LevelReading>(kLevelQueue);
  inputs.levels = {std::move(mic_tx), std::move(sys_tx)};
  meeting::LevelsThreadStart levels_start;
  levels_start.inputs.push_back({meeting::MeetingTrack::Microphone, std::move(mic_rx)});
  levels_start.inputs.push_back({meeting::MeetingTrack::System, std::move(sys_rx)});
  levels_start.emit = [&app](const meeting::MeetingLevelTick& tick) { meeting::emit_meeting_levels(app, tick); };
  // Slot 0 is the microphone and slot 1 the system output. The session inputs, the level labels
  // and the live handle's device getters share these slots and rely on that order.
  const std::array devices{std::make_shared<velto_core::capture::ResolvedDeviceSlot>(), std::make_shared<velto_core::capture::ResolvedDeviceSlot>()};
  inputs.devices = devices;
  levels_start.label = [devices](meeting::MeetingTrack track) { return device_label(*devices[track == meeting::MeetingTrack::System ? 1 : 0]); };
  // Runs before the session exists, so each failure below has to stop it explicitly.
  auto levels = std::make_shared<meeting::LevelsThreadHandle>(meeting::spawn_meeting_levels_thread(std::move(levels_start)));

  auto config = source->configure(app, std::move(inputs));
  if (!config) {
    meeting::stop_meeting_levels_thread(*levels);
    return refuse_restoring({config.error(), RefusalExit::Dismiss});
  }
  // Last use of `invite`, which is moved from here on.
  msession::meeting_start_options_apply(*config, origin, std::move(invite));
  // Copied now because the next line moves the whole config into the session thread.
  const std::string meeting_id = config->meeting_id;
  auto spawned = msession::spawn_meeting_session_thread(std::move(*config));
  if (!spawned) {
    meeting::stop_meeting_levels_thread(*levels);
    return refuse_restoring(meeting_refusal_text(refusal_kind(spawned.error())));
  }
  auto session = std::make_shared<msession::MeetingSessionHandle>(std::move(*spawned));
  auto control = session->control();
  auto events = msession::meeting_event_channel_new(control);
  meeting::LiveMeetingHandle live;
  live.id = meeting_id;
  // Holds its own copy of the control and not the session handle, so keeping a LiveMeetingHandle
  // does not keep the session handle alive.
  live.control = [control](meeting::MeetingControlCode code) mutable { control.send(session_control(code)); };
  live.wait_sealed = [sealed = control.sealed](std::chrono::nanoseconds limit) { return sealed->wait_for(limit); };
  live.input_device = [slot = devices[0]] { return device_names(*slot); };
  live.output_device = [slot = devices[1]] { return device_names(*slot); };
  // Fails if another meeting became live while this one was being prepared. The session handle is
  // handed over here; everything later works through `live`.
  if (auto recorded = meeting::record_live_meeting(*state, std::move(session), live); !recorded) {
    meeting::stop_meeting_levels_thread(*levels);
    return refuse_restoring(meeting_refusal_text(MeetingRefusalKind::AnotherMeeting));
  }
  meeting::set_meeting_levels_handle(*state, levels);
  {
    velto_base::sync::LockGuard lock(state->live_status->lock);
    state->live_status->meeting_id = meeting_id;
  }
  // Raised before the forwarder starts and lowered again if there is none, so that checks such as
  // the meeting-audio test already refuse while it is being set up.
  app.process().meeting_session_active.fetch_add(1);
  auto forwarder = hooks.spawn_forwarder ? hooks.spawn_forwarder(app, live, std::move(events), started_at, hooks.saved) : std::nullopt;
  // A missing hook and a hook that returns nothing are treated alike: the count and the live
  // entries are undone, and the start is refused.
  if (!forwarder) {
    app.process().meeting_session_active.fetch_sub(1);
    clear_live_entries(*state, meeting_id);
    return refuse({"The meeting could not be followed, so it was stopped. Try again in a moment.", RefusalExit::Dismiss});
  }
  // The forwarder posts to the application until the meeting's end: it is kept, and ended
  // before the application goes.
  std::optional<ForwarderThread> previous;
  bool hand_in = false;
  {
    velto_base::sync::LockGuard lock(state->lock);
    // Swapped under the lock, but the previous meeting's forwarder is stopped after it, since that
    // can take up to 10 s.
    previous = std::exchange(state->forwarder, std::move(*forwarder));
    // True for the first start on this state and false for later ones, so the teardown callback is
    // registered once. It ends whichever meeting is live by then.
    hand_in = !std::exchange(state->ends_before_teardown, true);
  }
  if (previous) (void)previous->stop_within(kForwarderEnd);
  if (hand_in) {
    // The weak pointer keeps the callback from holding the state alive; if the state is already
    // gone, there is nothing left to end.
    app.end_before_teardown([weak = std::weak_ptr<MeetingState>(state)] {
      if (auto m = weak.lock()) end_live_meeting_threads(*m);
    });
  }

  // Told last, so an observer does not hear of a start that was refused.
  if (auto observer = meeting::meeting_observer(app)) observer->meeting_started(started_at);
  vlog::info(kControlTarget, "meeting started", {{"meeting_id", meeting_id}, {"origin", origin_name(origin)}});
  return {};
}

}  // namespace velto_app_lib::meeting::live
