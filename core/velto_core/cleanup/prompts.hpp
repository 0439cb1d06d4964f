#pragma once
// The cleanup prompts under the names the dictation's cleanup uses; the gateway renders them.
#include "velto_core/llm/cleanup_prompt.hpp"

namespace velto_core::cleanup {

using llm::CleanupPromptInputs;
using llm::escape_and_join_terms;
using llm::prompt_version_id;
using llm::PromptVersion;
using llm::render_cleanup_prompt;
using llm::RenderedCleanupPrompt;

}  // namespace velto_core::cleanup
