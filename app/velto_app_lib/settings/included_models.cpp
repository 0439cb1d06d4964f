/*
 * Works out which built-in model each role should have on this machine and which one it uses now,
 * from the settings and a ProfileView alone. included_model_for_role decides a single role, and
 * the plan, the reference check and the dictation switch are built on it, so a change there
 * reaches them too. models_for_role answers the wider question of what a role could use, without
 * looking at the settings. Only set_dictation_model_in_force writes anything, and that is the
 * AppConfig it is given.
 */
#include "velto_app_lib/settings/included_models.hpp"

#include <algorithm>

#include "velto_core/llm/local_model_catalogue.hpp"
#include "velto_core/llm/local_runtime/load_figures.hpp"

namespace velto_app_lib::settings {
namespace {

namespace amodels = velto_asr::models;
namespace llm = velto_core::llm;
using velto_core::config::AppConfig;
using velto_core::trace::LocalProfileLevel;

// Ids of earlier releases that stand for the standard model now.
constexpr std::array<std::string_view, 4> kFormerStandardIds = {"parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-0.6b-v3-int4",
                                                                "whisper-tiny", "whisper-small"};
constexpr std::string_view kFormerCleanup = "glimra-2b-q4-k-m";
// Also the current notes model of the levels other than Gpu, through notes_model_of, so changing
// it changes the plan as well as the clean-up list.
constexpr std::string_view kFormerNotes = "qwen3-5-4b-q4-k-m";

// A missing table means the base one whatever p.level says, while the notes model goes by p.level,
// so callers should set both from the same level.
const llm::ModelTable& table_of(const ProfileView& p) {
  return p.table ? *p.table : llm::profile_model_table(LocalProfileLevel::Base);
}

// The streaming id must have a catalogue row: the lookup is not checked here, and a ModelRef with
// two null pointers cannot answer id().
ModelRef streaming_row() { return ModelRef::of(amodels::find_catalog_entry(amodels::kStreamingModelId)); }

// Unknown memory does not rule the notes model out. With a known size, 7 is refused and 8 passes.
bool notes_ruled_out(const ProfileView& p) { return p.ram_gb && *p.ram_gb < 8; }
// The notes model of the profile, when this machine could run it.
const llm::LocalModelEntry* runnable_notes_model(const ProfileView& p) { return p.local_server ? notes_model_of(p.level) : nullptr; }

}  // namespace

std::string_view included_role_log_name(IncludedRole role) {
  switch (role) {
    case IncludedRole::Dictation: return "Dictation";
    case IncludedRole::MeetingSpeech: return "MeetingSpeech";
    case IncludedRole::Cleanup: return "Cleanup";
    case IncludedRole::MeetingNotes: return "MeetingNotes";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "Dictation";
}

std::string_view ModelRef::hub_repo() const {
  if (!speech) return {};
  const auto* hub = std::get_if<amodels::HubSource>(&speech->source);
  return hub ? std::string_view(hub->repo) : std::string_view();
}

// Maps a former id first, then accepts the standard and streaming ids alone, and last asks the
// given catalogue for an enabled row. The comparison is exact, so "whisper-small" becomes the
// standard model and "Whisper-Small" gives null.
const ModelCatalogEntry* resolve_speech_model_id(std::span<const ModelCatalogEntry> catalog, std::string_view id) {
  std::string_view row_id = id;
  if (std::find(kFormerStandardIds.begin(), kFormerStandardIds.end(), id) != kFormerStandardIds.end()) {
    row_id = amodels::kTdtModelId;
  }
  if (row_id != amodels::kTdtModelId && row_id != amodels::kStreamingModelId) return nullptr;
  const auto* row = amodels::find_catalog_entry(catalog, row_id);
  return row != nullptr && row->enabled ? row : nullptr;
}

std::vector<const ModelCatalogEntry*> dictation_model_candidates(std::span<const ModelCatalogEntry> catalog) {
  std::vector<const ModelCatalogEntry*> out;
  // Must stay a reference: the addresses collected here point into the caller's catalogue, which
  // has to outlive the result.
  for (const auto& row : catalog) {
    if (row.enabled) out.push_back(&row);
  }
  return out;
}

const llm::LocalModelEntry* notes_model_of(LocalProfileLevel level) {
  return llm::local_model_entry(level == LocalProfileLevel::Gpu ? "gemma-4-e4b-it-qat-ud-q4-k-xl" : kFormerNotes);
}

IncludedModel included_model_for_role(IncludedRole role, const AppConfig& settings, const ProfileView& profile) {
  IncludedModel row;
  row.role = role;
  const auto catalog = amodels::model_catalog();
  switch (role) {
    case IncludedRole::Dictation: {
      const ModelCatalogEntry* wanted = nullptr;
      if (settings.dictation_model.picked) wanted = resolve_speech_model_id(catalog, *settings.dictation_model.picked);
      // An unset pick and one that no longer resolves end alike, with the streaming model.
      row.model = wanted ? ModelRef::of(wanted) : streaming_row();
      // Independent of the pick, so model and in_force can differ until the switch is made. An
      // unknown asr_model leaves in_force empty.
      if (settings.asr_model) {
        if (const auto* now = resolve_speech_model_id(catalog, *settings.asr_model)) row.in_force = ModelRef::of(now);
      }
      break;
    }
    case IncludedRole::MeetingSpeech:
      row.model = streaming_row();
      row.in_force = row.model;
      break;
    case IncludedRole::Cleanup: {
      // A configured size that the table lacks gives way to the profile's default: Large on the
      // base table with default Small yields glimra-2b-q4-k-m.
      const auto& choice = llm::local_cleanup_choice(table_of(profile), profile.default_size, settings.local_cleanup_size);
      row.model = ModelRef::of(llm::local_model_entry(choice.model.model_id));
      // ModelRef::of on a null row still fills the optional, so it is emptied here, before
      // in_force copies it; otherwise callers would call id() on a null row.
      if (!row.model->local) row.model.reset();
      row.in_force = row.model;
      break;
    }
    case IncludedRole::MeetingNotes:
      // Memory is tested first, so a small machine without a local server reports NotEnoughMemory.
      if (notes_ruled_out(profile)) {
        row.reason = UnavailableReason::NotEnoughMemory;
      } else if (const auto* notes = runnable_notes_model(profile)) {
        row.model = ModelRef::of(notes);
        row.in_force = row.model;
      } else {
        row.reason = UnavailableReason::NotInThisBuild;
      }
      break;
  }
  return row;
}

std::vector<IncludedModel> included_models_plan(const AppConfig& settings, const ProfileView& profile) {
  std::vector<IncludedModel> plan;
  for (auto role : kIncludedRoles) plan.push_back(included_model_for_role(role, settings, profile));
  return plan;
}

std::vector<ModelRef> models_for_role(IncludedRole role, const ProfileView& profile) {
  std::vector<ModelRef> out;
  switch (role) {
    case IncludedRole::Dictation:
      for (const auto* row : dictation_model_candidates(amodels::model_catalog())) out.push_back(ModelRef::of(row));
      break;
    case IncludedRole::MeetingSpeech: out.push_back(streaming_row()); break;
    case IncludedRole::Cleanup:
      for (const auto& [size, choice] : llm::local_runtime::local_cleanup_size_options(table_of(profile))) {
        if (const auto* row = llm::local_model_entry(choice.model.model_id)) out.push_back(ModelRef::of(row));
      }
      break;
    case IncludedRole::MeetingNotes:
      // The same two conditions as in the plan, so a notes model the plan refuses is not listed
      // here either.
      if (!notes_ruled_out(profile)) {
        if (const auto* notes = runnable_notes_model(profile)) out.push_back(ModelRef::of(notes));
      }
      break;
  }
  return out;
}

std::string included_model_label(IncludedRole role, const ModelRef& model) {
  if (model.speech) return model.speech->tier;
  // The role is tested before the id because one row can serve two roles: the Gpu notes model is
  // also the "Large" cleanup model.
  if (role == IncludedRole::MeetingNotes) return "Meeting notes";
  const auto id = model.id();
  if (id == "glimra-0-8b-q4-k-m") return "Tiny";
  if (id == "glimra-2b-q4-k-m") return "Small";
  if (id == "gemma-4-e4b-it-qat-ud-q4-k-xl") return "Large";
  return "Cleanup";
}

// Being listed does not mean being unused: both models still serve the base profile, so
// model_still_referenced has to be asked before one is removed.
std::vector<std::pair<IncludedRole, ModelRef>> former_included_models() {
  std::vector<std::pair<IncludedRole, ModelRef>> out;
  if (const auto* row = llm::local_model_entry(kFormerCleanup)) out.emplace_back(IncludedRole::Cleanup, ModelRef::of(row));
  if (const auto* row = llm::local_model_entry(kFormerNotes)) out.emplace_back(IncludedRole::MeetingNotes, ModelRef::of(row));
  return out;
}

// Collects the id and repository of every model the plan or a role's choices name, plus the raw
// pick, then looks for a match on either.
bool model_still_referenced(const ModelRef& model, const AppConfig& settings, const ProfileView& profile) {
  struct Ref {
    std::string id;
    std::string repo;
  };
  std::vector<Ref> refs;
  auto add = [&](const ModelRef& m) { refs.push_back({std::string(m.id()), std::string(m.hub_repo())}); };
  for (const auto& row : included_models_plan(settings, profile)) {
    if (row.model) add(*row.model);
    if (row.in_force) add(*row.in_force);
  }
  // Adds what is on offer but not chosen, so a cleanup size of the current table stays referenced
  // while another size is configured.
  for (auto role : kIncludedRoles) {
    for (const auto& m : models_for_role(role, profile)) add(m);
  }
  // The pick is added under its own spelling too. "whisper-small" keeps that id, with the
  // repository of the standard model it resolves to.
  if (settings.dictation_model.picked) {
    const auto* resolved = resolve_speech_model_id(amodels::model_catalog(), *settings.dictation_model.picked);
    refs.push_back({*settings.dictation_model.picked, resolved ? std::string(ModelRef::of(resolved).hub_repo()) : ""});
  }
  const auto repo = model.hub_repo();
  return std::any_of(refs.begin(), refs.end(), [&](const Ref& r) {
    // Local rows have an empty repository, so without the emptiness test any local model would
    // match every other one.
    return r.id == model.id() || (!repo.empty() && r.repo == repo);
  });
}

bool set_dictation_model_in_force(AppConfig& settings, std::string_view model_id, const ProfileView& profile) {
  const auto row = included_model_for_role(IncludedRole::Dictation, settings, profile);
  // Refuses a model that is no longer wanted, for instance when the pick changed during its
  // download.
  if (!row.model || row.model->id() != model_id) return false;
  // Compares resolved ids: an asr_model of "parakeet-tdt-0.6b-v3-int4" already counts as the
  // standard model and is left as it is.
  if (row.in_force && row.in_force->id() == model_id) return false;
  settings.asr_model = std::string(model_id);
  return true;
}

bool is_included_model(const AppConfig& settings, const ProfileView& profile, std::string_view model_id) {
  const auto plan = included_models_plan(settings, profile);
  // Looks at model and not at in_force, so a dictation model that is in use but not wanted does
  // not count.
  return std::any_of(plan.begin(), plan.end(), [&](const IncludedModel& r) { return r.model && r.model->id() == model_id; });
}

}  // namespace velto_app_lib::settings
