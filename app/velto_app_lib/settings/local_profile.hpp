#pragma once
// The machine's local profile as the rest of the program reads it: which model table is in
// force and which size it recommends. The cell stays empty until a classification fills it;
// until then every reader uses the base table and the small size.
#include <optional>
#include <string>

#include "velto_base/sync/mutex.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/llm/local_model.hpp"
#include "velto_core/llm/local_runtime/load_figures.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::settings {

struct AppState;

struct LocalProfile {
  velto_core::llm::local_runtime::BackendProbe probe;
  velto_core::trace::LocalProfileLevel level = velto_core::trace::LocalProfileLevel::Base;  // of the table in force
  velto_core::config::LocalCleanupSize default_size = velto_core::config::LocalCleanupSize::Small;
  velto_core::trace::LocalProfileLevel machine_class = velto_core::trace::LocalProfileLevel::Base;
  // The build tag of the server the probe was made with, which the speed verdicts' keys carry.
  std::string runtime = std::string(velto_core::llm::local_runtime::kRuntimeBuildTag);
};

// The process-wide profile cell, managed by the application.
class LocalProfileCell {
 public:
  std::optional<LocalProfile> get() const;
  void put(LocalProfile profile);
  // Puts the profile in and gives the one it replaces.
  std::optional<LocalProfile> exchange(LocalProfile profile);

  // Serialises classifying and re-deciding on a new verdict; taken before the cell's own lock.
  velto_base::sync::Mutex classify_mutex;

 private:
  mutable velto_base::sync::Mutex mutex_;
  std::optional<LocalProfile> profile_ VELTO_GUARDED_BY(mutex_);
};

struct ProfileInForce {
  const velto_core::llm::ModelTable* table;
  velto_core::config::LocalCleanupSize default_size;
};
// The cell's table and size; the base table and small when there is no cell or it is empty.
ProfileInForce profile_in_force(const LocalProfileCell* cell);

// The local cleanup model in force: the configured size when the table has it, else the
// profile's recommendation. Reads `local_cleanup_size` under the settings lock, then the cell.
velto_core::llm::ModelTableEntry chosen_local_cleanup_model(shell::App& app);
velto_core::llm::ModelTableEntry chosen_local_cleanup_model(AppState* state, const LocalProfileCell* cell);

}  // namespace velto_app_lib::settings
