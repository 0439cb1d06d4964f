/*
 * Turns a plan of models into status rows and downloads, and decides when the next pass over that
 * plan runs. start_included_runner claims the runner and launches a job; run_passes loops over
 * run_included_downloads, which builds and publishes the rows and hands missing models to
 * fetch_one. RunnerState carries failures, disk shortages and reported signals between passes and
 * has no lock: the busy flag, guarded by phase_mutex, reserves it for the running job. Rows kept
 * for readers sit behind rows_mutex. The last part maps rows to and from JSON.
 */
#include "velto_app_lib/settings/included_downloads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "velto_base/json/codec.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::settings {
namespace {

namespace logs = velto_base::logging;
namespace tel = velto_core::telemetry;
using Kind = FetchState::Kind;

constexpr std::string_view kIncludedTarget = "velto_app::included_models";
constexpr std::string_view kIncludedSettingsTarget = "velto_app::settings";
// A tick runs a full pass, and that pass compares each failure's own retry_at, so a 60 second
// delay simply sits through the first tick.
constexpr auto kTimerWait = std::chrono::seconds(30);

// Both speech roles report as one tier, so a model they share gives one signal, not two. The
// switch has no default, which lets a compiler warn about a role added without a case; the final
// return serves values outside the enumerators.
tel::ModelTier tier_of(IncludedRole role) {
  switch (role) {
    case IncludedRole::Dictation:
    case IncludedRole::MeetingSpeech: return tel::ModelTier::Dictation;
    case IncludedRole::Cleanup: return tel::ModelTier::Cleanup;
    case IncludedRole::MeetingNotes: return tel::ModelTier::MeetingNotes;
  }
  return tel::ModelTier::Dictation;
}

// Builds a fresh state instead of changing the old one, so a percent, error or byte count from the
// previous state does not survive the change.
FetchState state_of(Kind kind) { return FetchState{.kind = kind}; }

// Several roles can share one model, so the loop does not stop at the first match. Rows without a
// model hold an empty id, which never equals a given one.
void set_rows_fetch_state(std::vector<IncludedDownload>& rows, std::string_view model_id, const FetchState& fetch) {
  for (auto& r : rows) {
    if (r.model_id == model_id) r.fetch = fetch;
  }
}

// Lists each tier once, in row order: a speech model used for both dictation and meetings yields a
// single Dictation entry.
std::vector<tel::ModelTier> tiers_of_model(const std::vector<IncludedDownload>& rows, std::string_view model_id) {
  std::vector<tel::ModelTier> out;
  for (const auto& r : rows) {
    if (r.model_id != model_id) continue;
    const auto t = tier_of(r.role);
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

// Remembers the pair after a successful recording, so a repeat is dropped while a refused one is
// tried again on the next call.
void record_once(RunnerState& state, const IncludedEnv& env, tel::ModelTier tier, tel::DownloadResult result) {
  if (state.reported.contains({tier, result}) || !env.record_signal) return;
  if (env.record_signal(tier, result)) state.reported.insert({tier, result});
}

void publish(const RunnerState& state, const IncludedEnv& env) {
  if (env.publish) env.publish(state.rows);
}

// The defaults differ on purpose of use: without a callback a model counts as not installed here,
// but as offered in the next function.
bool installed(const IncludedEnv& env, const ModelRef& m) { return env.installed && env.installed(m); }
bool offered(const IncludedEnv& env, const ModelRef& m) { return !env.offered || env.offered(m); }
FetchState not_in_this_build() { return FetchState{.kind = Kind::Unavailable, .reason = UnavailableReason::NotInThisBuild}; }

// The wanted dictation model is on disk and not in force yet: make it the one in force.
void switch_dictation_model(RunnerState& state, const std::vector<IncludedModel>& plan, const IncludedEnv& env) {
  const auto it = std::find_if(plan.begin(), plan.end(), [](const IncludedModel& r) { return r.role == IncludedRole::Dictation; });
  if (it == plan.end() || !it->model) return;
  // Compares ids, so nothing is saved when the wanted model is already the one in force.
  if (it->in_force && it->in_force->id() == it->model->id()) return;
  if (!installed(env, *it->model) || !env.switch_dictation) return;
  const std::string id(it->model->id());
  auto switched = env.switch_dictation(id);
  if (!switched) {
    logs::warn(kIncludedTarget, "the dictation model could not be switched", {{"error", switched.error()}});
    return;
  }
  // The plan is not rebuilt within a pass, so a later successful fetch can ask for the same switch
  // again. A false answer ends here, with rows and log left alone.
  if (!*switched) return;
  logs::info(kIncludedTarget, "dictation model switched", {{"model_id", id}});
  // The flag was worked out from the plan before the switch, so it is cleared by hand to be right
  // before the next pass.
  for (auto& r : state.rows) {
    if (r.role == IncludedRole::Dictation) r.replacing = false;
  }
  publish(state, env);
}

void remove_former_models(const std::vector<IncludedModel>& plan, const IncludedEnv& env, const ProfileView& profile) {
  for (const auto& [role, former] : former_included_models()) {
    const auto row = std::find_if(plan.begin(), plan.end(), [role](const IncludedModel& r) { return r.role == role; });
    // A former model goes only once its role's planned model is on disk, so the role is not left
    // without either of them.
    if (row == plan.end() || !row->model || !installed(env, *row->model)) continue;
    if (!installed(env, former)) continue;
    // Settings are read afresh for each candidate, so a model chosen since the pass began still
    // counts as referenced. If they cannot be read, the model stays.
    auto settings = env.settings ? env.settings() : std::nullopt;
    if (!settings || model_still_referenced(former, *settings, profile)) continue;
    auto removed = env.remove_former ? env.remove_former(former) : std::expected<void, std::string>{};
    if (removed) {
      logs::info(kIncludedTarget, "former model removed", {{"role", included_role_log_name(role)}, {"model_id", former.id()}});
    } else {
      logs::warn(kIncludedTarget, "former model removal failed; retried at the next launch",
                 {{"role", included_role_log_name(role)}, {"model_id", former.id()}, {"error", removed.error()}});
    }
  }
}

// Makes one row per plan entry at the same index. run_included_downloads and
// provisional_included_rows walk both lists with one counter and depend on that.
std::vector<IncludedDownload> base_rows(const std::vector<IncludedModel>& plan) {
  std::vector<IncludedDownload> rows;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& p = plan[i];
    IncludedDownload r;
    r.role = p.role;
    if (!p.model) {
      r.fetch = FetchState{.kind = Kind::Unavailable, .reason = p.reason};
      rows.push_back(std::move(r));
      continue;
    }
    r.model_id = std::string(p.model->id());
    r.label = included_model_label(p.role, *p.model);
    r.bytes = p.model->download_bytes();
    // With no model in force there is nothing to replace, and the flag is false.
    r.replacing = p.in_force && p.in_force->id() != p.model->id();
    // Looks at earlier entries and stops at the first match, so the first row of a shared model
    // has no mirror and later ones point back to it.
    for (std::size_t j = 0; j < i; ++j) {
      if (plan[j].model && plan[j].model->id() == p.model->id()) {
        r.mirrors = plan[j].role;
        break;
      }
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// Publishes whole-percent changes of one fetch, with the time left once a second has passed.
class ProgressSink {
 public:
  ProgressSink(RunnerState& state, const IncludedEnv& env, std::string model_id)
      : state_(state), env_(env), model_id_(std::move(model_id)), started_(env.clock->monotonic()) {}

  // Drops reports that leave the whole percent unchanged, since each publication hands over the
  // complete row list.
  void operator()(std::uint64_t done, std::uint64_t total) {
    std::optional<std::uint8_t> percent;
    if (total > 0) {
      // Above UINT64_MAX / 100 the product would wrap, so the largest value takes its place. In
      // the ordinary case 5 of 1000 gives 500 / 1000 = 0 and 10 of 1000 gives 1.
      const std::uint64_t p = done > UINT64_MAX / 100 ? UINT64_MAX / total : done * 100 / total;
      // More bytes than the total would pass 100, so the cap comes before the narrowing to eight
      // bits.
      percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(p, 100));
      if (last_ && *last_ == percent) return;
    } else {
      // Before any total is known there is nothing to add: fetch_one has already published a
      // fetching row without a percent.
      if (!last_) return;
    }
    last_ = percent;
    std::optional<std::uint32_t> remaining;
    const auto elapsed = std::chrono::duration<double>(env_.clock->monotonic() - started_).count();
    // These conditions keep the division away from zero and the unsigned subtraction from
    // wrapping, and skip the first second, when the rate says little.
    if (total > 0 && done > 0 && done <= total && elapsed >= 1.0) {
      // Assumes the average rate so far holds: 500 of 1000 bytes after 2 seconds leaves 2 * 500 /
      // 500 = 2 seconds.
      const double left = elapsed * static_cast<double>(total - done) / static_cast<double>(done);
      // Converting a double outside the target's range is undefined, hence the clamp to the 32-bit
      // limits first.
      remaining = static_cast<std::uint32_t>(std::clamp(left, 0.0, 4294967295.0));
    }
    set_rows_fetch_state(state_.rows, model_id_,
                         FetchState{.kind = Kind::Fetching, .percent = percent, .remaining_s = remaining});
    publish(state_, env_);
  }

 private:
  // State and environment are borrowed, so a sink must not outlive the fetch_one call that made
  // it.
  RunnerState& state_;
  const IncludedEnv& env_;
  std::string model_id_;
  velto_base::clock::MonoTime started_;
  // The outer optional tells whether this sink has published yet; the inner one is the percent,
  // empty when the total was unknown.
  std::optional<std::optional<std::uint8_t>> last_;
};

// Runs one download to its end on the calling thread and files the outcome in state.failed and the
// rows. An exception from the fetch passes through, leaving the rows at fetching until run_passes
// corrects them.
void fetch_one(RunnerState& state, const IncludedEnv& env, const ModelRef& model, const std::vector<IncludedModel>& plan) {
  const std::string id(model.id());
  // A pass looks at space before failed when it builds rows, so a leftover entry would show a
  // failed download as a lack of room.
  state.space.erase(id);
  set_rows_fetch_state(state.rows, id, state_of(Kind::Fetching));
  publish(state, env);
  ProgressSink sink(state, env, id);
  // A missing fetch callback becomes an ordinary failure and takes the same retry path.
  auto fetched = env.fetch ? env.fetch(model, [&sink](std::uint64_t d, std::uint64_t t) { sink(d, t); })
                           : std::expected<void, std::string>(std::unexpected(std::string("no downloader")));
  const auto tiers = tiers_of_model(state.rows, id);
  if (fetched) {
    logs::info(kIncludedSettingsTarget, model.speech ? "asr model download completed" : "local model download completed",
               {{"model_id", id}});
    // An entry here means an earlier attempt failed. Erasing it also resets the count, so a later
    // failure starts again at 60 seconds.
    const bool retried = state.failed.erase(id) > 0;
    set_rows_fetch_state(state.rows, id, state_of(Kind::Ready));
    publish(state, env);
    for (auto tier : tiers) {
      // Does nothing if the failure was already reported; otherwise it makes up for a refused
      // recording before the recovery is reported.
      if (retried) record_once(state, env, tier, tel::DownloadResult::Failed);
      if (env.record_signal) {
        (void)env.record_signal(tier, retried ? tel::DownloadResult::ReadyAfterRetry : tel::DownloadResult::Ready);
      }
    }
    // The files are on disk now, so a wanted dictation model can take over in this pass instead of
    // the next.
    switch_dictation_model(state, plan, env);
    return;
  }
  logs::warn(kIncludedTarget, "included model download failed", {{"model_id", id}});
  // A first failure creates the entry with zero attempts, so the increment gives 1 and the delay
  // is 60 seconds, counted from the end of the failed attempt.
  auto& record = state.failed[id];
  record.attempts += 1;
  record.error = fetched.error();
  record.retry_at = env.clock->monotonic() + retry_delay(record.attempts);
  set_rows_fetch_state(state.rows, id, FetchState{.kind = Kind::Failed, .error = fetched.error()});
  publish(state, env);
  for (auto tier : tiers) record_once(state, env, tier, tel::DownloadResult::Failed);
}

}  // namespace

std::chrono::seconds retry_delay(std::uint32_t attempts) {
  if (attempts <= 1) return std::chrono::seconds(60);
  if (attempts == 2) return std::chrono::seconds(300);
  return std::chrono::seconds(900);
}

// Leaves RunnerState alone, so earlier failures and shortages do not show here. Without settings
// there are no rows.
std::vector<IncludedDownload> provisional_included_rows(const IncludedEnv& env) {
  auto settings = env.settings ? env.settings() : std::nullopt;
  if (!settings) return {};
  const auto plan = included_models_plan(*settings, env.profile ? env.profile() : ProfileView{});
  auto rows = base_rows(plan);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!plan[i].model) continue;
    if (installed(env, *plan[i].model)) {
      rows[i].fetch = state_of(Kind::Ready);
    } else {
      rows[i].fetch = offered(env, *plan[i].model) ? state_of(Kind::Waiting) : not_in_this_build();
    }
  }
  return rows;
}

// Works in a fixed order: forget what left the plan, publish a full set of rows, tidy and switch,
// then download one model after another. It blocks for as long as the downloads take.
void run_included_downloads(RunnerState& state, const IncludedEnv& env, RunReason reason) {
  const auto settings = env.settings ? env.settings() : std::nullopt;
  const ProfileView profile = env.profile ? env.profile() : ProfileView{};
  // Missing settings give an empty plan, which clears the remembered failures and shortages below
  // and publishes an empty list.
  const auto plan = settings ? included_models_plan(*settings, profile) : std::vector<IncludedModel>{};

  auto planned = [&](const std::string& id) {
    return std::any_of(plan.begin(), plan.end(), [&](const IncludedModel& r) { return r.model && r.model->id() == id; });
  };
  // run_passes keeps its timer going while either map has an entry, so a model that left the plan
  // must not linger in them.
  std::erase_if(state.failed, [&](const auto& kv) { return !planned(kv.first); });
  std::erase_if(state.space, [&](const auto& kv) { return !planned(kv.first); });

  bool forced = reason == RunReason::Poke;
  // Forces retries on the step from unreachable to reachable, not whenever the hub answers;
  // otherwise each tick would cut the delays short. The hub is not probed when nothing has failed.
  if (reason == RunReason::Timer && !state.failed.empty()) {
    const bool reached = env.hub_reachable && env.hub_reachable();
    forced = reached && state.offline;
    state.offline = !reached;
  }

  state.rows = base_rows(plan);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (!plan[i].model) continue;
    const std::string id(plan[i].model->id());
    auto& fetch = state.rows[i].fetch;
    // Being on disk comes first: a model that may no longer be fetched is still ready if its files
    // are there.
    if (installed(env, *plan[i].model)) {
      fetch = state_of(Kind::Ready);
    } else if (!offered(env, *plan[i].model)) {
      fetch = not_in_this_build();
    } else if (auto space = state.space.find(id); space != state.space.end()) {
      const auto bytes = plan[i].model->download_bytes();
      // Uses the free space measured when the download was held back; the comparison keeps the
      // unsigned difference from wrapping.
      fetch = FetchState{.kind = Kind::NeedsSpace,
                         .needed_bytes = bytes > space->second ? bytes - space->second : 0,
                         .free_bytes = space->second};
    } else if (auto failed = state.failed.find(id); failed != state.failed.end() && !forced) {
      fetch = FetchState{.kind = Kind::Failed, .error = failed->second.error};
    } else {
      fetch = state_of(Kind::Waiting);
    }
  }
  // Published ahead of the slow work, so readers see the whole plan before the first download
  // starts.
  publish(state, env);

