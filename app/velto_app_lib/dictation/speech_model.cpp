// The dictation's speech model: the setting, or the default when unset, and why it cannot be had.
#include <fmt/format.h>

#include "velto_app_lib/dictation/hotkey_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_asr/models.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation {
namespace {

// The dictation model when the setting names none: the batch model of the included tier.
constexpr std::string_view kDefaultDictationModel = "parakeet-tdt-0.6b-v3-int8-prs";

std::string configured_asr_model_id(settings::AppState& state) {
  std::optional<std::string> id;
  {
    velto_base::sync::LockGuard lock(state.settings_lock);
    id = state.config.asr_model;
  }
  if (!id || id->empty()) return std::string(kDefaultDictationModel);
  return velto_asr::models::resolve_retired_model_id(*id);
}

}  // namespace

std::optional<std::string> effective_asr_model_id(settings::AppState& state, const ModelAbsence& absence) {
  auto id = configured_asr_model_id(state);
  if (absence && absence(id)) return std::nullopt;
  return id;
}

std::optional<std::string> dictation_model_absence(settings::AppState& state, const ModelAbsence& absence) {
  if (!absence) return std::nullopt;
  const auto id = configured_asr_model_id(state);
  auto why = absence(id);
  if (!why) return std::nullopt;
  return fmt::format("The dictation model \"{}\" isn't on this computer: {}.", id, *why);
}

std::uint64_t now_unix_ms() { return velto_base::clock::unix_ms(velto_base::clock::real_clock()); }

}  // namespace velto_app_lib::dictation
