/*
 * Checks the shape of the catalogue rows, the lookup by id, and which model and prompt version
 * come out for combinations of profile level, default size and configured size. The second half
 * runs the same two steps as a caller would: fetch the level's table, then choose from it.
 */
#include "velto_core/llm/local_model_catalogue.hpp"

#include <gtest/gtest.h>

namespace velto_core::llm {
namespace {

using config::LocalCleanupSize;
using trace::LocalProfileLevel;

TEST(LocalModelCatalogue, RowsAndTheChoiceInForce) {
  ASSERT_EQ(local_model_catalogue().size(), 4u);
  for (const auto& row : local_model_catalogue()) {
    EXPECT_EQ(row.revision.size(), 40u) << row.model_id;
    EXPECT_EQ(row.sha256.size(), 64u) << row.model_id;
    // Comparing addresses shows that the lookup returns the catalogue's own row, and also that ids
    // are unique, since a second row with the same id would get the first one's address.
    EXPECT_EQ(local_model_entry(row.model_id), &row);
  }
  EXPECT_EQ(local_model_entry("glimra-2b-q4-k-m")->size_bytes, 1274396096u);
  // The start of an id is not enough to match.
  EXPECT_FALSE(local_model_entry("glimra"));

  // The cases include tables without a large entry, where Large as default or as configured size
  // still gives the small model, and a configured size that overrides the default in either
  // direction.
  struct Case {
    LocalProfileLevel level;
    LocalCleanupSize default_size;
    std::optional<LocalCleanupSize> configured;
    std::string_view model;
    std::uint8_t prompt;
  } cases[] = {
      {LocalProfileLevel::Base, LocalCleanupSize::Small, std::nullopt, "glimra-2b-q4-k-m", 2},
      {LocalProfileLevel::Base, LocalCleanupSize::Small, LocalCleanupSize::Large, "glimra-2b-q4-k-m", 2},
      {LocalProfileLevel::Low, LocalCleanupSize::Large, std::nullopt, "glimra-0-8b-q4-k-m", 2},
      {LocalProfileLevel::Gpu, LocalCleanupSize::Large, std::nullopt, "gemma-4-e4b-it-qat-ud-q4-k-xl", 3},
      {LocalProfileLevel::Gpu, LocalCleanupSize::Large, LocalCleanupSize::Small, "glimra-2b-q4-k-m", 2},
      {LocalProfileLevel::Gpu, LocalCleanupSize::Small, LocalCleanupSize::Large, "gemma-4-e4b-it-qat-ud-q4-k-xl", 3},
      {LocalProfileLevel::Gpu, LocalCleanupSize::Small, std::nullopt, "glimra-2b-q4-k-m", 2},
  };
  for (const auto& c : cases) {
    const auto& chosen = local_cleanup_choice(profile_model_table(c.level), c.default_size, c.configured);
    EXPECT_EQ(chosen.model.model_id, c.model) << trace::name_of(c.level);
    EXPECT_EQ(chosen.prompt_version, c.prompt) << trace::name_of(c.level);
    EXPECT_EQ(chosen.markdown_prompt_version, 4) << trace::name_of(c.level);
  }
}

}  // namespace
}  // namespace velto_core::llm
