/*
 * Brings the application up in two stages. `begin` opens the settings, fills the shared states on
 * the App and creates the main window; `next` then runs one entry of a fixed table per call, and
 * `setup_hook` does both without a pause. What the table's steps need from the settings is read
 * once into `Facts`; the rest they hand to one another through the App's states. The table's order
 * therefore matters: the program services come first because later steps read them. An error
 * returned by a step ends `setup_hook`, while a step that can be done without logs a warning and
 * lets the start go on.
 */
#include "velto_app_lib/startup/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/context/embedded_assets.hpp"
#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/meeting_shortcut.hpp"
#include "velto_app_lib/dictation/rebind.hpp"
#include "velto_app_lib/level_meter/level_meter.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/maintenance/maintenance.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/state/notes_job.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_app_lib/power/power.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings/local_server_runtime.hpp"
#include "velto_app_lib/settings/startup_services.hpp"
#include "velto_app_lib/settings_commands/local_profile_app.hpp"
#include "velto_app_lib/settings_commands/speed_check.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/window_records.hpp"
#include "velto_app_lib/startup/crash_reports.hpp"
#include "velto_app_lib/startup/launch_action.hpp"
#include "velto_app_lib/startup/meeting_host.hpp"
#include "velto_app_lib/tray_menu/tray_menu.hpp"
#include "velto_app_lib/updater/update_install.hpp"
#include "velto_app_lib/updater/updater_state.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_app_lib/window_state/window_state.hpp"
#include "velto_asr/user_pins.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/logging/setup.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/config/config_file.hpp"
#include "velto_core/telemetry/signals.hpp"
#include "velto_core/telemetry/trace_sink.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"
#include "velto_relay/relay_loop.hpp"

namespace velto_app_lib::startup {

namespace wl = window_lifecycle;
using shell::AppliedOverlayMaterial;
using shell::AppliedWindowMaterial;
using shell::WindowMaterial;
namespace log = velto_base::logging;
using namespace std::chrono_literals;

namespace {

// Start-up steps show in the log at debug level, in order.
void step(std::string_view name) { log::debug("velto_app::startup", "startup step", {{"step", name}}); }

// The order here is fixed by what each call needs: the crash folder before the capture that writes
// into it, and the data folder before the settings that are read from it.
[[nodiscard]] std::expected<std::shared_ptr<settings::AppState>, std::string> app_state_init(App& app) {
  if (!app.paths().log_dir) return std::unexpected(std::string("failed to resolve the log folder"));
  // Both folders are tested before either is created, so a start that cannot resolve one of them
  // leaves the disk as it was.
  if (!app.paths().data_dir) return std::unexpected(std::string("failed to resolve the application data folder"));
  // Every folder of ours is the user's alone from the first start, before any file is in it.
  if (auto r = velto_core::config::make_private_folder(*app.paths().log_dir / "crashes"); !r) {
    return std::unexpected(fmt::format("could not create the log folder {}: {}", app.paths().log_dir->string(), r.error()));
  }
  // Before the settings are read, so a failure from here on leaves a crash report behind.
  install_crash_capture(*app.paths().log_dir / "crashes");
  if (auto r = velto_core::config::make_private_folder(*app.paths().data_dir); !r) {
    return std::unexpected(
        fmt::format("could not create the application data folder {}: {}", app.paths().data_dir->string(), r.error()));
  }
  app.process().started_unix_ms.store(velto_base::clock::unix_ms(app.clock()));
  // The models the user added from a folder are pinned beside the settings.
  velto_asr::models::use_user_pins_file(*app.paths().data_dir / velto_asr::models::kUserPinsFile);
  // An error here reaches `begin`, which prints it and gives up before any shared state is set.
  return settings::app_state_init(*app.paths().data_dir);
}

}  // namespace

bool background_start(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    // The whole argument has to match, at any position: "--background" counts, "--background=1"
    // does not.
    if (a == "--background") return true;
  }
  // A desktop's command that found no Velto running starts it to act, not to show it.
  auto action = launch_action(args);
  // The outer result is tested before the value inside it, so an empty outer one is not
  // dereferenced and counts as a visible start.
  return action && *action;
}

