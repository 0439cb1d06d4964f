/*
 * Joins the meeting code to the rest of the program in both directions. One object answers what a
 * meeting asks for, such as the sink, keys, notes services and speech and speaker models; a second
 * passes the meeting's phases on to the parts of the program that show them. Both hold just a
 * reference to the App and look its state up when called, so the App must outlive them and a
 * replaced service is seen by the next call. The connect functions at the end hand the pair to the
 * meeting state and give the calendar its callbacks for starting a meeting.
 */
#include "velto_app_lib/startup/meeting_host.hpp"

#include <fmt/format.h>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/meeting/state/host.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/meeting/live/control.hpp"
#include "velto_app_lib/notice/notice.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/tray/tray.hpp"
#include "velto_app_lib/window_lifecycle/meeting_windows.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/nemotron/loading.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_core/meeting/session/live_workers.hpp"
#include "velto_core/speaker/models.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"

namespace velto_app_lib::startup {

namespace {

namespace notes = velto_core::meeting::notes;

// The local model server as the notes job stops and reports it.
class LocalServerControl final : public notes::NotesRuntimeControl {
 public:
  explicit LocalServerControl(std::shared_ptr<velto_core::llm::local_runtime::LocalRuntime> runtime) : runtime_(std::move(runtime)) {}
  void unload() override { runtime_->local_runtime_unload(); }
  std::optional<std::uint32_t> server_pid() override { return runtime_->local_runtime_sidecar_pid(); }
  // An empty result means the runtime had no placement to give; otherwise it is converted to the
  // trace's own type, so the notes job needs nothing of the runtime's types.
  std::optional<velto_core::trace::ModelPlacement> take_placement() override {
    auto p = runtime_->local_runtime_take_placement();
    if (!p) return std::nullopt;
    return local_cleanup::trace_placement(*p);
  }

 private:
  std::shared_ptr<velto_core::llm::local_runtime::LocalRuntime> runtime_;
};

// The meeting speech model from the model cache; handed out only once it is installed, so that
// idle work never starts a download.
class CachedMeetingModel final : public velto_core::meeting::recover::MeetingModelSource {
 public:
  std::string model_id() const override { return std::string(velto_asr::models::kStreamingModelId); }
  // Looks up the same id that model_id() reports, then its folder, then loads it; the first step
  // that fails ends the load with its text as the error.
  std::expected<velto_core::meeting::passes::StreamOpener, std::string> load() override {
    const auto* entry = velto_asr::models::find_catalog_entry(velto_asr::models::kStreamingModelId);
    if (!entry) return std::unexpected(std::string("the meeting speech model is not in the catalogue"));
    auto dir = velto_asr::models::resolve_entry_dir(*entry);
    if (!dir) return std::unexpected(dir.error().text);
    auto model = velto_asr::nemotron::load_nemotron_shared_model(*dir, velto_asr::models::kStreamingModelId);
    if (!model) return std::unexpected(model.error().text);
    // The opener owns the model handle, so the handle lives as long as the opener. Each call opens
    // another engine on the model already loaded, and a failure there comes back as an AsrError,
    // not as text from load().
    return [shared = std::move(*model)]() -> std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> {
      return shared->open_track_engine();
    };
  }
};

meeting::live::MeetingStartOrigin origin_of(calendar::MeetingOrigin origin) {
  using O = meeting::live::MeetingStartOrigin;
  // Mapped by name, so the two enums need not share an order. Without a default label the compiler
  // can warn when an origin is added and not mapped here.
  switch (origin) {
    case calendar::MeetingOrigin::Chord: return O::Chord;
    case calendar::MeetingOrigin::Window: return O::Window;
    case calendar::MeetingOrigin::Tray: return O::Tray;
    case calendar::MeetingOrigin::Calendar: return O::Calendar;
    case calendar::MeetingOrigin::Scheduled: return O::Scheduled;
  }
  // Reached only by a value outside the enumerators above.
  return O::Calendar;
}

// What a meeting uses of the program.
class ProgramMeetingHost final : public meeting::MeetingHost {
 public:
  explicit ProgramMeetingHost(shell::App& app) : app_(app) {}

  // Asked of the services each time: after replace_sink the next call gives the new sink.
  std::optional<velto_core::telemetry::SharedTraceSink> trace_sink() override { return services().sink(); }
  std::shared_ptr<const velto_core::keystore::KeyStore> key_store() override { return settings_commands::app_key_store(app_); }
  // An empty result means the memory size is unknown, because there is no machine state or no
  // sampler; it must not be read as zero.
  std::optional<std::uint32_t> ram_gb() override {
    auto platform = app_.states().machine.get();
    if (!platform || !platform->sampler) return std::nullopt;
    return platform->sampler->system_facts().ram_gb;
  }
  // A meeting's session stays counted until its saved meeting is handed on, and the hand-on
  // asks for that meeting's notes: here a meeting records only while it is live.
  bool recording_active() override {
    // Any one of three signs is enough. With the session count at 1, no live meeting and no
    // capture in flight the answer is false; one capture in flight makes it true again.
    if (services().dictation_active()) return true;
    if (app_.process().capture->in_flight.load() != 0) return true;
    return meeting::meeting_is_live(app_);
  }

  // Built afresh for each request. Without a local runtime, local_server keeps its default value.
  std::optional<meeting::NotesServices> notes() override {
    const auto& s = services();
    meeting::NotesServices n;
    n.gateway = s.llm_gateway;
    n.local_runtime = std::make_shared<LocalServerControl>(s.local_runtime);
    n.trace_sink = s.sink();
    // The same server and launch services as dictation cleanup: one local model server a run.
    if (s.local_runtime) n.local_server = notes::notes_runtime_over(s.local_runtime);
    n.local_cleanup = s.local_cleanup;
    return n;
  }

