#pragma once
// The model calls of a notes pass: budget and reply cap, the route's request options, one call
// read strictly, failures classified, one repair retry; the local model server's readiness and
// its /apply-template and /tokenize paths; and the prompt's size in tokens.
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "velto_base/json/value.hpp"
#include "velto_core/llm/meeting_prompts.hpp"
#include "velto_core/meeting/notes/answers.hpp"
#include "velto_core/meeting/notes/model_runner.hpp"

namespace velto_core::meeting::notes {

using llm::meeting_prompts::MeetingPrompt;
using llm::meeting_prompts::MeetingPromptInput;
using llm::meeting_prompts::MeetingPromptKind;

template <class T>
struct NotesCallResult {
  T answer;
  std::string model;  // the runner's model id on the local route, the served name otherwise
  std::string_view prompt_version;
  std::uint64_t latency_ms = 0;
  std::uint32_t tokens_in = 0;
  std::uint32_t tokens_out = 0;
};

template <class T>
using NotesCall = std::expected<NotesCallResult<T>, NotesFailure>;

// min(480,000 + 21 × ⌊prompt bytes / 4⌋, 900,000) milliseconds.
std::uint64_t notes_call_budget(const MeetingPrompt& prompt);
bool is_context_exceeded(std::uint16_t status, std::string_view body);
MeetingPrompt repair_prompt(const MeetingPrompt& first, std::string_view detail);

// A call stops early when `stop` is requested (the pass's watch).
[[nodiscard]] NotesCall<ChunkNotes> request_chunk_notes(ModelNotesRunner& runner, const MeetingPromptInput& input, std::stop_token stop = {});
[[nodiscard]] NotesCall<SummaryAnswer> request_summary(ModelNotesRunner& runner, const MeetingPromptInput& input, std::stop_token stop = {});
[[nodiscard]] NotesCall<ActionsAnswer> request_action_items(ModelNotesRunner& runner, const MeetingPromptInput& input,
                                                            std::stop_token stop = {});

[[nodiscard]] std::expected<llm::local_runtime::SidecarEndpoint, NotesFailure> wait_local_model_server(const LocalServerRoute& route,
                                                                                                       std::uint64_t deadline_ms);
// The server's JSON answer to a POST of `body` (compact JSON text) to `path`.
[[nodiscard]] std::expected<velto_base::json::Value, NotesFailure> post_local_server_json(const LocalServerRoute& route,
                                                                                        std::string_view path, std::string_view body);

// Counted by the local server in its own chat template; estimated from the request's size on a
// provider route.
[[nodiscard]] std::expected<std::uint32_t, NotesFailure> count_prompt_tokens(ModelNotesRunner& runner, const MeetingPromptInput& input,
                                                                             MeetingPromptKind kind);
std::uint32_t estimate_prompt_tokens(const MeetingPrompt& prompt);

}  // namespace velto_core::meeting::notes