// Filled in by `begin` and passed as const to the table's steps. They see the settings as they
// stood at that moment, even if the user finishes setup while the steps are still running.
struct StartupSequence::Facts {
  bool setup_in_progress = false;
  bool login_entry_wanted = false;
  // Kept here because `begin` cannot send it: the telemetry sink belongs to the services, which
  // the first step of the table starts.
  std::optional<velto_core::telemetry::UsageSignal> resumed_signal;
};

StartupSequence::StartupSequence(App& app) : app_(app), facts_(std::make_unique<Facts>()) {}
// Defaulted here and not in the header, where `Facts` is only declared: destroying the unique_ptr
// needs the complete type.
StartupSequence::~StartupSequence() = default;

std::expected<void, std::string> StartupSequence::begin() {
  App& app = app_;
  step("app state");
  auto state = app_state_init(app);
  if (!state) {
    // Standard error gets the message as well as the caller, so the reason can be read without the
    // log.
    std::fprintf(stderr, "[settings] failed to initialize app state: %s\n", state.error().c_str());
    return std::unexpected(state.error());
  }
  step("start-up facts");
  std::optional<velto_core::config::SetupStep> setup_step;
  bool launch_at_login = false;
  {
    // Held just long enough to copy the two settings, so the disk check below runs without it.
    velto_base::sync::LockGuard lock((*state)->settings_lock);
    if ((*state)->config.setup_step) setup_step = (*state)->config.setup_step->step;
    launch_at_login = (*state)->config.launch_at_login;
  }
  facts_->setup_in_progress = setup_step.has_value();
  // Only an unfinished setup can ask for a new login entry. With a stored step and launch_at_login
  // true this is true; once setup is finished it is false whatever the setting says, and
  // `reconcile_launch_at_login` then goes by the entry that exists.
  facts_->login_entry_wanted = facts_->setup_in_progress && launch_at_login;
  {
    std::error_code ec;
    // A step with no settings file behind it was not left by an earlier run, so it is not reported
    // as resumed. The error_code form keeps a failed check from throwing; it counts as no file.
    if (setup_step && std::filesystem::exists((*state)->config_path, ec)) {
      velto_core::telemetry::SetupSignal::Step s{*setup_step, velto_core::telemetry::StepEvent::Resumed};
      facts_->resumed_signal = velto_core::telemetry::UsageSignal{velto_core::telemetry::UsageSignal::Setup{{s}}};
    }
  }

  step("shared states");
  auto& states = app.states();
  states.settings = *state;
  states.level_monitor = std::make_shared<level_meter::LevelMonitorState>();
  states.meetings = std::make_shared<meeting::MeetingState>();
  connect_meeting_host(app);
  states.included_downloads = std::make_shared<settings::IncludedDownloadsState>();
  states.attention = std::make_shared<attention::AttentionState>();
  // The attention sources are callbacks, so each question is answered from the current state and
  // not from a copy made at start-up. They hold the App by reference, so it must outlive every
  // call to them.
  states.attention->sources.push_to_talk_warning = [&app] { return dictation::keys_attention(app); };
  states.attention->sources.no_capture_device = [&app] {
    auto platform = app.states().machine.get();
    // Before the services step there may be no machine, or one without audio. That answers false,
    // so an unknown state does not raise a warning about a missing microphone.
    if (!platform || !platform->audio) return false;
    return platform->audio->default_device(velto_platform::audio::Direction::Input) == nullptr;
  };
  // The attention items' copy of the download rows: the same roles and states, in the same order.
  static_assert(static_cast<int>(attention::DownloadRole::MeetingNotes) == static_cast<int>(settings::IncludedRole::MeetingNotes));
  // The rows are converted below by casting the number, so an enumerator inserted on one side
  // alone would silently turn one role or state into another. These checks make such a shift of
  // the pinned enumerators a build error.
  static_assert(static_cast<int>(attention::DownloadFetch::Fetching) == static_cast<int>(settings::FetchState::Kind::Fetching));
  static_assert(static_cast<int>(attention::DownloadFetch::Unavailable) == static_cast<int>(settings::FetchState::Kind::Unavailable));
  states.attention->sources.downloads = [&app] {
    std::vector<attention::IncludedDownloadFact> out;
    auto downloads = app.states().included_downloads;
    // Missing state and a snapshot that is not there yet both become an empty list, not an error.
    auto rows = downloads ? settings::included_downloads_snapshot(*downloads) : std::nullopt;
    if (!rows) return out;
    for (const auto& r : *rows) {
      // A row without a model id leaves this null, and the last field below is then false. It is
      // true just for a catalog entry whose source is a local folder.
      const auto* speech = r.model_id ? velto_asr::models::find_catalog_entry(*r.model_id) : nullptr;
      out.push_back({static_cast<attention::DownloadRole>(r.role), static_cast<attention::DownloadFetch>(r.fetch.kind),
                     r.fetch.percent, speech && std::holds_alternative<velto_asr::models::LocalDirSource>(speech->source)});
    }
    return out;
  };
  states.attention->sources.notes_blocked = [&app]() -> std::optional<std::pair<std::string, attention::AppPage>> {
    auto blocker = meeting::waiting_notes_blocker(app);
    if (!blocker) return std::nullopt;
    return std::pair(std::move(blocker->sentence), blocker->fix);
  };
  states.paste_check = std::make_shared<attention::PasteCheckState>();
  states.meeting_shortcut = std::make_shared<meeting::MeetingShortcutBinding>();
  states.assistant = std::make_shared<assistant::AssistantState>();
  states.calendar = calendar::calendar_runtime_init();
  // The calendar runtime may be absent; nothing is wired up then.
  if (states.calendar) {
    states.calendar->signal_sink = [&app](const velto_core::telemetry::CalendarSignal& signal) {
      // The sink is looked up at each call and not captured here, since `services` is still unset
      // at this point. The calendar jobs are started after the step that sets it.
      if (auto sink = app.states().services->sink()) sink->record_calendar_signal(signal);
    };
  }
  states.attention->sources.calendar = [&app] {
    std::vector<std::pair<attention::CalendarProvider, attention::CalendarConnect>> out;
    // Accounts in any other state are dropped, so an account that needs nothing from the user adds
    // no entry.
    for (const auto& [provider, connect] : calendar::calendar_accounts_needing_user(app)) {
      if (connect == calendar::ConnectState::Reconnect) out.emplace_back(provider, attention::CalendarConnect::Reconnect);
      if (connect == calendar::ConnectState::NeedsAdmin) out.emplace_back(provider, attention::CalendarConnect::NeedsAdmin);
    }
    return out;
  };
  // Every plain state exists before the loop runs: later steps and the pages' calls only read them.
  states.local_profile = std::make_shared<settings::LocalProfileCell>();
  // Meetings show the overlay too, with or without the dictation keys.
  states.overlay_epoch.set(std::make_shared<overlay::OverlayEpoch>());

  // The window and its page come before everything the window does not need: the page's
  // process starts loading while the rest of start-up runs.
  step("main window");
  auto main = wl::create_declared_window(app, "main");
  if (!main) return std::unexpected(main.error());
  // Done before the first show at the end of `begin`, so the window does not jump to its stored
  // place in front of the user.
  window_state::restore_window_frame(app, **main);

  step("window appearance");
  if (auto w = app.shell().window("main")) {
    // What is stored is the material the call returned, which need not be the first one in the
    // list.
    states.window_material.set(std::make_shared<AppliedWindowMaterial>(
        AppliedWindowMaterial{wl::apply_window_material(*w, {WindowMaterial::Mica, WindowMaterial::Solid})}));
    apply_title_bar_colors(app);
  } else {
    log::warn("velto_app",
              "main window missing at startup; window materials left unmanaged (get_applied_window_material will be "
              "unavailable, not silently wrong)");
  }

  step("first show");
  // Comes last so that the frame, material and background are settled before the window can
  // appear. A failed show makes this false but does not fail `begin`.
  main_shown_ = decide_first_show(app, facts_->setup_in_progress);
  return {};
}

