/*
 * Times the local cleanup model on this machine in the background and records a verdict on its
 * speed. start_speed_check schedules SpeedCheckLoop::cycle on a timer; a cycle gathers facts, and
 * decide_speed_check turns them into give up, wait or run. A run has run_speed_check time a
 * warm-up, a short and a long sample, each through watch_work, which gives way as soon as other
 * work needs the machine. The verdict goes into the store under a key made of the model, the
 * backend probe and the runtime build. The next cycle is scheduled only after one returns, so
 * cycles of a loop do not overlap and share its store without a lock.
 */
#include "velto_app_lib/settings_commands/speed_check.hpp"

#include <atomic>
#include <condition_variable>
#include <fstream>

#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/maintenance/maintenance.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings_commands/local_profile_app.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/llm/local_runtime/local_cleanup.hpp"

namespace velto_app_lib::settings_commands {

// Speech-like text with fillers such as "um", the kind of input that cleanup works on. The
// verdict's key does not cover the sample text, so editing it does not cause machines with a
// stored verdict to be checked again.
const std::string_view kShortSample =
    "Okay so um a quick update on the kitchen. The new cabinets arrived this morning, uh, but two of the doors are "
    "the wrong colour, so I need to call the supplier and ask them to swap those out before Friday. Um, the plumber "
    "is coming back on Thursday to finish the sink, and I think we can start on the tiles next week if the grout is "
    "dry. Can you remind me to order more screws?\n";
const std::string_view kLongSample =
    "Right, so, um, notes for the planning meeting tomorrow. First thing, the budget for the spring launch is "
    "basically signed off, uh, but we still need a final number for printing, because the quote we got last month "
    "was about twenty percent higher than what we planned for. I think we should ask two more printers for quotes, "
    "and, um, make a decision by the end of next week at the latest. Second thing, the website. The new product "
    "pages are mostly done, but the photos still need to be retaken, the lighting was really flat and some of the "
    "colours look wrong on a phone. So, uh, let's book the studio for a half day, maybe Tuesday or Wednesday "
    "morning, and get everything shot in one go. Third, the newsletter. We said we would send one every two weeks, "
    "and honestly we have only sent one this month, so I want to agree on who writes it and who checks it before it "
    "goes out. Um, it doesn't have to be long, just three or four short items and a link to the new pages. And "
    "finally, the warehouse move. The boxes are packed, the van is booked for the fourteenth, and we still need "
    "someone to be there to let the movers in. Okay, that's it, thanks everyone.\n";

namespace {

namespace llm = velto_core::llm;
namespace cfg = velto_core::config;
using velto_core::trace::LocalProfileLevel;
constexpr std::string_view kSpeedLog = "velto_app::speed_check";
constexpr std::chrono::seconds kFirstDelay{120};
// Counted from the end of a cycle, because the next one is scheduled after cycle() returns.
constexpr std::chrono::seconds kCyclePause{60};
// The budget each chat request carries. server_sampler's chat ignores its stop token, so this is
// what bounds the wait for a sample that was given up on.
constexpr std::uint64_t kSampleBudgetMs = 25'000;

// A missing or unreadable file gives an empty string, not an error. The line break is dropped, so
// a file holding "Mains" and a newline compares equal to "Mains".
std::string read_line(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string_view battery_text(OnBattery b) {
  switch (b) {
    case OnBattery::No: return "no";
    case OnBattery::Yes: return "yes";
    // Unknown leaves the switch and shares the final return, so the function still returns a text
    // for a value outside the enum.
    case OnBattery::Unknown: break;
  }
  return "unknown";
}

// The outcome of work that ran to its end on another thread.
struct Finished {
  velto_base::sync::Mutex mutex;
  std::condition_variable done_cv;
  // Empty until the work has ended; a job that was dropped before starting leaves it empty for
  // good.
  std::optional<std::expected<void, std::string>> result VELTO_GUARDED_BY(mutex);
  // Atomic because the watcher reads it without the mutex, to tell running work, which it must
  // wait for, from a job still in the queue.
  std::atomic<bool> started{false};
};

}  // namespace

// Looks at mains supplies only; batteries are skipped. One adapter with online 0 gives Yes, two
// adapters with 0 and 1 give No, and a machine that lists no mains supply gives Unknown.
OnBattery read_on_battery(const std::filesystem::path& power_supplies) {
  std::error_code ec;
  bool any_mains = false;
  bool online = false;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception, and the answer is Unknown.
  for (const auto& entry : std::filesystem::directory_iterator(power_supplies, ec)) {
    if (read_line(entry.path() / "type") != "Mains") continue;
    const std::string state = read_line(entry.path() / "online");
    // An adapter whose state cannot be read is not counted. Counting it would turn Unknown into
    // Yes and hold the check back.
    if (state.empty()) continue;
    any_mains = true;
    online = online || state == "1";
  }
  if (!any_mains) return OnBattery::Unknown;
  return online ? OnBattery::No : OnBattery::Yes;
}

// Reasons that end the check for the session come before those that may pass, so a machine with a
// stored verdict gives up even while it is busy or on battery, instead of waiting for a run it
// does not need.
SpeedCheckDecision decide_speed_check(const SpeedCheckFacts& f) {
  using llm::local_runtime::LocalBackend;
  if (f.verdict_stored) return SpeedCheckDecision::GiveUp;
  if (f.backend && *f.backend == LocalBackend::Cpu) return SpeedCheckDecision::GiveUp;
  if (f.level == LocalProfileLevel::Low) return SpeedCheckDecision::GiveUp;
  if (f.level == LocalProfileLevel::Gpu && !f.large) return SpeedCheckDecision::GiveUp;
  // Comes after the give-up tests, so a Low profile ends the loop even with no backend known yet.
  // cycle() leaves the backend empty while the engine is not reachable.
  if (!f.backend) return SpeedCheckDecision::Wait;
  // Only a definite Yes blocks the run; Unknown lets it go on, or a desktop without a listed
  // adapter would wait forever.
  if (!f.engine_reachable || !f.model_on_disk || f.busy || f.on_battery == OnBattery::Yes) return SpeedCheckDecision::Wait;
  return SpeedCheckDecision::Run;
}

void log_speed_check_decision(std::string_view message, const SpeedCheckFacts* f) {
  // Null means the settings state was missing, so there are no facts to log.
  if (f == nullptr) {
    velto_base::logging::info(kSpeedLog, message, {{"runtime", false}});
    return;
  }
  // The cast goes by number, so both enums must list the backends in the same order or the log
  // names the wrong one.
  const std::string backend =
      f->backend ? std::string(records::choice_name(static_cast<records::ComputeBackend>(*f->backend))) : "none";
  velto_base::logging::info(kSpeedLog, message,
                            {{"profile", velto_core::trace::name_of(f->level)},
                             {"size", f->large ? "large" : "small"},
                             {"backend", backend},
                             {"verdict_stored", f->verdict_stored},
                             {"engine_reachable", f->engine_reachable},
                             {"model_on_disk", f->model_on_disk},
                             {"busy", f->busy},
                             {"on_battery", battery_text(f->on_battery)}});
}

// Runs `work` as a job on another thread and checks on it every tick. The clock starts before the
// job is queued, so time spent in the queue counts towards both the limit and the result. Without
// a limit it cannot time out, but it can still be interrupted.
settings::SampleResult watch_work(const std::function<std::expected<void, std::string>(std::stop_token)>& work,
                                  const RunWatch& watch, std::optional<std::chrono::nanoseconds> limit) {
  const auto start = watch.clock->monotonic();
  // Checked before the job is spawned, so a busy machine is not given any work.
  if (watch.interrupted && watch.interrupted()) return settings::SampleInterrupted{};
  auto finished = std::make_shared<Finished>();
  auto stop = std::make_shared<std::stop_source>();
  // The job holds its own references to the shared state and a copy of the work, because it may
  // get its turn after this call has returned.
  watch.spawn([finished, stop, work] {
    finished->started.store(true);
    // A job that gets its turn after the stop was requested reports "stopped" without calling the
    // work.
    auto r = stop->stop_requested() ? std::expected<void, std::string>(std::unexpect, "stopped") : work(stop->get_token());
    velto_base::sync::LockGuard lock(finished->mutex);
    finished->result = std::move(r);
    finished->done_cv.notify_all();
  });
  // Waits for the work's end up to `bound`; true when it ended.
  auto ended = [&](std::chrono::milliseconds bound) {
    velto_base::sync::UniqueLock lock(finished->mutex);
    // The wait itself uses real time, while the limit and the result are measured with
    // watch.clock.
    const auto until = std::chrono::steady_clock::now() + bound;
    // The loop covers wake-ups without a result. After a time-out the result is still looked at
    // once more, so work that ended at the last moment is seen.
    while (!finished->result) {
      if (lock.wait_until(finished->done_cv, until) == std::cv_status::timeout) break;
    }
    return finished->result.has_value();
  };
  // Stops the work and waits for it, so nothing of it outlives the sample; work that never
  // started (a runtime that is stopping drops queued jobs) is not waited for.
  auto give_up = [&] {
    // Requested before `started` is read, so a job still in the queue can be left behind. Running
    // work is waited for without a bound, which means it has to heed the token or end by itself.
    stop->request_stop();
    while (finished->started.load() && !ended(watch.tick)) {
    }
  };
  for (;;) {
    // The end of the work is looked at first, so work that finished during this tick keeps its
    // result even if an interruption came in the same tick.
    if (ended(watch.tick)) break;
    if (watch.interrupted && watch.interrupted()) {
      give_up();
      return settings::SampleInterrupted{};
    }
    if (limit && watch.clock->monotonic() - start >= *limit) {
      give_up();
      return settings::SampleTimedOut{};
    }
  }
  std::expected<void, std::string> result;
  {
    velto_base::sync::LockGuard lock(finished->mutex);
    result = *finished->result;
  }
  // A failure is reported with its reason even when it came after the limit.
  if (!result) return settings::SampleFailed{result.error()};
  const auto elapsed = watch.clock->monotonic() - start;
  // Work can end between the last check and the limit's next one. With a limit of 10 s and an end
  // at 10.02 s, the loop breaks with a result, and this line still makes it a time-out.
  if (limit && elapsed >= *limit) return settings::SampleTimedOut{};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return settings::SampleTimed{ms > 0 ? static_cast<std::uint64_t>(ms) : 0};
}

// Stops at the first sample that was not timed and passes the later ones as nullopt, so
// speed_check_outcome can tell a sample that failed from one that was not tried.
settings::SpeedCheckOutcome run_speed_check(const SpeedCheckSampler& sampler, const RunWatch& watch,
                                            std::chrono::nanoseconds limit) {
  // Getting the model ready has no limit and its time is dropped; only the samples are measured.
  // With no limit a time-out cannot come back, so the two cases below are the ones that end the
  // run.
  auto ready = watch_work(sampler.wait_ready, watch, std::nullopt);
  if (std::holds_alternative<settings::SampleInterrupted>(ready)) return settings::OutcomeInterrupted{};
  if (const auto* failed = std::get_if<settings::SampleFailed>(&ready)) return settings::OutcomeFailed{failed->reason};
  auto sample = [&](std::string_view text) {
    // The sampler is captured by reference and has to outlive the samples.
    return watch_work([&sampler, text](std::stop_token stop) { return sampler.chat(text, stop); }, watch, limit);
  };
  auto ends = [](const settings::SampleResult& r) { return !std::holds_alternative<settings::SampleTimed>(r); };
  const auto warm_up = sample(kWarmUpSample);
  if (ends(warm_up)) return settings::speed_check_outcome(warm_up, std::nullopt, std::nullopt);
  const auto short_sample = sample(kShortSample);
  if (ends(short_sample)) return settings::speed_check_outcome(warm_up, short_sample, std::nullopt);
  // The long sample's result is passed on whatever it is, as nothing follows it.
  return settings::speed_check_outcome(warm_up, short_sample, sample(kLongSample));
}

SpeedCheckLoop::SpeedCheckLoop(shell::App& app, Options options) : app_(app), options_(std::move(options)) {}

// One look at the machine, with at most one run. End finishes the loop for the session, and Pause
// asks for another cycle later.
SpeedCheckLoop::Next SpeedCheckLoop::cycle() {
  // Loaded on the first cycle, not in the constructor, so the file is read on the blocking thread
  // and not while the app starts. Later cycles use the copy in memory.
  if (!loaded_) {
    const auto& data = app_.paths().data_dir;
    store_ = settings::load_speed_check_store(data ? std::optional(*data / settings::kSpeedCheckFile) : std::nullopt);
    loaded_ = true;
  }
  if (app_.process().exiting.load()) return Next::End;
  auto state = app_.states().settings;
  if (!state) {
    log_speed_check_decision("the speed check will not run this session", nullptr);
    return Next::End;
  }

  const auto profile = current_local_profile(app_);
  std::optional<cfg::LocalCleanupSize> configured;
  bool engine_reachable = false;
  {
    // Held just long enough to copy two settings; the backend probe and the file checks below run
    // without it.
    velto_base::sync::LockGuard lock(state->settings_lock);
    configured = state->config.local_cleanup_size;
    engine_reachable = state->config.cleanup_mode == cfg::CleanupMode::Local || state->config.markdown_enabled;
  }
  // The configured size when the table has it, else the profile's default when it has that,
  // else the small model.
  const auto options = llm::local_runtime::local_cleanup_size_options(*profile.table);
  std::optional<std::pair<bool, llm::ModelTableEntry>> chosen;  // (large, choice)
  // The first match wins, since a later call does nothing once `chosen` is set. With Large
  // configured but only the small size in the table, the first call finds nothing and the default
  // gets its turn.
  auto pick = [&](cfg::LocalCleanupSize size) {
    for (const auto& [s, entry] : options) {
      if (!chosen && static_cast<std::uint8_t>(s) == static_cast<std::uint8_t>(size)) {
        chosen.emplace(size == cfg::LocalCleanupSize::Large, entry);
      }
    }
  };
  if (configured) pick(*configured);
  pick(profile.default_size);
  if (!chosen) chosen.emplace(false, profile.table->small);
  const llm::ModelTableEntry* choice = &chosen->second;
  SpeedCheckFacts facts;
  facts.large = chosen->first;
  facts.engine_reachable = engine_reachable;
  std::optional<llm::local_runtime::BackendProbe> probe;
  auto& service = *app_.states().services->local_cleanup;
  // Not probed unless local cleanup or Markdown is in use. Without a probe the backend and the key
  // stay empty, and the decision cannot be Run.
  if (engine_reachable && service.launch.backend_probe) probe = service.launch.backend_probe();
  std::optional<llm::local_runtime::SpeedCheckKey> key;
  if (probe) {
    // The verdict is for this build of the server: another build is checked again.
    std::string runtime(llm::local_runtime::kRuntimeBuildTag);
    // The tag built into the app stands in when the installed runtime cannot name its build.
    if (service.launch.runtime_build) runtime = service.launch.runtime_build().value_or(runtime);
    key = llm::local_runtime::speed_check_key(*choice, *probe, runtime);
    facts.backend = probe->backend;
    facts.verdict_stored = settings::find_speed_verdict(store_, *key).has_value();
  }
  if (auto cell = app_.states().local_profile) {
    if (auto p = cell->get()) facts.level = p->level;
  }
  // Without a model_file function this is false, and the check waits.
  facts.model_on_disk = service.launch.model_file && service.launch.model_file(choice->model).has_value();
  facts.busy = maintenance::background_work_busy(app_);
  facts.on_battery = read_on_battery(options_.power_supplies);

  switch (decide_speed_check(facts)) {
    case SpeedCheckDecision::GiveUp:
      log_speed_check_decision("the speed check will not run this session", &facts);
      return Next::End;
    case SpeedCheckDecision::Wait:
      // Logged for the first wait only, or a machine that stays busy would add a line every cycle.
      if (!logged_waiting_) log_speed_check_decision("the speed check is waiting", &facts);
      logged_waiting_ = true;
      return Next::Pause;
    case SpeedCheckDecision::Run: break;
  }

  // Taken before the second busy check, so a preemption from this point on changes the number and
  // interrupts the run.
  const std::uint64_t preemption = app_.process().llm_preemption.generation();
  auto busy = [this] { return maintenance::background_work_busy(app_); };
  if (busy()) return Next::Pause;
  // The settings may have changed since they were copied above. Pausing lets the next cycle start
  // over with the model now chosen, instead of timing one that is no longer used.
  if (!(settings::chosen_local_cleanup_model(app_) == *choice)) return Next::Pause;
  // The key is set here: Run needs a backend, and the backend and the key are filled in together
  // from the probe.
  const settings::SpeedCheckRun run{*key, facts.large, facts.level};
  auto sampler = options_.sampler(*choice);
  if (!sampler) {
    (void)settings::record_speed_verdict(settings::OutcomeFailed{sampler.error()}, run, store_);
    // The failure is recorded first; trying again this session would just meet it every minute.
    return Next::End;
  }
  RunWatch watch = options_.watch;
  watch.interrupted = [this, preemption, busy] {
    return app_.process().llm_preemption.generation() != preemption || busy();
  };
  const auto outcome = run_speed_check(*sampler, watch);
  // Applied only when record_speed_verdict reports true, so an outcome that gives no new verdict
  // leaves the profile alone.
  if (settings::record_speed_verdict(outcome, run, store_)) apply_speed_verdict(app_, store_);
  if (std::holds_alternative<settings::OutcomeFailed>(outcome)) return Next::End;
  // An interrupted run gets another try after the pause. After a stored verdict the next cycle
  // finds it under the same key and gives up, which ends the loop.
  return Next::Pause;
}

namespace {

// The chosen model's server through the local cleanup service's runtime slot.
std::expected<SpeedCheckSampler, std::string> server_sampler(shell::App& app, const llm::ModelTableEntry& choice) {
  auto service = app.states().services->local_cleanup;
  auto runtime = local_cleanup::ensure_local_cleanup_runtime(*service, choice.model);
  if (!runtime) return std::unexpected(std::string(llm::local_runtime::failure_kind_name(runtime.error())));
  // Copied out because `choice` is a reference that the returned functions may outlive.
  const std::uint8_t prompt = choice.prompt_version;
  SpeedCheckSampler sampler;
  // The stop token is not used, so an interrupted wait lasts until ensure_sidecar_ready returns.
  sampler.wait_ready = [runtime = *runtime](std::stop_token) -> std::expected<void, std::string> {
    auto warm = runtime->ensure_sidecar_ready();
    if (!warm) return std::unexpected(std::string(llm::local_runtime::failure_kind_name(warm.error().kind)));
    return {};
  };
  sampler.chat = [runtime = *runtime, service, prompt](std::string_view text, std::stop_token) -> std::expected<void, std::string> {
    llm::local_runtime::LocalCleanupRequest request;
    // Asked for on each sample, so the request carries the terms in force at that moment, as far
    // as the service supplies any.
    if (service->terms) request.terms = service->terms();
    request.prompt_version = prompt;
    // The request carries its own budget: a sample given up on ends by it.
    request.timeout_ms = kSampleBudgetMs;
    // The answer's text is dropped; how long it took is what the sample is for.
    auto answer = runtime->sidecar_chat(text, request);
    if (!answer) return std::unexpected(std::string(llm::local_runtime::failure_kind_name(answer.error().kind)));
    return {};
  };
  return sampler;
}

// The pending jobs share ownership of the loop, so it lives from cycle to cycle and goes away once
// a cycle returns End. The app is held by reference and must outlive them.
void schedule_cycle(shell::App& app, std::shared_ptr<SpeedCheckLoop> loop, std::chrono::milliseconds delay) {
  app.runtime().after("speed check", delay, [&app, loop] {
    // A run blocks for up to a minute or two: off the worker pool.
    app.runtime().spawn_blocking("speed check", [&app, loop] {
      if (loop->cycle() == SpeedCheckLoop::Next::Pause) schedule_cycle(app, loop, kCyclePause);
    });
  });
}

}  // namespace

void start_speed_check(shell::App& app, bool setup_in_progress) {
  // Nothing is scheduled in this case, so no check runs until this is called again with setup
  // finished.
  if (setup_in_progress) return;
  SpeedCheckLoop::Options options;
  options.sampler = [&app](const llm::ModelTableEntry& choice) { return server_sampler(app, choice); };
  // The sample needs a blocking thread of its own, because the cycle that watches it already
  // occupies one.
  options.watch.spawn = [&app](std::function<void()> job) { app.runtime().spawn_blocking("speed check sample", std::move(job)); };
  schedule_cycle(app, std::make_shared<SpeedCheckLoop>(app, std::move(options)), kFirstDelay);
}

}  // namespace velto_app_lib::settings_commands
