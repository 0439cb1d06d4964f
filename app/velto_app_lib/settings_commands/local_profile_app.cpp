/*
 * Keeps the profile cell in step with what is known of this machine. Facts, probe, runtime build
 * and stored speed verdicts go into a classification that fills an empty cell; a later verdict
 * re-decides level and size from the classes and probe already stored there. Both writers replace
 * the cell's content under its classify_mutex, then leave that lock before the shared follow-up
 * step compares old with new. That step stops the runtime if the model in force changed, and tells
 * downloads and windows.
 */
#include "velto_app_lib/settings_commands/local_profile_app.hpp"

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/included_models.hpp"
#include "velto_app_lib/settings/startup_services.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace llm = velto_core::llm;
namespace logs = velto_base::logging;
using velto_core::config::LocalCleanupSize;
using velto_core::trace::LocalProfileLevel;

constexpr std::string_view kLocalProfileTarget = "velto_app::local_profile";

std::string_view size_text(LocalCleanupSize size) { return size == LocalCleanupSize::Large ? "large" : "small"; }

// "none" stands for a model without a stored verdict. The switch has no default case, so the last
// return only covers a value outside the enumerators.
std::string verdict_text(std::optional<settings::SpeedVerdict> v) {
  if (!v) return "none";
  switch (*v) {
    case settings::SpeedVerdict::Meets: return "meets";
    case settings::SpeedVerdict::CleanupToSmall: return "cleanup_to_small";
    case settings::SpeedVerdict::MoveUp: return "move_up";
    case settings::SpeedVerdict::Stays: return "stays";
  }
  return "none";
}

// Without a machine state or its sampler the facts come back empty, and the log then shows chip
// and memory as "unknown".
MachineFacts current_machine_facts(shell::App& app) {
  MachineFacts facts;
  auto platform = app.states().machine.get();
  if (!platform || !platform->sampler) return facts;
  const auto& system = platform->sampler->system_facts();
  facts.chip = system.chip;
  facts.ram_gb = system.ram_gb;
  for (const auto& a : platform->sampler->gpu_adapters_snapshot()) facts.adapters.push_back({a.name, a.dedicated_mib, a.software});
  return facts;
}

// None when the application has no data folder; callers pass that on as it is, so the reader of
// the file has to accept an absent path.
std::optional<std::filesystem::path> data_file(shell::App& app, std::string_view name) {
  if (!app.paths().data_dir) return std::nullopt;
  return *app.paths().data_dir / name;
}

settings::SpeedCheckStore stored_verdicts(shell::App& app) {
  return settings::load_speed_check_store(data_file(app, settings::kSpeedCheckFile));
}

// An empty cell counts as Base with the small size. A first classification that ends in Base and
// Small therefore compares as no change. The result holds the table's address, so the table has to
// outlive it.
settings::ProfileInForce in_force_of(const std::optional<settings::LocalProfile>& p) {
  if (!p) return {&llm::profile_model_table(LocalProfileLevel::Base), LocalCleanupSize::Small};
  return {&llm::profile_model_table(p->level), p->default_size};
}
LocalProfileLevel level_of(const std::optional<settings::LocalProfile>& p) { return p ? p->level : LocalProfileLevel::Base; }

// Copies the size out under the settings lock. None means either that there are no settings or
// that the user has not picked a size.
std::optional<LocalCleanupSize> configured_size(shell::App& app) {
  auto st = app.states().settings;
  if (!st) return std::nullopt;
  velto_base::sync::LockGuard lock(st->settings_lock);
  return st->config.local_cleanup_size;
}

// After a new profile is in the cell (and the classification lock released): a changed model
// in force, unless a meeting runs, asks language-model work to give way, stops the local runtime
// and clears its launch plan, so that its next start loads the new model; the downloads and
// windows hear of it.
void after_profile_change(shell::App& app, const std::optional<settings::LocalProfile>& before,
                          const settings::LocalProfile& after) {
  const auto old_force = in_force_of(before);
  const auto new_force = in_force_of(after);
  // Example: from an empty cell to Base and Small nothing happens here; from an empty cell to Gpu
  // and Large everything below is considered.
  if (level_of(before) == after.level && old_force.default_size == new_force.default_size) return;
  // During a meeting the running server is left alone, but the downloads and windows below are
  // still told of the new profile.
  const bool meeting = app.process().meeting_session_active.load() != 0 || meeting::meeting_is_live(app);
  if (!meeting && cleanup_choice_changed(old_force, level_of(before), new_force, after.level, configured_size(app))) {
    meeting::preempt_background_llm_work(app);
    const auto& services = *app.states().services;
    local_cleanup::stop_local_cleanup_runtime(*services.local_cleanup);
    if (services.local_runtime) services.local_runtime->local_runtime_invalidate_plan();
  }
  settings::start_included_downloads(app);
  attention::emit_settings_changed(app);
}

}  // namespace

// Both sides are resolved with the same configured size, so a change of default counts only when
// it leads to another cleanup model. A configured size the table lacks falls back: Large on the
// Base table gives the small model.
bool cleanup_choice_changed(const settings::ProfileInForce& before, LocalProfileLevel before_level,
                            const settings::ProfileInForce& after, LocalProfileLevel after_level,
                            std::optional<LocalCleanupSize> configured) {
  const auto& a = llm::local_cleanup_choice(*before.table, before.default_size, configured);
  const auto& b = llm::local_cleanup_choice(*after.table, after.default_size, configured);
  // Notes models are compared by address, not content; two null pointers count as equal.
  const auto* notes_a = settings::notes_model_of(before_level);
  const auto* notes_b = settings::notes_model_of(after_level);
  return !(a == b) || notes_a != notes_b;
}