namespace {

using Step = std::expected<void, std::string> (*)(App&, const StartupSequence::Facts&);
// `run` is a plain function pointer, so a step's lambda cannot capture anything: all it works with
// comes through the App and the facts. `name` is not owned and has to be a string literal or live
// as long.
struct NamedStep {
  const char* name;
  Step run;
};

// Lets a lambda end with `return ok();` and have the right return type deduced. Steps that return
// `{}` or an unexpected value have to spell the type out.
std::expected<void, std::string> ok() { return {}; }

// The steps the main window does not need, in their order.
const NamedStep kRestOfStartup[] = {
    {"program services",
     [](App& app, const StartupSequence::Facts&) -> std::expected<void, std::string> {
       // Over the machine's services the program registered (tests: fakes), or empty ones.
       auto& states = app.states();
       // A machine registered earlier is kept. Putting an empty one in place otherwise means that
       // later steps find a machine and have to test only its parts.
       if (!states.machine.get()) states.machine.set(std::make_shared<machine::Machine>());
       auto services = services::start_app_services(app, *states.machine.get());
       // One of the failures that end the start: the steps below use `services` without testing
       // it.
       if (!services) return std::unexpected(services.error());
       states.services = std::move(*services);
       return {};
     }},
    {"sleep and wake watch",
     [](App& app, const StartupSequence::Facts&) {
       // Watching sleep is optional, so a failure is logged and the step still succeeds.
       if (auto r = power::install_power_watch(app); !r) {
         log::warn("velto_app::power", "could not watch sleep and wake; a meeting keeps recording through a sleep",
                   {{"err", r.error().message()}});
       }
       return ok();
     }},
    {"included models",
     [](App& app, const StartupSequence::Facts&) {
       // Runs as a job so that the step returns at once. The job refers to the App, which is why
       // the App must not go away before its runtime has ended.
       app.runtime().spawn_blocking("included downloads", [&app] { settings::start_included_downloads(app); });
       return ok();
     }},
    {"overlay",
     [](App& app, const StartupSequence::Facts&) -> std::expected<void, std::string> {
       auto overlay = wl::create_declared_window(app, "overlay");
       // Failing to create the overlay stops the start, whereas a window that was created but
       // cannot be looked up below costs only its material.
       if (!overlay) return std::unexpected(overlay.error());
       // Clicks go through the overlay to what lies beneath it until something turns this on.
       wl::set_overlay_takes_clicks(app, false);
       if (auto w = app.shell().window("overlay")) {
         app.states().overlay_present.store(true);
         app.states().overlay_material.set(std::make_shared<AppliedOverlayMaterial>(
             AppliedOverlayMaterial{wl::apply_window_material(*w, {WindowMaterial::Solid})}));
       } else {
         log::warn("velto_app",
                   "overlay window missing at startup; overlay window materials left unmanaged "
                   "(get_applied_overlay_material will be unavailable, not silently wrong)");
       }
       return {};
     }},
    {"assistant connection",
     [](App& app, const StartupSequence::Facts&) {
       // Two separate jobs, so a slow or failing connection does not hold up the scan for repairs.
       // Either may finish first, and neither may count on the other.
       app.runtime().spawn_blocking("assistant connection", [&app] {
         if (auto r = assistant::open_assistant_connection(app); !r) {
           log::warn("velto_app::assistant", "assistant connection not opened at startup", {{"error", r.error()}});
         }
       });
       app.runtime().spawn_blocking("assistant repairs", [&app] {
         auto& assistant_state = *app.states().assistant;
         // Held over the scan as well as the comparison. With the lock taken only for the
         // assignment, a slower, older scan could overwrite the result of a newer one.
         velto_base::sync::LockGuard lock(assistant_state.repairs_lock);
         auto now = assistant::scan_assistant_repairs(app);
         // The attention items are refreshed only when the list differs, so a scan that finds
         // nothing new causes no update.
         if (now != assistant_state.repairs) {
           assistant_state.repairs = std::move(now);
           attention::refresh_attention(app);
         }
       });
       return ok();
     }},
    {"calendar",
     [](App& app, const StartupSequence::Facts&) {
       // Connected before the repeating jobs below are started, so that no round of theirs runs
       // ahead of it.
       connect_calendar_meeting_starts(app);
       app.runtime().spawn_blocking("calendar prompt reset", [&app] { calendar::reset_calendar_prompt_state(app); });
       app.runtime().spawn_blocking("calendar accounts", [&app] { calendar::load_calendar_accounts(app); });
       app.runtime().repeat("calendar prompt", [&app] {
         calendar::calendar_prompt_tick(app, velto_base::clock::unix_ms(app.clock()));
         // The returned value is the wait before the next round, here a fixed 20,000 ms. The two
         // jobs below take theirs from the function they call.
         return std::chrono::milliseconds(20s);
       });
       app.runtime().repeat_blocking("calendar watcher", [&app] { return calendar::calendar_watcher_round(app); });
       app.runtime().repeat("scheduled recordings", [&app] {
         return calendar::scheduled_recording_tick(app, velto_base::clock::unix_ms(app.clock()));
       });
       return ok();
     }},
    {"old relay copies",
     [](App& app, const StartupSequence::Facts&) {
       // The folder is captured by value, so the job does not depend on the App's paths. For a
       // program at /opt/app/bin it is /opt/app; for a bare file name it is empty, and the job
       // does nothing rather than treat the current directory as the program's.
       app.runtime().spawn_blocking("old relay copies", [dir = app.paths().program.parent_path()] {
         if (!dir.empty()) assistant::remove_stale_relay_copies(dir);
       });
       return ok();
     }},
    {"local model server orphans",
     [](App& app, const StartupSequence::Facts&) {
       if (!app.paths().data_dir) {
         log::warn("velto_app",
                   "failed to resolve app data dir; skipping the local-LLM sidecar orphan sweep this session -- "
                   "best-effort app-startup housekeeping, not a pipeline stage (F-86 fix batch A, ARCH-6)");
       } else {
         // The sweep runs within the step and not as a job, so it is over before the local profile
         // step further down starts its probe. The machine's own process service is preferred,
         // which lets a test put a fake in place of the Linux one.
         auto platform = app.states().machine.get();
         auto processes = platform && platform->processes ? platform->processes
                                                          : velto_platform::child_process::linux_process_spawner();
         settings::sweep_local_server_orphans(*app.paths().data_dir, app.paths().program.parent_path(), *processes);
       }
       return ok();
     }},
    {"upkeep",
     [](App& app, const StartupSequence::Facts&) {
       // Relies on the first step having put a machine in place.
       maintenance::start_upkeep(app, *app.states().machine.get()->clock);
       return ok();
     }},
    {"dictation keys",
     [](App& app, const StartupSequence::Facts&) {
       dictation::start_dictation_keys(app);
       return ok();
     }},
    {"local profile",
     [](App& app, const StartupSequence::Facts&) {
       // Once the program's services exist: the probe is the local runtime's. A job of the
       // runtime, which ends before the application does.
       app.runtime().spawn_blocking("local profile", [&app] { settings_commands::classify_local_profile(app); });
       return ok();
     }},
    {"settings changed",
     [](App& app, const StartupSequence::Facts&) {
       attention::emit_settings_changed(app);
       return ok();
     }},
    {"speed check",
     [](App& app, const StartupSequence::Facts& facts) {
       settings_commands::start_speed_check(app, facts.setup_in_progress);
       return ok();
     }},
    {"meeting shortcut",
     [](App& app, const StartupSequence::Facts&) {
       auto& state = *app.states().settings;
       // The stored text is checked again at every start, against the current settings. `chord`
       // stays in scope in the else branch, so what gets installed is the text of the checked
       // chord and not the raw setting. Either failure leaves the start going.
       if (auto chord = dictation::validate_meeting_shortcut(settings::meeting_shortcut_setting(state), state); !chord) {
         log::warn("velto_app::meeting",
                   "the stored meeting shortcut could not be used; meetings can still be started from the tray",
                   {{"err", chord.error()}});
       } else if (auto installed = dictation::install_meeting_shortcut(app, dictation::chord_text(*chord)); !installed) {
         log::warn("velto_app::meeting", "the meeting shortcut could not be installed; meetings can still be started from the tray",
                   {{"err", installed.error()}});
       }
       return ok();
     }},
    {"tray",
     [](App& app, const StartupSequence::Facts&) { return tray_menu::install_tray(app, context::tray_base_png()); }},
    {"attention",
     [](App& app, const StartupSequence::Facts&) {
       // Placed after the services, keys and tray, so the sources set in `begin` are asked when
       // there is something to answer from.
       attention::refresh_attention(app);
       return ok();
     }},
    {"setup resumed",
     [](App& app, const StartupSequence::Facts& facts) {
       if (facts.resumed_signal) {
         // Without a sink the signal is dropped; it is not kept for a later start of telemetry.
         if (auto sink = app.states().services->sink()) sink->record_usage_signal(*facts.resumed_signal);
       }
       return ok();
     }},
    {"launch at login",
     [](App& app, const StartupSequence::Facts& facts) {
       reconcile_launch_at_login(app, facts.login_entry_wanted);
       return ok();
     }},
    {"update announcements",
     [](App& app, const StartupSequence::Facts&) {
       app.runtime().spawn_blocking("update leftovers", [&app] { updater::sweep_update_leftovers(app); });
       // Passed as a question and not as a value, because a recording may begin or end long after
       // this step has returned.
       updater::announce_update(app, [&app] { return services::is_recording_active(app); });
       return ok();
     }},
    {"crash reports",
     [](App& app, const StartupSequence::Facts&) {
       // The capture has been active since the settings were about to be read; this step does not
       // switch it on.
       start_crash_reports(app);
       return ok();
     }},
};

}  // namespace

