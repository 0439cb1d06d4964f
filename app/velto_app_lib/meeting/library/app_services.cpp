/*
 * Builds the set of callbacks through which meeting code reaches the running application. The one
 * public function fills a new record on each call; most of its lambdas hold the application by
 * reference and look services up when they run, not when the record is built. The notes and
 * recovery callbacks go a step further and assemble a fresh bundle per call, with service handles
 * copied into it. Two adapters put the local model server and the cached speech model behind the
 * interfaces that notes and recovery use. The application must outlive the returned record and the
 * bundles made from it.
 */
#include "velto_app_lib/meeting/library/app_services.hpp"
#include "velto_app_lib/notice/notice.hpp"
#include "velto_app_lib/attention/attention.hpp"

#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/tray/tray.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/nemotron/loading.hpp"
#include "velto_core/meeting/session/live_workers.hpp"
#include "velto_core/speaker/models.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"

namespace velto_app_lib::meeting::library {

namespace {

namespace notes = velto_core::meeting::notes;

// The caller mode of the notes' launch plans: the 16k context tier.
constexpr std::uint8_t kNotesCallerMode = 2;

// The local model server as the notes job stops and reports it.
class LocalServerControl final : public notes::NotesRuntimeControl {
 public:
  explicit LocalServerControl(std::shared_ptr<velto_core::llm::local_runtime::LocalRuntime> runtime) : runtime_(std::move(runtime)) {}
  void unload() override { runtime_->local_runtime_unload(); }
  std::optional<std::uint32_t> server_pid() override { return runtime_->local_runtime_sidecar_pid(); }
  // No placement from the runtime stays nullopt here; only a present one is converted to the
  // trace's own type.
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
  // Goes from catalogue entry to directory to loaded model, and the first step that fails ends it
  // with that step's text as the error.
  std::expected<velto_core::meeting::passes::StreamOpener, std::string> load() override {
    const auto* entry = velto_asr::models::find_catalog_entry(velto_asr::models::kStreamingModelId);
    if (!entry) return std::unexpected(std::string("the meeting speech model is not in the catalogue"));
    auto dir = velto_asr::models::resolve_entry_dir(*entry);
    if (!dir) return std::unexpected(dir.error().text);
    auto model = velto_asr::nemotron::load_nemotron_shared_model(*dir, velto_asr::models::kStreamingModelId);
    if (!model) return std::unexpected(model.error().text);
    // The opener keeps the loaded model in its capture. Each call opens another engine from that
    // same model, so the load above runs once however many engines are opened.
    return [shared = std::move(*model)]() -> std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> {
      return shared->open_track_engine();
    };
  }
};

}  // namespace

std::shared_ptr<const meeting::MeetingAppServices> application_meeting_services(shell::App& app) {
  auto s = std::make_shared<meeting::MeetingAppServices>();
  s->trace_sink = [&app]() -> std::optional<velto_core::telemetry::SharedTraceSink> {
    return app.states().services->sink();
  };
  s->notice = [&app](std::string_view title, std::string_view body, std::string_view notice_id) {
    notice::post_notice(app, "", title, body, window_lifecycle::AppPage::MeetingsPast, notice_id);
  };
  s->tray = [&app](meeting::MeetingActivity activity, std::optional<std::uint8_t> percent) {
    tray::post_tray_update(app, activity, percent, 0);
  };
  // A meeting's session stays counted until its saved meeting is handed on, and the hand-on
  // asks for that meeting's notes: here a meeting records only while it is live.
  s->attention_changed = [&app] { attention::refresh_attention(app); };
  // One yes is enough, and the checks stop at the first: with dictation idle and one capture in
  // flight the answer is true without looking at the meeting.
  s->recording_active = [&app] {
    if (app.states().services->dictation_active()) return true;
    if (app.process().capture->in_flight.load() != 0) return true;
    return meeting::meeting_is_live(app);
  };
  // Callers must test local_server and local_launch_plan before using them, because each is set
  // only when its service exists at the time of this call.
  s->notes = [&app]() -> std::optional<meeting::NotesServices> {
    const auto& services = *app.states().services;
    meeting::NotesServices n;
    n.gateway = services.llm_gateway;
    n.local_runtime = std::make_shared<LocalServerControl>(services.local_runtime);
    n.trace_sink = services.sink();
    // The same server and launch services as dictation cleanup: one local model server a run.
    if (services.local_runtime) n.local_server = notes::notes_runtime_over(services.local_runtime);
    if (services.local_cleanup) {
      // The cleanup handle is captured by value, so the planner does not depend on this call's
      // local references. Only the plan is taken out of the launch configuration; a failure kind
      // is passed on as it is.
      n.local_launch_plan = [cleanup = services.local_cleanup](const velto_core::llm::LocalModelEntry& entry)
          -> std::expected<velto_core::llm::local_runtime::LaunchPlan, velto_core::llm::local_runtime::LocalFailureKind> {
        auto config = local_cleanup::local_llm_launch_config(cleanup->launch, entry, kNotesCallerMode);
        if (!config) return std::unexpected(config.error());
        return std::move(config->plan);
      };
    }
    return n;
  };
  s->key_store = [&app]() -> std::shared_ptr<const velto_core::keystore::KeyStore> { return settings_commands::app_key_store(app); };
  // An absent platform or sampler gives nullopt, which keeps "not known" apart from a real amount
  // of memory.
  s->ram_gb = [&app]() -> std::optional<std::uint32_t> {
    auto platform = app.states().machine.get();
    if (!platform || !platform->sampler) return std::nullopt;
    return platform->sampler->system_facts().ram_gb;
  };
  s->recovery = [&app]() -> std::optional<meeting::RecoveryServices> {
    auto services = app.states().services;
    meeting::RecoveryServices r;
    // Only the effect of taking the descriptor is wanted, so the value it returns is dropped.
    r.evict_resident = [lifecycle = services->asr_lifecycle] { (void)velto_core::asr::take_resident_descriptor(*lifecycle); };
    r.standalone_streaming = [lifecycle = services->asr_lifecycle] { return lifecycle->standalone->load(); };
    r.dictation_in_progress = [services] { return services->dictation_active(); };
    r.wiping = [services] { return services->wiping(); };
    // The program's own speaker models; saved voices when the speaker store opens.
    r.speaker_lane = [&app]() -> std::expected<velto_core::meeting::recover::SpeakerLaneSetup, std::string> {
      velto_core::meeting::recover::SpeakerLaneSetup lane;
      lane.space_id = velto_core::speaker::embedding_space_id(velto_core::speaker::encoder_row());
      lane.model_loader = velto_core::meeting::session::embedded_speaker_model_loader();
      lane.tuning = velto_core::speaker::models_tuning();
      // The store is the optional part of the lane. With no meeting state, a failed open or an
      // open that yields nothing, the lane is still returned with speaker_store unset, so the
      // embedding space, loader and tuning remain usable.
      if (auto state = app.states().meetings) {
        if (auto opened = meeting::open_speaker_store(*state, app); opened && *opened) lane.speaker_store = **opened;
      }
      return lane;
    };
    // A null source means the model is not installed. A non-null one has loaded nothing yet; that
    // happens in its load().
    r.meeting_model = []() -> std::shared_ptr<velto_core::meeting::recover::MeetingModelSource> {
      if (!velto_asr::models::is_model_installed(velto_asr::models::kStreamingModelId)) return nullptr;
      return std::make_shared<CachedMeetingModel>();
    };
    return r;
  };
  return s;
}

}  // namespace velto_app_lib::meeting::library
