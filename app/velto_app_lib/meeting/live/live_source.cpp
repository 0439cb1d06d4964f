// The program's meeting sessions: the streaming model from the model cache and both tracks from
// the dictation side's audio host.
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/meeting/library/meeting_library.hpp"
#include "velto_app_lib/meeting/live/control.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/normalize_options.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_asr/engine.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/nemotron/loading.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_core/speaker/models.hpp"
#include "velto_core/meeting/session/live_passes.hpp"
#include "velto_core/meeting/session/live_workers.hpp"
#include "velto_core/meeting/feed/nemotron_model.hpp"

namespace velto_app_lib::meeting::live {

namespace {

namespace msession = velto_core::meeting::session;
namespace amodels = velto_asr::models;

// Gives the folder of the streaming model. A model absent from the catalog and one not installed
// give the same sentence, while a folder that can't be resolved gives the engine's own error text.
std::expected<std::filesystem::path, std::string> cached_speech_model() {
  const auto* entry = amodels::find_catalog_entry(amodels::kStreamingModelId);
  // The null test also guards the dereference of entry further down.
  if (entry == nullptr || !amodels::is_model_installed(amodels::kStreamingModelId)) {
    return std::unexpected(std::string(meeting::kSpeechModelMissing));
  }
  auto dir = amodels::resolve_entry_dir(*entry);
  if (!dir) return std::unexpected(velto_asr::asr_engine_error_fmt(dir.error()));
  return *dir;
}

// live_session_config can't refuse, but the session source takes a function that may, so this
// wraps its result.
std::expected<msession::MeetingSessionConfig, std::string> live_config(shell::App& app, meeting::MeetingSessionInputs in) {
  return live_session_config(app, std::move(in));
}

// The application's one set, shared with the recovery of unfinished meetings.
std::shared_ptr<velto_core::meeting::passes::ExclusiveSlots> slots_of(shell::App& app) {
  // Without the meeting state a fresh set is made on each call, so the slots then exclude nothing
  // outside that one session.
  if (auto state = app.states().meetings) return state->slots;
  return std::make_shared<velto_core::meeting::passes::ExclusiveSlots>();
}

}  // namespace

// Builds the configuration in two stages: first everything the workers need, then the session
// around them. The inputs are moved out field by field, so a moved field must not be read again;
// meeting_id is copied because both stages use it.
msession::MeetingSessionConfig live_session_config(shell::App& app, meeting::MeetingSessionInputs in) {
  auto platform = app.states().machine.get();

  msession::LiveWorkerSources sources;
  sources.meeting_id = in.meeting_id;
  // The model is loaded when the worker calls this, not while the configuration is built. The
  // folder is captured by value because the inputs are gone by then.
  sources.load_model = [folder = in.speech_model]() -> std::expected<msession::LoadedStreamingModel, std::string> {
    auto model = velto_asr::nemotron::load_nemotron_shared_model(folder, amodels::kStreamingModelId);
    if (!model) return std::unexpected(velto_asr::asr_engine_error_fmt(model.error()));
    return msession::LoadedStreamingModel{velto_core::meeting::asr_feed::shared_streaming_model(*model), {}};
  };
  // The platform may be missing. The host is then null and, further down, the pause detector keeps
  // its default.
  sources.host = platform ? platform->audio : nullptr;
  // Index 0 is the input side and index 1 the output side; the devices and the levels below must
  // keep that order.
  sources.selections[0].order = std::move(in.input_order);
  sources.selections[1].order = std::move(in.output_order);
  for (std::size_t i = 0; i < 2; ++i) {
    if (in.devices[i]) sources.selections[i].resolved = in.devices[i];
  }
  if (auto settings = app.states().settings) sources.normalize = settings::normalize_options_from_settings(*settings);
  sources.track_levels = {std::move(in.levels[0]), std::move(in.levels[1])};
  if (platform) sources.pause_detector = msession::meeting_pause_detector(platform->vad_factory);
  // The speaker lanes with the program's own models; saved voices when the speaker store opens.
  msession::LiveSpeakerModels speakers{.load = msession::embedded_speaker_model_loader(), .tuning = velto_core::speaker::models_tuning()};
  if (auto m = app.states().meetings) {
    // There are three outcomes: a store is handed to the speaker lane, an empty result leaves it
    // without one silently, and an error is logged. None of them prevents the meeting from
    // starting.
    if (auto opened = meeting::open_speaker_store(*m, app); opened && *opened) {
      speakers.store = **opened;
    } else if (!opened) {
      velto_base::logging::warn("velto_app::meeting", "the saved voices could not be read; the speaker lane will name nobody",
                                {{"err", opened.error()}});
    }
  }
  sources.speaker = std::move(speakers);

  msession::MeetingSessionConfig config;
  config.meeting_id = in.meeting_id;
  config.description = std::move(in.description);
  config.project = std::move(in.project);
  // From here on the store is read from config, as the passes below do, because the one in the
  // inputs has been moved away.
  config.store = std::move(in.store);
  config.clock = velto_core::meeting::boot_clock();
  config.join_clock = msession::real_join_clock();
  // The session and the passes after its stop share this one workers object. The sources are moved
  // into it, so they must be complete by now.
  auto workers = std::make_shared<msession::LiveMeetingWorkers>(std::move(sources));
  config.workers = workers;
  config.passes = std::make_shared<msession::LivePostStopPasses>(msession::LivePassSources{
      .store = config.store,
      .workers = workers,
      .slots = slots_of(app),
      .dictation_in_progress = [capture = app.process().capture] { return capture->in_flight.load() != 0; },
      .wall_unix_ms = [&app] { return velto_base::clock::unix_ms(app.clock()); },
  });
  if (auto m = app.states().meetings) config.registry = m->registry;
  config.dictation_probe = std::move(in.dictation_probe);
  // This hands out the number of captures, while the passes above ask only whether there are any:
  // with two in flight they get true and this gives 2.
  config.active_dictation_captures = [capture = app.process().capture] { return capture->in_flight.load(); };
  config.user_display_name = meeting::library::meeting_user_name(app);
  // The app is captured by reference, here and in the passes, so it must outlive the session.
  config.wall_unix_ms = [&app] { return velto_base::clock::unix_ms(app.clock()); };
  return config;
}

// The source holds just two plain functions and no state, so one instance can serve many starts.
std::shared_ptr<const meeting::MeetingSessionSource> live_session_source() {
  return std::make_shared<const meeting::MeetingSessionSource>(meeting::MeetingSessionSource{cached_speech_model, live_config});
}

}  // namespace velto_app_lib::meeting::live
