/*
 * Builds further store operations out of the virtual ones, so that a store has to supply just
 * those. The two setters go through update_meeting, while the visit, the transcript and the
 * conditional delete are fallbacks that a store may override. An error from the call underneath is
 * passed on unchanged.
 */
#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_core::meeting::store {

StoreResult<void> MeetingStore::set_meeting_state(std::string_view meeting_id, const MeetingState& state) {
  auto r = update_meeting(meeting_id, [&](MeetingRecord& row) { row.state = state; });
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

StoreResult<void> MeetingStore::set_notes_state(std::string_view meeting_id, NotesState notes) {
  auto r = update_meeting(meeting_id, [&](MeetingRecord& row) { row.notes = notes; });
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Stores without a reader of their own list, then look.
StoreResult<std::vector<UnreadableRow>> MeetingStore::visit_meeting_records(const MeetingVisit& visit) {
  auto listing = list_meeting_records();
  if (!listing) return std::unexpected(std::move(listing.error()));
  for (const auto& row : listing->records) visit(row);
  // The list is a member of the result, so without the move it would be copied.
  return std::move(listing->unreadable);
}

StoreResult<TranscriptView> MeetingStore::read_transcript(std::string_view meeting_id) {
  auto rows = list_utterances(meeting_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return TranscriptView::of(*rows);
}

StoreResult<bool> MeetingStore::delete_meeting_unless(std::string_view meeting_id, const MeetingKeep& keep) {
  // Stores without transactions of their own check first; the database overrides this.
  auto row = get_meeting(meeting_id);
  if (!row) return std::unexpected(std::move(row.error()));
  // A missing row or an empty `keep` goes on to the delete and ends in true; calling an empty
  // std::function would throw.
  if (*row && keep && keep(**row)) return false;
  if (auto r = delete_meeting(meeting_id); !r) return std::unexpected(std::move(r.error()));
  return true;
}

}  // namespace velto_core::meeting::store