// `next_` counts the steps that were started, including one that failed.
bool StartupSequence::done() const { return next_ >= std::size(kRestOfStartup); }

std::expected<void, std::string> StartupSequence::next() {
  // Calling again after the last step is harmless and reports success.
  if (done()) return {};
  // The index moves on before the step runs: the first call runs "program services" and leaves
  // `next_` at 1. A step that fails is therefore not repeated, and a further call would go on with
  // the one after it.
  const NamedStep& s = kRestOfStartup[next_++];
  step(s.name);
  return s.run(app_, *facts_);
}

// The sequence and its `Facts` are destroyed on return while background jobs may still be running,
// so a step must copy whatever a job needs from the facts and not pass on a reference.
std::expected<void, std::string> setup_hook(App& app) {
  StartupSequence sequence(app);
  if (auto r = sequence.begin(); !r) return r;
  while (!sequence.done()) {
    if (auto r = sequence.next(); !r) return r;
  }
  return {};
}

void apply_title_bar_colors(App& app) {
  // The title bar belongs to the window manager here; the window and page background follow
  // the theme, light where the desktop does not say (as the page's own default is), so that
  // the window shows the page's colour from its first frame.
  auto main = app.shell().window("main");
  if (!main) return;
  // A missing theme service and a desktop that gives no answer both end up as an empty optional.
  const std::optional<bool> light = app.services().light_theme ? app.services().light_theme() : std::nullopt;
  // Only a definite false picks the dark colour 20, 22, 25; true and no answer both give 250, 247,
  // 239.
  const velto_platform::desktop::Rgb bg = light.value_or(true) ? velto_platform::desktop::Rgb{250, 247, 239}
                                                               : velto_platform::desktop::Rgb{20, 22, 25};
  (void)main->set_background_color(bg);
}

