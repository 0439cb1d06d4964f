#pragma once
// A notes pass's grounded drafts turned into stored action items that point at real utterances.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/meeting/notes/grounding.hpp"

namespace velto_core::meeting::notes {

struct NotesItemContext {
  std::string meeting_id;
  std::map<std::uint32_t, store::UtteranceRef> evidence;       // seq to the whole utterance
  std::map<std::string, store::Attribution> label_map;          // display label to the first speaker shown so
  NotesTranscriptIndex transcript;
  std::uint64_t counter = 0;  // every draft counts, kept or dropped
};

NotesItemContext notes_item_context(std::string_view meeting_id, const std::vector<store::Utterance>& utterances,
                                    const std::vector<store::SpeakerAssignment>& rows, std::string_view user_name);

// The item of one draft, numbered by the draft's place; none when it names no utterance.
std::optional<store::ActionItem> action_item_from_draft(const GroundedDraft& draft, NotesItemContext& context);

}  // namespace velto_core::meeting::notes
