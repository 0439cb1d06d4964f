/*
 * Checks the plan, the dictation switch, the labels and the reference check against the built-in
 * catalogues and profile tables, so a changed model id or size table shows up here as a failure.
 * Each case builds a ProfileView with view_of and an AppConfig with few settings, then compares
 * model ids as text. The expected ids are written out in full and have to be changed together with
 * the tables.
 */
#include "velto_app_lib/settings/included_models.hpp"

#include <gtest/gtest.h>

#include "velto_core/llm/local_model_catalogue.hpp"

namespace velto_app_lib::settings {
namespace {

using velto_core::config::AppConfig;
using velto_core::config::LocalCleanupSize;
using velto_core::trace::LocalProfileLevel;

// Table and level come from the same argument, so the cleanup and notes rows describe one profile.
ProfileView view_of(LocalProfileLevel level, std::optional<std::uint32_t> ram = 16,
                    LocalCleanupSize size = LocalCleanupSize::Small) {
  // The values follow the field order of ProfileView. local_server is left at true, so a missing
  // notes model in these cases comes from memory.
  return {ram, &velto_core::llm::profile_model_table(level), size, level};
}

// Gives an empty row a text of its own, so that the case tables can hold plain strings.
std::string id_or_none(const std::optional<ModelRef>& m) { return m ? std::string(m->id()) : "none"; }

TEST(IncludedModelsPlan, RowsByLevelMemoryAndSettings) {
  struct Case {
    LocalProfileLevel level;
    std::optional<std::uint32_t> ram;
    LocalCleanupSize default_size;
    std::optional<LocalCleanupSize> configured;
    std::string cleanup, notes;
  };
  // The rows cover both sides of the memory limit (7 and 8) and an unknown size, a configured
  // Large that the base table lacks, and on Gpu the default size with and without a configured one
  // that overrides it.
  const Case cases[] = {
      {LocalProfileLevel::Low, 16, LocalCleanupSize::Small, {}, "glimra-0-8b-q4-k-m", "qwen3-5-4b-q4-k-m"},
      {LocalProfileLevel::Base, 7, LocalCleanupSize::Small, {}, "glimra-2b-q4-k-m", "none"},
      {LocalProfileLevel::Base, std::nullopt, LocalCleanupSize::Small, {}, "glimra-2b-q4-k-m", "qwen3-5-4b-q4-k-m"},
      {LocalProfileLevel::Base, 8, LocalCleanupSize::Small, LocalCleanupSize::Large, "glimra-2b-q4-k-m", "qwen3-5-4b-q4-k-m"},
      {LocalProfileLevel::Gpu, 32, LocalCleanupSize::Large, {}, "gemma-4-e4b-it-qat-ud-q4-k-xl", "gemma-4-e4b-it-qat-ud-q4-k-xl"},
      {LocalProfileLevel::Gpu, 32, LocalCleanupSize::Small, {}, "glimra-2b-q4-k-m", "gemma-4-e4b-it-qat-ud-q4-k-xl"},
      {LocalProfileLevel::Gpu, 32, LocalCleanupSize::Large, LocalCleanupSize::Small, "glimra-2b-q4-k-m",
       "gemma-4-e4b-it-qat-ud-q4-k-xl"},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.local_cleanup_size = c.configured;
    const auto plan = included_models_plan(config, view_of(c.level, c.ram, c.default_size));
    // Stops the test on a wrong size, since the lines below index the plan by role order.
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(id_or_none(plan[0].model), "nemotron-speech-streaming-en-0.6b");
    // No asr_model is set in these cases, so nothing is in force for dictation, while the wanted
    // model is still the streaming one.
    EXPECT_FALSE(plan[0].in_force);
    EXPECT_EQ(id_or_none(plan[1].model), "nemotron-speech-streaming-en-0.6b");
    EXPECT_EQ(id_or_none(plan[2].model), c.cleanup);
    EXPECT_EQ(id_or_none(plan[3].model), c.notes);
    // NotInThisBuild is the default reason, so this value shows that the memory branch was taken.
    if (c.notes == "none") { EXPECT_EQ(plan[3].reason, UnavailableReason::NotEnoughMemory); }
  }
}

TEST(IncludedModelsPlan, DictationRowFollowsThePickAndTheModelInForce) {
  struct Case {
    std::optional<std::string> picked, asr_model;
    std::string model, in_force;
  };
  // The pick decides the model column and asr_model the in_force column, each without the other.
  // The former ids "whisper-small" and "parakeet-tdt-0.6b-v3-int4" both lead to the standard
  // model, and "gone-model" leads to none.
  const Case cases[] = {
      {"whisper-small", std::nullopt, "parakeet-tdt-0.6b-v3-int8-prs", "none"},
      {"Whisper-Small", std::nullopt, "nemotron-speech-streaming-en-0.6b", "none"},  // case matters
      {std::nullopt, "parakeet-tdt-0.6b-v3-int4", "nemotron-speech-streaming-en-0.6b", "parakeet-tdt-0.6b-v3-int8-prs"},
      {std::nullopt, "gone-model", "nemotron-speech-streaming-en-0.6b", "none"},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.dictation_model.picked = c.picked;
    config.asr_model = c.asr_model;
    const auto row = included_model_for_role(IncludedRole::Dictation, config, view_of(LocalProfileLevel::Base));
    EXPECT_EQ(id_or_none(row.model), c.model);
    EXPECT_EQ(id_or_none(row.in_force), c.in_force);
  }

  // The switch after a download: only the wanted model, only when not in force yet.
  AppConfig config;
  // From here the calls share one config and their order matters: the pick wants the standard
  // model while the streaming one is in force.
  config.dictation_model.picked = "parakeet-tdt-0.6b-v3-int8-prs";
  config.asr_model = "nemotron-speech-streaming-en-0.6b";
  const auto base = view_of(LocalProfileLevel::Base);
  // Refused because the pick wants another model, although this one is in force.
  EXPECT_FALSE(set_dictation_model_in_force(config, "nemotron-speech-streaming-en-0.6b", base));
  EXPECT_TRUE(set_dictation_model_in_force(config, "parakeet-tdt-0.6b-v3-int8-prs", base));
  EXPECT_EQ(config.asr_model, "parakeet-tdt-0.6b-v3-int8-prs");
  // The same call as the successful one, now false because that call already wrote asr_model.
  EXPECT_FALSE(set_dictation_model_in_force(config, "parakeet-tdt-0.6b-v3-int8-prs", base));
}

TEST(IncludedModelsPlan, LabelsFormerModelsAndReferences) {
  const auto* gemma = velto_core::llm::local_model_entry("gemma-4-e4b-it-qat-ud-q4-k-xl");
  const auto* tiny = velto_core::llm::local_model_entry("glimra-0-8b-q4-k-m");
  const auto* qwen = velto_core::llm::local_model_entry("qwen3-5-4b-q4-k-m");
  EXPECT_EQ(included_model_label(IncludedRole::Cleanup, ModelRef::of(tiny)), "Tiny");
  // This id has no size name, so under the cleanup role it gets the general label.
  EXPECT_EQ(included_model_label(IncludedRole::Cleanup, ModelRef::of(qwen)), "Cleanup");
  EXPECT_EQ(included_model_label(IncludedRole::Cleanup, ModelRef::of(gemma)), "Large");
  // The same row as the line above, labelled by its role instead of its size.
  EXPECT_EQ(included_model_label(IncludedRole::MeetingNotes, ModelRef::of(gemma)), "Meeting notes");
  EXPECT_EQ(included_model_label(IncludedRole::MeetingSpeech,
                                 ModelRef::of(velto_asr::models::find_catalog_entry(velto_asr::models::kStreamingModelId))),
            "Instant");

  const auto former = former_included_models();
  // Guards the two index accesses that follow.
  ASSERT_EQ(former.size(), 2u);
  EXPECT_EQ(former[0].second.id(), "glimra-2b-q4-k-m");
  EXPECT_EQ(former[1].second.id(), "qwen3-5-4b-q4-k-m");
  // Without a pick or a configured size, the references below depend on the profile alone. The
  // models asked about are local ones without a repository, so they can match by id only.
  AppConfig config;
  // glimra-2b is the small choice of base and gpu, not of low; qwen3.5 is the notes model of low
  // and base only.
  EXPECT_FALSE(model_still_referenced(former[0].second, config, view_of(LocalProfileLevel::Low)));
  EXPECT_TRUE(model_still_referenced(former[0].second, config, view_of(LocalProfileLevel::Base)));
  EXPECT_TRUE(model_still_referenced(former[1].second, config, view_of(LocalProfileLevel::Base)));
  // On Gpu the notes role has moved to the gemma model, which leaves this one without a use.
  EXPECT_FALSE(model_still_referenced(former[1].second, config, view_of(LocalProfileLevel::Gpu)));
  EXPECT_TRUE(is_included_model(config, view_of(LocalProfileLevel::Low), "glimra-0-8b-q4-k-m"));
  // On Low this model is neither the cleanup choice nor the notes model.
  EXPECT_FALSE(is_included_model(config, view_of(LocalProfileLevel::Low), "gemma-4-e4b-it-qat-ud-q4-k-xl"));
}

}  // namespace
}  // namespace velto_app_lib::settings