  if (reason == RunReason::Launch && settings) remove_former_models(plan, env, profile);
  switch_dictation_model(state, plan, env);

  // Covers models shared by several roles: after a failure or a shortage, the second role must not
  // try the same model again in this pass.
  std::set<std::string> handled;
  for (const auto& row : plan) {
    if (!row.model) continue;
    const std::string id(row.model->id());
    if (handled.contains(id) || installed(env, *row.model) || !offered(env, *row.model)) continue;
    handled.insert(id);
    // A forced pass ignores the delay. Otherwise the model is due from the exact moment retry_at
    // is reached.
    if (auto failed = state.failed.find(id);
        failed != state.failed.end() && !forced && env.clock->monotonic() < failed->second.retry_at) {
      continue;
    }
    // Measured anew for each model, because the download before it used up room. An unknown amount
    // holds nothing back, and an exact fit is enough.
    const auto free = env.free_space ? env.free_space() : std::nullopt;
    if (free && *free < row.model->download_bytes()) {
      // Keeps the timer running in run_passes, so a later pass measures the space again and
      // fetches once there is room.
      state.space[id] = *free;
      set_rows_fetch_state(state.rows, id,
                           FetchState{.kind = Kind::NeedsSpace, .needed_bytes = row.model->download_bytes() - *free,
                                      .free_bytes = *free});
      publish(state, env);
      for (auto tier : tiers_of_model(state.rows, id)) record_once(state, env, tier, tel::DownloadResult::ShortOnSpace);
      continue;
    }
    fetch_one(state, env, *row.model, plan);
  }