// Setup in progress outranks everything and shows the window. Otherwise a background start hides
// it, unless what's new is due for exactly this version. With "--background" and a mark for
// another version, the mark is removed and the window stays hidden.
bool decide_first_show(App& app, bool setup_in_progress) {
  bool hidden = background_start(app.args());
  auto updater_state = updater::load_updater_state(app);
  if (updater_state.reopen_whats_new) {
    if (*updater_state.reopen_whats_new == context::kVersion) {
      hidden = false;
    } else if (app.paths().data_dir) {
      const auto path = *app.paths().data_dir / updater::kUpdaterStateFile;
      velto_base::sync::LockGuard lock(app.process().updater_state_lock);
      // Read again under the lock, because the state loaded above may be out of date by now and
      // writing that one back would undo another writer's change.
      auto fresh = updater::read_updater_state(path);
      auto copy = fresh;
      copy.reopen_whats_new.reset();
      // If the mark has gone in the meantime, the file is left untouched.
      if (!(copy == fresh)) {
        // A failed write is only logged. The old mark stays in the file and is dealt with again at
        // the next start.
        if (auto r = updater::write_updater_state(path, copy); !r) {
          log::warn("velto_app::updater", "failed to save updater-state.json", {{"err", r.error()}});
        }
      }
    }
  }
  // Starts out as success, so a start that shows nothing is not reported as a failed show.
  std::expected<void, std::string> shown;
  if (setup_in_progress) {
    // Tested before `hidden`, so an unfinished setup appears even with "--background". No page is
    // requested here, unlike the Home page below.
    shown = wl::show_main_window(app, std::nullopt);
  } else if (!hidden) {
    shown = wl::show_main_window(app, wl::AppPage::Home);
  }
  if (!shown) std::fprintf(stderr, "[startup] failed to show the app window: %s\n", shown.error().c_str());
  // False for a hidden start and for a failed show alike: in both cases there is no visible page
  // to wait for.
  return (setup_in_progress || !hidden) && shown.has_value();
}

