#pragma once
// The notes pass of the model-backed runner: the route by token counts (the whole meeting in one
// summary request, or parts and a merge; the action items whole, filtered or in parts, or kept),
// then every request one after another under the pass's 45-minute budget, which a capture start
// cancels, then grounding.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "velto_core/meeting/notes/llm.hpp"

namespace velto_core::meeting::notes {

inline constexpr std::chrono::seconds kPassBudget{2700};
inline constexpr std::chrono::milliseconds kWatchTick{100};
inline constexpr std::uint32_t kMaxActionItems = 5;

// Line ranges [start, end) of about equal estimated tokens, each within `budget` unless one
// line alone is heavier; `total` is the measured token count of all the lines.
std::vector<std::pair<std::size_t, std::size_t>> split_lines_by_tokens(const std::vector<std::string>& lines, std::uint64_t total,
                                                                       std::uint64_t budget);

// Whether the input's prompt leaves room for the kind's answer in the model's context.
[[nodiscard]] std::expected<bool, NotesFailure> prompt_fits_context(ModelNotesRunner& runner, const MeetingPromptInput& input,
                                                                    MeetingPromptKind kind);
// The part inputs of `lines`, in transcript order.
[[nodiscard]] std::expected<std::vector<MeetingPromptInput>, NotesFailure> plan_notes_parts(ModelNotesRunner& runner,
                                                                                           const std::vector<std::string>& lines,
                                                                                           const MeetingPromptInput& base,
                                                                                           MeetingPromptKind kind);

// A part's notes as merge lines: "Key points:" and "Decisions:" with "- " bullets.
std::vector<std::string> render_part_notes(const ChunkNotes& notes);

}  // namespace velto_core::meeting::notes
