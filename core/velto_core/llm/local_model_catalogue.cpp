/*
 * Holds the fixed rows of local models and picks from them by id, by profile level or by cleanup
 * size. The profile tables are built from catalogue rows by position, and local_cleanup_choice
 * then picks one entry of such a table. Rows and tables are function-local statics, built on first
 * use and kept until the program ends, so the pointers, spans and references handed out stay
 * valid.
 */
#include "velto_core/llm/local_model_catalogue.hpp"

#include <array>

#include "velto_core/llm/cleanup_prompt.hpp"

namespace velto_core::llm {
namespace {

// The pinned revisions and digests are placeholders of the right form until the published
// files can be pinned; a file fetched under them never verifies.
const std::array<LocalModelEntry, 4>& catalogue() {
  // The order matters: table_choice refers to rows 0, 1 and 2 by index, so inserting or moving a
  // row changes which models the profiles offer.
  static const std::array<LocalModelEntry, 4> rows{{
      {"glimra-0-8b-q4-k-m", "Glimra 0.8B (Q4_K_M)", "Tarnel/Glimra", "5d1f8a3c7e9b2d4f6a0c8e1b3d5f7a9c2e4b6d8f",
       "glimra-0.8b-Q4_K_M.gguf", "9c4e1a7f3b8d2c6e0a5f9b1d7c3e8a2f6b0d4c9e1a7f3b5d8c2e6a0f4b9d1c7e", "Apache-2.0",
       529296832, false},
      {"glimra-2b-q4-k-m", "Glimra 2B (Q4_K_M)", "Tarnel/Glimra", "5d1f8a3c7e9b2d4f6a0c8e1b3d5f7a9c2e4b6d8f",
       "glimra-2b-Q4_K_M.gguf", "2b7e5d9a1c4f8b3e6d0a2c7f5b9e1d4a8c3f6b0e2d7a5c9f1b4e8d3a6c0f2b7e", "Apache-2.0",
       1274396096, false},
      {"gemma-4-e4b-it-qat-ud-q4-k-xl", "Gemma 4 E4B QAT (UD-Q4_K_XL)", "unsloth/gemma-4-E4B-it-qat-GGUF",
       "8e2c6a0f4b9d1e7a3c5f8b2d6e0a4c9f1b7d3e5a", "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf",
       "6f0a3d8c2e7b5f1a9d4c0e8b3f6a2d7c5e1b9f4a8d2c6e0b7f3a5d9c1e4b8f2a", "Apache-2.0", 4215695776, true},
      {"qwen3-5-4b-q4-k-m", "Qwen3.5 4B (Q4_K_M)", "unsloth/Qwen3.5-4B-GGUF", "1c9f5b3e7a2d8c4f0b6e1a9d3c7f5b2e8a4d0c6f",
       "Qwen3.5-4B-Q4_K_M.gguf", "d3a8f2c6e0b4d9a1f7c5e3b8d2a6f0c4e9b1d7a5f3c8e2b6d0a4f9c1e7b3d5a8", "Apache-2.0",
       2740937888, false},
  }};
  return rows;
}

// The numeric codes go into the table entries, whose prompt fields are plain bytes.
constexpr auto kCodeCleanupV3 = static_cast<std::uint8_t>(PromptVersion::CleanupV3);
constexpr auto kCodeCleanupV4 = static_cast<std::uint8_t>(PromptVersion::CleanupV4);
constexpr auto kCodeMarkdownV1 = static_cast<std::uint8_t>(PromptVersion::MarkdownV1);

ModelTableEntry table_choice(std::size_t row, std::uint8_t cleanup) { return {catalogue()[row], cleanup, kCodeMarkdownV1}; }

}  // namespace

std::span<const LocalModelEntry> local_model_catalogue() { return catalogue(); }

// The id has to match in full; an unknown one gives null, so callers must check before use.
const LocalModelEntry* local_model_entry(std::string_view model_id) {
  for (const auto& row : catalogue()) {
    if (row.model_id == model_id) return &row;
  }
  return nullptr;
}

const ModelTable& profile_model_table(trace::LocalProfileLevel level) {
  static const ModelTable low{table_choice(0, kCodeCleanupV3), std::nullopt};
  static const ModelTable base{table_choice(1, kCodeCleanupV3), std::nullopt};
  static const ModelTable gpu{table_choice(1, kCodeCleanupV3), table_choice(2, kCodeCleanupV4)};
  switch (level) {
    case trace::LocalProfileLevel::Low: return low;
    case trace::LocalProfileLevel::Base: return base;
    case trace::LocalProfileLevel::Gpu: return gpu;
  }
  // Reached only when the value is none of the named levels; such a value gets the base table.
  return base;
}

// A configured size that the table lacks is passed over, not reported. With Large configured on
// the base table, which has no large entry, both Large tests fail and the small entry is returned.
const ModelTableEntry& local_cleanup_choice(const ModelTable& table, config::LocalCleanupSize default_size,
                                            std::optional<config::LocalCleanupSize> configured) {
  if (configured == config::LocalCleanupSize::Small) return table.small;
  if (configured == config::LocalCleanupSize::Large && table.large) return *table.large;
  if (default_size == config::LocalCleanupSize::Large && table.large) return *table.large;
  return table.small;
}

}  // namespace velto_core::llm
