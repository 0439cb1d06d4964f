#pragma once
// The two chat messages of a dictation cleanup call, in five versions. They live beside the
// gateway, which renders them for every cleanup call it makes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_core::llm {

enum class PromptVersion : std::uint8_t { CleanupV1, CleanupV2, CleanupV3, CleanupV4, MarkdownV1 };
// "cleanup/v1" ... "markdown/v1".
std::string_view prompt_version_id(PromptVersion version);
// The version of a code byte (0 to 4); an unknown byte is the newest cleanup prompt.
PromptVersion prompt_version_from_code(std::uint8_t code);

struct CleanupPromptInputs {
  std::vector<std::string> vocabulary;
  std::optional<std::string> custom_instructions;
};

struct RenderedCleanupPrompt {
  std::string system;
  std::string user;
  std::string_view version_id;
};

RenderedCleanupPrompt render_cleanup_prompt(PromptVersion version, std::string_view transcript,
                                            const CleanupPromptInputs& inputs);

// Text from the user or a meeting, as a prompt carries it: "<" becomes "&lt;", ">" "&gt;",
// nothing else changes.
std::string escape_prompt_text(std::string_view text);

// "<" and ">" escaped, joined with ", ".
std::string escape_and_join_terms(const std::vector<std::string>& terms);

}  // namespace velto_core::llm
