#pragma once
// The meeting-notes requests: six versioned templates, the structured-output schema each asks
// the model to follow, the output budget a schema allows, and the escaping of meeting text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velto_core::llm::meeting_prompts {

enum class MeetingPromptKind : std::uint8_t { ChunkV3, SummaryV1, SummaryV2, SummaryV3, SummaryV4, ActionsV4 };

// The template id of a kind, such as "meeting-summary/v4".
std::string_view prompt_version_of(MeetingPromptKind kind);

struct MeetingPromptInput {
  std::vector<std::string> transcript_lines;
  std::vector<std::string> part_notes_lines;  // present when it has any element
  std::string meeting_context;
  std::string calendar_invite;
  std::string user_name;
};

struct MeetingPrompt {
  std::string system;
  std::string user;
  std::shared_ptr<const nlohmann::json> schema;
  std::string_view prompt_version;
};

MeetingPrompt render_meeting_prompt(MeetingPromptKind kind, const MeetingPromptInput& input);
std::shared_ptr<const nlohmann::json> meeting_prompt_schema(MeetingPromptKind kind);

// An upper bound of the size of any answer the schema admits; none when a field is unbounded.
std::optional<std::uint64_t> schema_output_bound(const nlohmann::json& schema);
// The most tokens a request of this kind may generate.
std::uint32_t notes_output_budget(MeetingPromptKind kind);

// The lines joined with line feeds, "<" and ">" escaped.
std::string escape_transcript_lines(const std::vector<std::string>& lines);
std::string calendar_invite_block(std::string_view invite);
std::string meeting_context_block(std::string_view context);
// Each term escaped, joined with ", ".
std::string escape_html(const std::vector<std::string>& terms);

}  // namespace velto_core::llm::meeting_prompts