  bool recovers() override { return true; }
  void evict_resident() override { (void)velto_core::asr::take_resident_descriptor(*services().asr_lifecycle); }
  bool standalone_streaming() override { return services().asr_lifecycle->standalone->load(); }
  // Narrower than recording_active(): a capture in flight or a live meeting does not count here.
  bool dictation_in_progress() override { return services().dictation_active(); }
  bool wiping() override { return services().wiping(); }
  // Null means the model is not installed. Making the source loads nothing; the cost comes when
  // load() is called.
  std::shared_ptr<velto_core::meeting::recover::MeetingModelSource> meeting_model() override {
    if (!velto_asr::models::is_model_installed(velto_asr::models::kStreamingModelId)) return nullptr;
    return std::make_shared<CachedMeetingModel>();
  }
  // The program's own speaker models; saved voices when the speaker store opens.
  std::expected<velto_core::meeting::recover::SpeakerLaneSetup, std::string> speaker_lane() override {
    velto_core::meeting::recover::SpeakerLaneSetup lane;
    lane.space_id = velto_core::speaker::embedding_space_id(velto_core::speaker::encoder_row());
    lane.model_loader = velto_core::meeting::session::embedded_speaker_model_loader();
    lane.tuning = velto_core::speaker::models_tuning();
    if (auto state = app_.states().meetings) {
      // The first test asks whether opening succeeded, the second whether it gave a store. If
      // either fails the lane is still returned, without saved voices, so a store that will not
      // open is no error here.
      if (auto opened = meeting::open_speaker_store(*state, app_); opened && *opened) lane.speaker_store = **opened;
    }
    return lane;
  }

 private:
  // Dereferenced without a check: the services must be in the App's states before the host is
  // asked for them.
  services::AppServices& services() { return *app_.states().services; }

  shell::App& app_;
};

// What follows a meeting: the tray, the overlay, the calendar's prompt, the notices and the
// attention items.
class ProgramMeetingPhases final : public meeting::MeetingPhaseObserver {
 public:
  explicit ProgramMeetingPhases(shell::App& app) : app_(app) {}

  void meeting_started(std::uint64_t started_at_ms) override {
    tray::post_tray_update(app_, tray::MeetingPhase::Recording, std::nullopt, 0);
    overlay::show_dictation_overlay(app_, overlay::DictationStatePayload::at(overlay::DictationStage::Meeting, started_at_ms));
    calendar::withdraw_calendar_prompt(app_);
  }
  // The elapsed time is in milliseconds: 65000 while recording shows as 01:05 in the tray's status
  // line.
  void meeting_activity(meeting::MeetingActivity activity, std::optional<std::uint8_t> notes_percent, std::uint64_t elapsed_ms) override {
    tray::post_tray_update(app_, activity, notes_percent, elapsed_ms);
  }
  // The headline "Can't hear the call" joins the tray's status line as it is and becomes the
  // notice title "Velto: Can't hear the call". Warnings share one notice id.
  void meeting_warning(std::string_view headline, std::string_view sentence) override {
    tray::post_meeting_title_tray_update(app_, std::string(headline));
    notice::post_notice(app_, "", fmt::format("Velto: {}", headline), sentence, window_lifecycle::AppPage::MeetingsRecorder, "meeting-warning");
  }
  void meeting_ended(bool other_live) override {
    // While another meeting is live the tray must go on showing that one, so it is not set to
    // idle.
    if (!other_live) tray::post_tray_update(app_, tray::MeetingPhase::Idle, std::nullopt, 0);
    overlay::schedule_overlay_hide(app_, overlay::DictationStatePayload::idle());
  }
  // Unlike a warning, the title is posted as given, so the caller supplies any "Velto:" prefix and
  // its own notice id.
  void meeting_notice(std::string_view title, std::string_view body, std::string_view notice_id) override {
    notice::post_notice(app_, "", title, body, window_lifecycle::AppPage::MeetingsPast, notice_id);
  }
  // The attention items can include one saying that notes are blocked, so they are refreshed once
  // notes end.
  void notes_ended() override { attention::refresh_attention(app_); }

 private:
  shell::App& app_;
};

}  // namespace

std::shared_ptr<meeting::MeetingHost> program_meeting_host(shell::App& app) { return std::make_shared<ProgramMeetingHost>(app); }

std::shared_ptr<meeting::MeetingPhaseObserver> program_meeting_phases(shell::App& app) {
  return std::make_shared<ProgramMeetingPhases>(app);
}

void connect_meeting_host(shell::App& app) {
  if (auto state = app.states().meetings) meeting::set_meeting_host(*state, program_meeting_host(app), program_meeting_phases(app));
}

void connect_calendar_meeting_starts(shell::App& app) {
  auto state = app.states().calendar;
  if (!state) return;
  // The App comes in as an argument, so the stored callback captures nothing. Of a failed start
  // only the sentence is passed on.
  state->start_meeting = [](shell::App& a, calendar::MeetingOrigin origin, const calendar::MeetingInvite& invite) -> std::expected<void, std::string> {
    auto started = meeting::live::start_meeting_from(a, origin_of(origin), invite);
    if (!started) return std::unexpected(started.error().sentence);
    return {};
  };
  // Returns nothing, so the calendar side does not learn from this call whether the meeting
  // started.
  state->open_recorder_and_start = [](shell::App& a, calendar::MeetingOrigin origin, const calendar::MeetingInvite& invite) {
    window_lifecycle::open_recorder_and_start_meeting(a, origin_of(origin), invite);
  };
}

}  // namespace velto_app_lib::startup