  // Downloads may have taken a long time, so setup_step is judged on current settings, not on
  // those read at the start.
  const auto after = env.settings ? env.settings() : std::nullopt;
  if (after && after->setup_step) {
    for (const auto& row : plan) {
      if (!row.model) record_once(state, env, tier_of(row.role), tel::DownloadResult::NotOffered);
    }
  }
}

std::optional<std::vector<IncludedDownload>> included_downloads_snapshot(IncludedDownloadsState& state) {
  velto_base::sync::LockGuard lock(state.rows_mutex);
  // The copy is finished before the lock is released, so the caller gets a list no publication can
  // change.
  return state.rows;
}

namespace {

// Declared ahead because launch_pass and run_passes refer to each other.
void run_passes(const std::shared_ptr<IncludedDownloadsState>& state, const RunnerHost& host,
                const std::function<IncludedEnv()>& make_env, RunReason reason);

// A start that found the runner between passes: the waiting timer is void, a pass runs now.
bool launch_pass(const std::shared_ptr<IncludedDownloadsState>& state, const RunnerHost& host,
                 const std::function<IncludedEnv()>& make_env, RunReason reason) {
  // The job holds its own copies, including a shared pointer that keeps the state alive until it
  // ends. Callers set busy beforehand and must clear it on false.
  return host.launch([state, host, make_env, reason] { run_passes(state, host, make_env, reason); });
}

// Rows a runner left waiting or fetching when it stopped; true when one changed.
bool abandon_unfinished_rows(RunnerState& state) {
  bool changed = false;
  for (auto& r : state.rows) {
    if (r.fetch.kind != Kind::Waiting && r.fetch.kind != Kind::Fetching) continue;
    // Nothing is added to failed, so the next pass may fetch the model without waiting.
    r.fetch = FetchState{.kind = Kind::Failed, .error = "The download stopped before it finished."};
    changed = true;
  }
  return changed;
}

void run_passes(const std::shared_ptr<IncludedDownloadsState>& state, const RunnerHost& host,
                const std::function<IncludedEnv()>& make_env, RunReason reason) {
  const IncludedEnv env = make_env();
  for (;;) {
    try {
      run_included_downloads(state->runner, env, reason);
    } catch (const std::exception& e) {
      // The pass stopped halfway: its rows say so, and the next start runs a new one.
      logs::error(kIncludedTarget, "the included-model runner stopped", {{"error", e.what()}});
      // The rows are corrected while busy is still set, as no other job may touch the runner until
      // then. No timer follows, so a start is needed to go on.
      if (abandon_unfinished_rows(state->runner)) publish(state->runner, env);
      velto_base::sync::LockGuard lock(state->phase_mutex);
      state->busy = false;
      state->poke = false;
      return;
    }
    // Must be read before busy is cleared: from then on another job may own the runner.
    const bool timed = !state->runner.failed.empty() || !state->runner.space.empty();
    std::uint64_t generation = 0;
    {
      velto_base::sync::LockGuard lock(state->phase_mutex);
      // Checking poke and clearing busy under one lock loses no request: a start either sets poke
      // in time for this check or finds busy false and launches a pass itself.
      if (state->poke) {
        state->poke = false;
        reason = RunReason::Poke;
        continue;
      }
      state->busy = false;
      // Names the wait that begins now. If this wait is 1 and a start raises the counter to 2, the
      // timer holding 1 returns without doing anything.
      generation = ++state->wait_generation;
    }
    if (timed && host.after) {
      host.after(std::chrono::duration_cast<std::chrono::milliseconds>(kTimerWait), [state, host, make_env, generation] {
        {
          velto_base::sync::LockGuard lock(state->phase_mutex);
          if (state->busy || state->wait_generation != generation) return;
          state->busy = true;
        }
        if (!launch_pass(state, host, make_env, RunReason::Timer)) {
          velto_base::sync::LockGuard lock(state->phase_mutex);
          state->busy = false;
        }
      });
    }
    return;
  }
}

}  // namespace

