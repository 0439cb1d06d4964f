// The dictation's speech model: the setting, or the wanted one when unset, and why it cannot be had.
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/included_models.hpp"
#include "velto_asr/models.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation {
namespace {

// The setting's model, or, while it names none, the one the included models want for dictation
// (the one the downloads fetch first), so that nothing changes under the user when it arrives.
std::string configured_asr_model_id(settings::AppState& state) {
  velto_core::config::AppConfig config;
  {
    velto_base::sync::LockGuard lock(state.settings_lock);
    config.asr_model = state.config.asr_model;
    config.dictation_model = state.config.dictation_model;
  }
  if (!config.asr_model || config.asr_model->empty()) {
    const auto wanted = settings::included_model_for_role(settings::IncludedRole::Dictation, config, {});
    if (wanted.model) return std::string(wanted.model->id());
    return std::string(velto_asr::models::kStreamingModelId);
  }
  return velto_asr::models::resolve_retired_model_id(*config.asr_model);
}

}  // namespace

std::optional<std::string> effective_asr_model_id(settings::AppState& state, const ModelAbsence& absence) {
  auto id = configured_asr_model_id(state);
  if (absence && absence(id)) return std::nullopt;
  return id;
}

std::optional<std::string> dictation_model_absence(settings::AppState& state, const ModelAbsence& absence) {
  if (!absence) return std::nullopt;
  return absence(configured_asr_model_id(state));
}

std::uint64_t now_unix_ms() { return velto_base::clock::unix_ms(velto_base::clock::real_clock()); }

}  // namespace velto_app_lib::dictation
