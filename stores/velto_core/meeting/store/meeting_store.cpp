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

}  // namespace velto_core::meeting::store