void start_included_runner(const std::shared_ptr<IncludedDownloadsState>& state, const RunnerHost& host,
                           std::function<IncludedEnv()> make_env) {
  if (!state) return;
  bool expected = false;
  // The first start wins this exchange and later ones take the path below, since running stays
  // true after a successful launch, even between passes.
  if (state->running.compare_exchange_strong(expected, true)) {
    // Launch is handed out at most once per state, and it is the reason that triggers the removal
    // of former models.
    const RunReason reason = state->started_once.exchange(true) ? RunReason::Poke : RunReason::Launch;
    {
      velto_base::sync::LockGuard lock(state->phase_mutex);
      state->busy = true;
    }
    if (!launch_pass(state, host, make_env, reason)) {
      logs::error(kIncludedTarget, "could not start the included-model runner", {{"error", "the job could not be started"}});
      {
        velto_base::sync::LockGuard lock(state->phase_mutex);
        state->busy = false;
      }
      // Otherwise no later start could bring a runner up until the program restarts.
      state->running.store(false);
    }
    return;
  }
  bool launch_now = false;
  {
    velto_base::sync::LockGuard lock(state->phase_mutex);
    if (state->busy) {
      state->poke = true;
    } else {
      // Claimed under the same lock as the check, so two starts arriving together cannot both
      // launch a pass.
      state->busy = true;
      ++state->wait_generation;
      launch_now = true;
    }
  }
  if (launch_now && !launch_pass(state, host, make_env, RunReason::Poke)) {
    velto_base::sync::LockGuard lock(state->phase_mutex);
    state->busy = false;
  }
  // Shows failed rows as waiting at once, without waiting for the pass. This edits the stored
  // copy, because runner.rows belongs to the running job.
  std::optional<std::vector<IncludedDownload>> changed;
  {
    velto_base::sync::LockGuard lock(state->rows_mutex);
    if (state->rows) {
      bool any = false;
      for (auto& r : *state->rows) {
        if (r.fetch.kind == Kind::Failed) {
          r.fetch = state_of(Kind::Waiting);
          any = true;
        }
      }
      if (any) changed = *state->rows;
    }
  }
  // Emitted from a copy after the lock is gone, so a receiver asking for the snapshot is not
  // blocked by this call.
  if (changed && host.emit) host.emit(*changed);
}

}  // namespace velto_app_lib::settings

