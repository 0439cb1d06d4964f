/*
 * Turns grounded drafts into action items that refer to stored utterances. notes_item_context
 * prepares the lookups once per pass, and action_item_from_draft is then called for the drafts in
 * order with that same context, whose counter it advances.
 */
#include "velto_core/meeting/notes/items.hpp"

#include <algorithm>
#include <limits>

#include "velto_core/meeting/speaker_labels.hpp"
#include "velto_core/meeting/store/batch.hpp"

namespace velto_core::meeting::notes {

NotesItemContext notes_item_context(std::string_view meeting_id, const std::vector<store::Utterance>& utterances,
                                    const std::vector<store::SpeakerAssignment>& rows, std::string_view user_name) {
  NotesItemContext c;
  c.meeting_id = std::string(meeting_id);
  const auto order = store::system_speaker_labels_in_order(utterances);
  for (const auto& u : utterances) {
    // A larger seq cut down to 32 bits could take the key of another utterance.
    if (u.id.seq <= std::numeric_limits<std::uint32_t>::max()) {
      c.evidence[static_cast<std::uint32_t>(u.id.seq)] = {{c.meeting_id, u.id.seq}, {0, u.text.size()}};
    }
    // try_emplace keeps the first speaker when two share a display label.
    c.label_map.try_emplace(speaker_row_for_label(u.attribution, rows, order, user_name), u.attribution);
  }
  c.transcript = build_notes_transcript(utterances, rows, user_name);
  return c;
}

std::optional<store::ActionItem> action_item_from_draft(const GroundedDraft& grounded, NotesItemContext& c) {
  const ActionDraft& d = grounded.draft;
  // Counted before any return, so a draft without an item still uses up its number.
  ++c.counter;
  std::vector<store::UtteranceRef> evidence;
  std::vector<std::uint32_t> met;
  for (const auto id : d.evidence) {
    const NotesTurn* turn = c.transcript.turn(id);
    if (!turn) continue;
    for (const auto seq : turn->seqs) {
      // A turn can cover several utterances and drafts can repeat ids, so each seq is taken once,
      // in the order first met.
      if (std::find(met.begin(), met.end(), seq) != met.end()) continue;
      met.push_back(seq);
      if (const auto it = c.evidence.find(seq); it != c.evidence.end()) evidence.push_back(it->second);
    }
  }
  std::optional<store::UtteranceRef> said_by;
  if (const NotesTurn* turn = c.transcript.turn(d.said_by); turn && !turn->seqs.empty()) {
    if (const auto it = c.evidence.find(turn->seqs.front()); it != c.evidence.end()) said_by = it->second;
  }
  // The speaker's turn comes first, then the first evidence; with neither, the draft yields no
  // item.
  if (!said_by && !evidence.empty()) said_by = evidence.front();
  if (!said_by) return std::nullopt;

  std::optional<store::ActionItemPerson> assignee;
  if (d.assignee) {
    // A display label wins over free text, and a name found in neither way leaves the item
    // unassigned.
    if (const auto it = c.label_map.find(*d.assignee); it != c.label_map.end()) {
      assignee = store::ActionItemPerson::of_speaker(it->second);
    } else if (assignee_in_transcript(*d.assignee, c.transcript)) {
      assignee = store::ActionItemPerson::of_text(*d.assignee);
    }
  }
  store::ActionItem item;
  item.meeting_id = c.meeting_id;
  item.seq = c.counter;
  item.text = d.text;
  item.said_by = said_by;
  item.assignee = std::move(assignee);
  item.evidence = std::move(evidence);
  item.due = d.due;
  item.flagged = grounded.flag;
  item.state = store::ActionItemState::Candidate;
  item.edited = false;
  return item;
}

}  // namespace velto_core::meeting::notes
