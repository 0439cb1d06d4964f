#pragma once
// Checking a model's action drafts against the numbered transcript they cite: drafts that cite
// nothing that exists are dropped, repeats of an earlier draft merged into it, and doubtful
// ones marked with a one-line note naming the check that failed.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/meeting/notes/transcript.hpp"
#include "velto_core/meeting/store/action_item.hpp"

namespace velto_core::meeting::notes {

using store::ActionDraft;

enum class GroundingCheckKind : std::uint8_t { EvidenceInWindow, SaidByPresent, AssigneeGrounded, ContentWordOverlap, DuplicateMerge };
std::string_view grounding_check_name(GroundingCheckKind kind);

struct GroundingCheck {
  GroundingCheckKind kind = GroundingCheckKind::EvidenceInWindow;
  float threshold = 0;
};

// The checks meeting notes run, in their order.
std::vector<GroundingCheck> meeting_notes_grounding_checks();

struct GroundingView {
  std::string text;
  std::vector<std::uint32_t> evidence;
  std::optional<std::string> assignee;
  std::optional<std::uint32_t> said_by;
};
GroundingView grounding_view_of(const ActionDraft& draft);

struct GroundingFinding {
  std::string message;
  std::size_t item = 0;
  GroundingCheckKind check = GroundingCheckKind::EvidenceInWindow;
  friend bool operator==(const GroundingFinding&, const GroundingFinding&) = default;
};

struct GroundedDraft {
  ActionDraft draft;
  std::optional<std::string> flag;
  friend bool operator==(const GroundedDraft&, const GroundedDraft&) = default;
};

struct GroundingResult {
  std::vector<GroundedDraft> drafts;
  std::uint32_t dropped = 0;
};

// Lower-cased words of two or more characters that are no stop words, in text order.
std::vector<std::string> content_words(std::string_view text);
std::set<std::string> content_word_set(std::string_view text);

bool assignee_in_transcript(std::string_view assignee, const NotesTranscriptIndex& index);
std::optional<float> window_word_overlap(const GroundingView& view, const NotesTranscriptIndex& index);
std::vector<GroundingFinding> run_grounding_checks(const std::vector<GroundingView>& views, const NotesTranscriptIndex& index,
                                                   const std::vector<GroundingCheck>& checks);
GroundingResult ground_action_drafts(const std::vector<ActionDraft>& drafts, const NotesTranscriptIndex& index,
                                     const std::vector<GroundingCheck>& checks);

}  // namespace velto_core::meeting::notes