// Stands at global scope because a template may be specialised only from a namespace enclosing its
// own. The names below are the JSON text itself, so changing one changes what readers of the rows
// receive.
template <>
struct velto_base::json::Codec<velto_app_lib::settings::FetchState::Kind>
    : velto_base::json::EnumCodec<velto_app_lib::settings::FetchState::Kind> {
  using E = velto_app_lib::settings::FetchState::Kind;
  static constexpr std::string_view expecting = "enum FetchStateKind";
  static constexpr velto_base::json::Name<E> names[] = {{"waiting", E::Waiting},       {"fetching", E::Fetching},
                                                        {"ready", E::Ready},           {"failed", E::Failed},
                                                        {"needsSpace", E::NeedsSpace}, {"unavailable", E::Unavailable}};
};
template <>
struct velto_base::json::Codec<velto_app_lib::settings::UnavailableReason>
    : velto_base::json::EnumCodec<velto_app_lib::settings::UnavailableReason> {
  using E = velto_app_lib::settings::UnavailableReason;
  static constexpr std::string_view expecting = "enum UnavailableReason";
  static constexpr velto_base::json::Name<E> names[] = {{"not_enough_memory", E::NotEnoughMemory},
                                                        {"not_in_this_build", E::NotInThisBuild}};
};
template <>
struct velto_base::json::Codec<velto_app_lib::settings::IncludedRole>
    : velto_base::json::EnumCodec<velto_app_lib::settings::IncludedRole> {
  using E = velto_app_lib::settings::IncludedRole;
  static constexpr std::string_view expecting = "enum IncludedRole";
  static constexpr velto_base::json::Name<E> names[] = {{"dictation", E::Dictation},
                                                        {"meeting_speech", E::MeetingSpeech},
                                                        {"cleanup", E::Cleanup},
                                                        {"meeting_notes", E::MeetingNotes}};
};