// Only ever enables the entry; nothing here removes one.
void reconcile_launch_at_login(App& app, bool login_entry_wanted) {
  auto& login = app.services().launch_at_login;
  if (!login) return;
  // An entry that cannot be read counts as absent, so it is then written only if setup wants it.
  bool enabled = false;
  if (auto r = login->is_enabled(); !r) {
    log::warn("velto_app", "could not read the launch-at-login entry", {{"err", r.error()}});
  } else {
    enabled = *r;
  }
  // An entry that already exists is enabled again and not left alone: with the wanted flag false
  // and `enabled` true, `enable` still runs once.
  if (login_entry_wanted || enabled) {
    if (auto r = login->enable(); !r) log::warn("velto_app", "could not register launch-at-login", {{"err", r.error()}});
  }
}

std::string build_line() {
  return fmt::format("velto-app {} ({}, built {})", context::kVersion, context::git_revision(), context::build_time());
}

bool is_relay_launch(int argc, const char* const* argv) {
  // The count and the null test come before strlen, which needs a valid string. The length test
  // makes the match exact: "--mcp-x" has 7 characters and is refused although its first five
  // agree.
  return argc > 1 && argv[1] != nullptr && std::strlen(argv[1]) == 5 && std::memcmp(argv[1], "--mcp", 5) == 0;
}

int run_relay() { return velto_relay::run_relay(); }

}  // namespace velto_app_lib::startup
