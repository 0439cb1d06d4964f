#pragma once
// The included models: for each of four roles the one model this machine keeps on disk without
// the user fetching it, or why the role has none here. Computed from the settings, the memory
// size and the local profile on every use; never stored.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_asr/models.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/llm/local_model.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_app_lib::settings {

enum class IncludedRole : std::uint8_t { Dictation, MeetingSpeech, Cleanup, MeetingNotes };
inline constexpr std::array<IncludedRole, 4> kIncludedRoles = {IncludedRole::Dictation, IncludedRole::MeetingSpeech,
                                                               IncludedRole::Cleanup, IncludedRole::MeetingNotes};
// "Dictation", "MeetingSpeech", "Cleanup", "MeetingNotes", as logs name a role.
std::string_view included_role_log_name(IncludedRole role);

enum class UnavailableReason : std::uint8_t { NotEnoughMemory, NotInThisBuild };

// A row of one of the two built-in catalogues, never a copy.
struct ModelRef {
  const velto_asr::models::ModelCatalogEntry* speech = nullptr;
  const velto_core::llm::LocalModelEntry* local = nullptr;

  static ModelRef of(const velto_asr::models::ModelCatalogEntry* row) { return {row, nullptr}; }
  static ModelRef of(const velto_core::llm::LocalModelEntry* row) { return {nullptr, row}; }
  std::string_view id() const { return speech ? std::string_view(speech->id) : std::string_view(local->model_id); }
  std::uint64_t download_bytes() const { return speech ? speech->download_bytes : local->size_bytes; }
  // The speech row's hub repository; empty for a local row or a hand-placed model.
  std::string_view hub_repo() const;
  friend bool operator==(const ModelRef& a, const ModelRef& b) { return a.speech == b.speech && a.local == b.local; }
};

using velto_asr::models::ModelCatalogEntry;
// The catalogue row a configured speech model id stands for (ids of earlier releases map to
// their successor); none for an unknown id or a row that may not be chosen.
const ModelCatalogEntry* resolve_speech_model_id(std::span<const ModelCatalogEntry> catalog, std::string_view id);
// The models this build lets the user dictate with, in catalogue order.
std::vector<const ModelCatalogEntry*> dictation_model_candidates(std::span<const ModelCatalogEntry> catalog);

// What the plan reads of the machine: memory in whole GiB and the local profile's table.
struct ProfileView {
  std::optional<std::uint32_t> ram_gb;
  const velto_core::llm::ModelTable* table = nullptr;  // none: the base table
  velto_core::config::LocalCleanupSize default_size = velto_core::config::LocalCleanupSize::Small;
  velto_core::trace::LocalProfileLevel level = velto_core::trace::LocalProfileLevel::Base;
  // Whether a local model server runtime is set up here. The notes model runs on nothing else,
  // so without one it is not offered (nor fetched): a download nothing could run.
  bool local_server = true;
};

// The meeting-notes model of a profile level's table.
const velto_core::llm::LocalModelEntry* notes_model_of(velto_core::trace::LocalProfileLevel level);

struct IncludedModel {
  IncludedRole role = IncludedRole::Dictation;
  std::optional<ModelRef> model;
  UnavailableReason reason = UnavailableReason::NotInThisBuild;  // when there is no model
  std::optional<ModelRef> in_force;
};

IncludedModel included_model_for_role(IncludedRole role, const velto_core::config::AppConfig& settings,
                                      const ProfileView& profile);
// Four rows, in role order.
std::vector<IncludedModel> included_models_plan(const velto_core::config::AppConfig& settings,
                                                const ProfileView& profile);
std::vector<ModelRef> models_for_role(IncludedRole role, const ProfileView& profile);
// The display label of a download row: "Standard", "Instant", "Meeting notes", "Tiny", "Small",
// "Large" or "Cleanup".
std::string included_model_label(IncludedRole role, const ModelRef& model);
// Models earlier releases kept for a role, which the downloads remove once they are not needed.
std::vector<std::pair<IncludedRole, ModelRef>> former_included_models();
bool model_still_referenced(const ModelRef& model, const velto_core::config::AppConfig& settings,
                            const ProfileView& profile);
// Makes `model_id` the dictation model in force when it is the wanted one and not in force yet;
// true when `asr_model` changed. Saving is the caller's.
bool set_dictation_model_in_force(velto_core::config::AppConfig& settings, std::string_view model_id,
                                  const ProfileView& profile);
// Whether the model id is the model of a plan row.
bool is_included_model(const velto_core::config::AppConfig& settings, const ProfileView& profile,
                       std::string_view model_id);

}  // namespace velto_app_lib::settings
