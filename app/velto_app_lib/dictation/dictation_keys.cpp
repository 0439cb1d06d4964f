/*
 * Builds, runs and tears down the state behind the dictation keys. Bound keys and outside commands
 * both become KeyEdge values in one channel, and a dedicated driver thread reads them. init
 * assembles everything in dependency order (settings, services, bindings, runtime, driver,
 * thread), and the destructor undoes it so that nothing is freed while the thread can still reach
 * it. The state is published to the application only when init succeeds, so the query functions
 * below read a null state as inactive keys and answer with false or zero.
 */
#include "velto_app_lib/dictation/dictation_keys.hpp"

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/dictation/bind_keys.hpp"
#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_app_lib/dictation/dictation_run.hpp"
#include "velto_app_lib/dictation/driver.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/dictation/prewarm_hook.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace cfg = velto_core::config;

// Returns a copy taken under the settings lock, so the caller holds no reference into the config.
// The lock is taken afresh per call, so two calls in a row may see settings from before and after
// a change.
template <class T>
T read_setting(settings::AppState& st, T cfg::AppConfig::*field) {
  velto_base::sync::LockGuard lock(st.settings_lock);
  return st.config.*field;
}

// Hands back the object the state holds, so the binding code and other readers of the state write
// to and read from the same warnings.
std::shared_ptr<DictationWarnings> warnings_of(shell::App& app) {
  app.states().dictation_warnings.set(std::make_shared<DictationWarnings>());
  return app.states().dictation_warnings.get();
}

}  // namespace

DictationKeys::DictationKeys() = default;

// Also runs on a state that init gave up half-built, hence the tests for null services, an
// unstarted thread and an unset epoch.
DictationKeys::~DictationKeys() {
  // Letting the keys go below changes what the desktop lists: nobody is told any more.
  if (services && services->platform && services->platform->shortcuts) services->platform->shortcuts->on_change(nullptr);
  // The flag goes up before the waking edge is sent. The other way round, the loop could take the
  // edge, still see false and go back to waiting, and the join below would hang.
  quit_.store(true);
  // A stamp no session carries wakes the loop; its filter drops the edge.
  (void)driver_tx.try_send(KeyEdge{EdgeKey::Cancel, EdgeKind::Released, velto_base::clock::MonoTime{},
                                   std::numeric_limits<std::uint64_t>::max()});
  // Not joinable when init failed before the thread was started.
  if (driver_thread_.joinable()) (void)driver_thread_.join();
  {
    // The locks are the ones active_keys takes to read the same bindings. They are taken one after
    // another, not nested, so no lock order has to be kept.
    velto_base::sync::LockGuard lock(hold_lock);
    if (hold_binding) hold_binding->stop();
    hold_binding.reset();
  }
  {
    velto_base::sync::LockGuard lock(markdown_lock);
    markdown_binding.reset();
  }
  {
    velto_base::sync::LockGuard lock(dictate_lock);
    if (dictate_source) dictate_source->stop();
    dictate_source.reset();
  }
  // Freed only after the join, because the thread's closure holds a raw pointer to it, and before
  // the runtime, because its prewarm hook holds a raw pointer to that.
  driver_.reset();
  // Running jobs end; queued ones and suspended runs are dropped.
  runtime_.reset();
  // The short-lived threads that still reach the application end before it does.
  if (epoch_) epoch_->close(std::chrono::seconds(3));
}

