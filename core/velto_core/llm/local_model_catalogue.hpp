#pragma once
// The built-in catalogue of local language models, the three model tables a machine's local
// profile chooses among, and the rule that picks the cleanup model in force.
#include <optional>
#include <span>
#include <string_view>

#include "velto_core/config/shared_values.hpp"
#include "velto_core/llm/local_model.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::llm {

// The rows in catalogue order.
std::span<const LocalModelEntry> local_model_catalogue();
const LocalModelEntry* local_model_entry(std::string_view model_id);

// The model table of a profile level; fixed in the program.
const ModelTable& profile_model_table(trace::LocalProfileLevel level);

// The configured size when the table has that choice, else the default size's choice (large
// only when the table has one).
const ModelTableEntry& local_cleanup_choice(const ModelTable& table, config::LocalCleanupSize default_size,
                                            std::optional<config::LocalCleanupSize> configured);

}  // namespace velto_core::llm