namespace velto_app_lib::settings {
namespace {

namespace json = velto_base::json;

// The fetch as the pages read it: its state, then only that state's own members.
struct FetchView {
  Kind state = Kind::Waiting;
  // The outer optional says whether the member belongs to the state, the inner one whether its
  // value is known.
  std::optional<std::optional<std::uint8_t>> percent;
  std::optional<std::optional<std::uint32_t>> remaining_s;
  std::optional<std::string> error;
  std::optional<std::uint64_t> needed_bytes;
  std::optional<std::uint64_t> free_bytes;
  std::optional<UnavailableReason> reason;
};

constexpr auto kFetchView = json::Fields{
    json::req("state", &FetchView::state),
    json::opt_omit("percent", &FetchView::percent),
    json::opt_omit("remainingS", &FetchView::remaining_s),
    json::opt_omit("error", &FetchView::error),
    json::opt_omit("neededBytes", &FetchView::needed_bytes),
    json::opt_omit("freeBytes", &FetchView::free_bytes),
    json::opt_omit("reason", &FetchView::reason),
};

struct FetchCodec {
  [[nodiscard]] static json::Result<FetchState> read(const json::Value& v) {
    auto view = json::read_record<FetchView>(v, "struct FetchState", kFetchView);
    if (!view) return std::unexpected(std::move(view.error()));
    // Absent members fall back to the defaults of FetchState. Members that do not fit the state
    // are accepted here, but write leaves them out.
    FetchState f{.kind = view->state};
    if (view->percent) f.percent = *view->percent;
    if (view->remaining_s) f.remaining_s = *view->remaining_s;
    f.error = view->error.value_or("");
    f.needed_bytes = view->needed_bytes.value_or(0);
    f.free_bytes = view->free_bytes.value_or(0);
    f.reason = view->reason.value_or(UnavailableReason::NotInThisBuild);
    return f;
  }
  static void write(json::Writer& w, const FetchState& f) {
    FetchView view{.state = f.kind};
    switch (f.kind) {
      case Kind::Fetching:
        // Assigning even an empty percent fills the outer optional, so a fetching state carries
        // both members from its start.
        view.percent = f.percent;
        view.remaining_s = f.remaining_s;
        break;
      case Kind::Failed: view.error = f.error; break;
      case Kind::NeedsSpace:
        view.needed_bytes = f.needed_bytes;
        view.free_bytes = f.free_bytes;
        break;
      case Kind::Unavailable: view.reason = f.reason; break;
      default: break;
    }
    json::write_record(w, view, kFetchView);
  }
};

constexpr auto kIncludedDownload = json::Fields{
    json::req("role", &IncludedDownload::role),
    json::req("modelId", &IncludedDownload::model_id),
    json::req("label", &IncludedDownload::label),
    json::req("bytes", &IncludedDownload::bytes),
    json::req<FetchCodec>("fetch", &IncludedDownload::fetch),
    json::req("replacing", &IncludedDownload::replacing),
    json::req("mirrors", &IncludedDownload::mirrors),
};

}  // namespace

}  // namespace velto_app_lib::settings

// kIncludedDownload is local to this file, so the codec announced in the header has to be defined
// here, after it.
VELTO_JSON_RECORD(velto_app_lib::settings::IncludedDownload, "struct IncludedDownload",
                  velto_app_lib::settings::kIncludedDownload)