// An error leaves nothing published: the only owner of the half-built state is the local pointer,
// so returning runs the destructor, which lets go of the keys already bound.
std::expected<std::shared_ptr<DictationKeys>, std::string> DictationKeys::init(shell::App& app) {
  // The overlay epoch, which the short-lived overlay threads hold.
  app.states().overlay_epoch.set(std::make_shared<overlay::OverlayEpoch>());
  auto epoch = app.states().overlay_epoch.get();
  // The settings, the program's services and the machine.
  auto st = app.states().settings;
  if (!st) return std::unexpected(std::string("app settings unavailable (should not happen -- AppState is managed before DictationKeys::init ever runs)"));
  auto program = app.states().services;
  if (!program) return std::unexpected(std::string("the program's services did not start"));
  auto platform = app.states().machine.get();
  // A machine already in the state is kept; one is made only when there is none.
  if (!platform) {
    app.states().machine.set(std::make_shared<machine::Machine>());
    platform = app.states().machine.get();
  }
  auto warnings = warnings_of(app);
  // The settings the keys read.
  const auto dictate_text = read_setting(*st, &cfg::AppConfig::dictate_shortcut);
  const auto markdown_enabled = read_setting(*st, &cfg::AppConfig::markdown_enabled);
  const auto markdown_text = read_setting(*st, &cfg::AppConfig::markdown_shortcut);
  const auto hold_key = read_setting(*st, &cfg::AppConfig::hold_to_talk_key);
  const auto repaste_text = read_setting(*st, &cfg::AppConfig::repaste_shortcut);

  auto state = std::make_shared<DictationKeys>();
  state->epoch_ = epoch;
  // The channel, and the tracker: the dictate key toggles.
  auto [tx, rx] = velto_base::thread::make_channel<KeyEdge>();
  // The state keeps its own sender for command_dictation and for the waking edge at shutdown; the
  // bindings and the driver get theirs from the same tx.
  state->driver_tx = tx;
  state->chord_tracker = program->dictation_tracker;
  {
    // The tracker is shared with the program's services, so it is changed under its own mutex, and
    // before binding, so that the first key edge already finds it in toggle mode.
    velto_base::sync::LockGuard lock(state->chord_tracker->mu);
    state->chord_tracker->tracker.toggle = true;
  }
  if (auto bound = bind_dictation_keys(app, *state, *platform, *warnings,
                                      {dictate_text, markdown_enabled, markdown_text, hold_key, repaste_text}, tx);
      !bound) {
    return std::unexpected(bound.error());
  }
  // What the desktop later says of its shortcuts (the keys the user gave them in its settings,
  // a portal that answered) reaches the warning and the settings pane.
  if (platform->shortcuts) {
    // The callback is stored inside the machine's own shortcuts, so a shared pointer here would be
    // a cycle that keeps the machine alive for good.
    std::weak_ptr<machine::Machine> weak = platform;
    platform->shortcuts->on_change([&app, weak, warnings] {
      auto p = weak.lock();
      auto settings = app.states().settings;
      if (!p || !settings) return;
      std::optional<velto_core::config::HoldToTalkKey> hold;
      {
        // The block ends the lock before the warning is worked out and the change is announced, so
        // neither runs with the settings held.
        velto_base::sync::LockGuard lock(settings->settings_lock);
        hold = settings->config.hold_to_talk_key;
      }
      warnings->set_desktop_warning(desktop_keys_warning(*p, hold));
      attention::emit_settings_changed(app);
    });
  }
  // The settings show a missing model before the first dictation needs it.
  warnings->set_model_warning(dictation_model_absence(*st, platform->model_absence));
  // The dictation services, the driver and its thread.
  // The blocking pool grows past the stage tasks a watchdog let go of, which may never end.
  state->runtime_ = std::make_unique<velto_base::async::Runtime>(2, 64);
  auto services = std::make_shared<DictationServices>();
  services->app = &app;
  services->platform = platform;
  // Borrowed, not owned: the state owns the runtime, and the destructor drops it only after the
  // driver thread has ended.
  services->runtime = state->runtime_.get();
  services->tracker = state->chord_tracker;
  services->hold = state->hold_session;
  services->lifecycle = program->asr_lifecycle;
  services->reap_count = program->reap_count;
  services->trace_store = program->trace_store;
  // Asks the program's services for the sink on each call and holds them weakly, so dictation does
  // not prolong their life; once they are gone the answer is null.
  services->sink = [weak = std::weak_ptr<services::AppServices>(program)]() -> velto_core::telemetry::SharedTraceSink {
    if (auto s = weak.lock()) return s->sink();
    return nullptr;
  };
  services->wipe_in_progress = program->wipe_in_progress;
  services->keeping = program->dictations_keeping;
  services->local_cleanup = program->local_cleanup;
  services->llm_gateway = program->llm_gateway;
  services->build = context::release_text();
  services->observer = shell_run_observer(app);
  services->paste_combo = [&app] { return current_paste_combo(app); };
  state->services = services;

  DriverInputs in;
  in.services = services;
  in.tx = tx;
  // The same atomic that keep_recording writes, so a click reaches the driver without passing
  // through the channel.
  in.keep_recording_token = state->keep_recording_token;
  in.finisher = [services](CaptureJob job) { finish_capture(services, std::move(job)); };
  // The last argument runs prewarm jobs on the blocking pool and drops the returned handle, so the
  // thread that asks does not wait for them.
  in.prewarm = std::make_shared<const PrewarmHook>(
      st, program->asr_lifecycle, program->local_cleanup,
      [rt = state->runtime_.get()](std::string, std::function<void()> job) { (void)rt->spawn_blocking(std::move(job)); });
  state->driver_ = std::make_unique<Driver>(std::move(in));
  // Shared ownership keeps the receiver alive as long as the thread's closure, and keeps that
  // closure copyable.
  auto rx_owned = std::make_shared<velto_base::thread::Receiver<KeyEdge>>(std::move(rx));
  // Captures raw pointers into the state on purpose: a shared pointer to the state would be held
  // by the running loop, so the destructor that stops the loop could not start.
  auto t = velto_base::thread::spawn("velto-dictation-driver", [driver = state->driver_.get(), rx_owned, quit = &state->quit_] {
    driver->run(*rx_owned, *quit);
  });
  if (!t) return std::unexpected("failed to spawn dictation driver thread: " + t.error());
  state->driver_thread_ = std::move(*t);
  return state;
}