// Can be called from several places: a cell that is filled already makes it return without a log
// line or an announcement.
void classify_local_profile(shell::App& app) {
  auto cell = app.states().local_profile;
  if (!cell) return;
  std::optional<settings::LocalProfile> before;
  settings::LocalProfile published;
  {
    // The emptiness check comes after taking the lock. Of two callers that both saw an empty cell,
    // the second waits here, finds the first one's profile and returns without probing again.
    velto_base::sync::LockGuard classifying(cell->classify_mutex);
    if (cell->get()) return;
    ClassifyInputs in;
    in.record_path = data_file(app, kMachineRecordFile);
    in.facts = current_machine_facts(app);
    // Handed over as a callable, so the probe runs only if the classification asks for it. It
    // borrows the application by reference and gives none when no probe function is set.
    in.probe = [&app]() -> std::optional<BackendProbe> {
      const auto& launch = app.states().services->local_cleanup->launch;
      if (!launch.backend_probe) return std::nullopt;
      return launch.backend_probe();
    };
    in.verdicts = stored_verdicts(app);
    // Without a build function, or when it reports no build, the runtime keeps its default value.
    if (const auto& launch = app.states().services->local_cleanup->launch; launch.runtime_build) {
      if (auto build = launch.runtime_build()) in.runtime = *build;
    }
    auto classified = classify_machine(in);
    // Leaves the cell empty, so the next call tries the classification again.
    if (!classified) return;
    const auto& p = classified->profile;
    // Both keys serve the log line only. They look up the verdicts for the Base small model and
    // the Gpu large model, whichever level was chosen.
    const auto base_key =
        llm::local_runtime::speed_check_key(llm::profile_model_table(LocalProfileLevel::Base).small, p.probe, p.runtime);
    // The large slot is optional and is dereferenced unchecked, so the Gpu table must keep a large
    // model.
    const auto large_key =
        llm::local_runtime::speed_check_key(*llm::profile_model_table(LocalProfileLevel::Gpu).large, p.probe, p.runtime);
    logs::info(kLocalProfileTarget, "local model profile classified",
               {{"source", probe_source_text(classified->source)},
                {"adapters", adapters_summary(classified->facts.adapters)},
                {"chip", classified->facts.chip.value_or("unknown")},
                {"ram_gb", classified->facts.ram_gb ? std::to_string(*classified->facts.ram_gb) : std::string("unknown")},
                {"apple_silicon", classified->facts.apple_silicon},
                {"backend", llm::local_runtime::backend_name(p.probe.backend)},
                {"device", p.probe.device.value_or("none")},
                {"runtime", p.runtime},
                {"class", velto_core::trace::name_of(p.machine_class)},
                {"reason", profile_reason_text(classified->reason)},
                {"base_verdict", verdict_text(settings::find_speed_verdict(in.verdicts, base_key))},
                {"large_verdict", verdict_text(settings::find_speed_verdict(in.verdicts, large_key))},
                {"profile", velto_core::trace::name_of(p.level)},
                {"default_size", size_text(p.default_size)}});
    // The old value is empty here, because the check above ran under this same lock. The copy in
    // published is needed since p refers into classified, which ends with this block.
    before = cell->exchange(p);
    published = p;
  }
  after_profile_change(app, before, published);
}

// May do the whole classification, follow-up included, on the calling thread. Afterwards the cell
// can still be missing or empty; cell.get() passes the cell's own address, not its profile, and
// leaves both cases to profile_in_force.
settings::ProfileInForce current_local_profile(shell::App& app) {
  auto cell = app.states().local_profile;
  if (cell && !cell->get()) classify_local_profile(app);
  return settings::profile_in_force(cell.get());
}

// Does nothing while the cell is empty: there is no machine class or probe to decide from, and a
// later classification reads the stored verdicts itself.
void apply_speed_verdict(shell::App& app, const settings::SpeedCheckStore& verdicts) {
  auto cell = app.states().local_profile;
  if (!cell) return;
  std::optional<settings::LocalProfile> before;
  settings::LocalProfile after;
  {
    velto_base::sync::LockGuard classifying(cell->classify_mutex);
    auto current = cell->get();
    if (!current) return;
    // Class, probe and runtime come from the profile in the cell, so a new verdict costs no new
    // probe. Only level and default size are replaced in the copy.
    const auto decision = decide_profile(current->machine_class, current->probe, verdicts, current->runtime);
    after = *current;
    after.level = decision.level;
    after.default_size = decision.default_size;
    before = cell->exchange(after);
  }
  // A verdict that confirms the present level and size stays silent: no log line, no stopped
  // runtime, no event to the windows.
  if (before && before->level == after.level && before->default_size == after.default_size) return;
  logs::info(kLocalProfileTarget, "local model profile changed",
             {{"old", velto_core::trace::name_of(level_of(before))},
              {"new", velto_core::trace::name_of(after.level)},
              {"old_size", size_text(in_force_of(before).default_size)},
              {"new_size", size_text(after.default_size)}});
  after_profile_change(app, before, after);
}

}  // namespace velto_app_lib::settings_commands