void start_dictation_keys(shell::App& app) {
  auto& states = app.states();
  auto keys = DictationKeys::init(app);
  if (keys) {
    states.dictation_keys.set(*keys);
    return;
  }
  velto_base::logging::error(kTarget, "failed to initialize push-to-talk", {{"err", keys.error()}});
  // init can fail before it has stored any warnings, so an object is put in place before the
  // message is set on it.
  states.dictation_warnings.set(std::make_shared<DictationWarnings>());
  states.dictation_warnings.get()->set_push_to_talk_warning(WarningKind::DictateKey,
                                                            "Push-to-talk could not start: " + keys.error());
}

// Reads the three flags under three separate locks, so a rebind in between can show in one and not
// in another.
ActiveKeys active_keys(shell::App& app) {
  ActiveKeys out;
  auto keys = app.states().dictation_keys.get();
  if (!keys) return out;
  {
    velto_base::sync::LockGuard lock(keys->markdown_lock);
    out.markdown = keys->markdown_binding != nullptr;
  }
  {
    velto_base::sync::LockGuard lock(keys->hold_lock);
    out.hold_to_talk = keys->hold_binding != nullptr;
  }
  {
    velto_base::sync::LockGuard lock(keys->repaste_lock);
    out.repaste = keys->repaste_binding.has_value();
  }
  return out;
}

bool command_dictation(shell::App& app, DictationCommand command) {
  auto keys = app.states().dictation_keys.get();
  if (!keys) return false;
  // Read once, so the press and release of a toggle carry the same time. The machine's clock is
  // preferred, and the real one serves when no machine is attached.
  const auto now = keys->services && keys->services->platform ? keys->services->platform->clock->monotonic()
                                                          : velto_base::clock::real_clock().monotonic();
  auto send = [&](EdgeKey key, EdgeKind kind) { return keys->driver_tx.try_send(KeyEdge{key, kind, now, std::nullopt}); };
  // Starting from Closed makes a value outside the enumeration return false.
  velto_base::thread::TrySend sent = velto_base::thread::TrySend::Closed;
  switch (command) {
    case DictationCommand::Toggle:
      // The dictate key's press and release, as its chord gives them.
      sent = send(EdgeKey::Dictate, EdgeKind::Pressed);
      // The release is skipped when the press found the channel closed. Only Closed turns the
      // final answer into false.
      if (sent != velto_base::thread::TrySend::Closed) sent = send(EdgeKey::Dictate, EdgeKind::Released);
      break;
    case DictationCommand::Start: sent = send(EdgeKey::Dictate, EdgeKind::Start); break;
    case DictationCommand::Stop: sent = send(EdgeKey::Dictate, EdgeKind::Stop); break;
    case DictationCommand::Cancel: sent = send(EdgeKey::Cancel, EdgeKind::Pressed); break;
  }
  return sent != velto_base::thread::TrySend::Closed;
}

void keep_recording(shell::App& app, std::uint64_t epoch) {
  // A later click overwrites an earlier one that was not yet taken. As 0 stands for empty, an
  // epoch of 0 would look like no click.
  if (auto keys = app.states().dictation_keys.get()) keys->keep_recording_token->store(epoch);
}

double session_cost_usd(shell::App& app) {
  auto keys = app.states().dictation_keys.get();
  if (!keys || !keys->services || !keys->services->session_cost) return 0;
  // The total is read under its own lock, after the null checks that give 0 when no cost record
  // exists.
  velto_base::sync::LockGuard lock(keys->services->session_cost->lock);
  return keys->services->session_cost->usd;
}

}  // namespace velto_app_lib::dictation
