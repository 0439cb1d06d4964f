// The meeting database's speaker, gap, action item, notes and trace rows.
#include <set>

#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/store/database_internal.hpp"

namespace velto_core::meeting::store {

namespace {

// Stores and reads the rows that hang off a meeting. A write first refuses a read-only store,
// encodes its input where it can, then takes write_mu_, opens a write transaction, checks that the
// meeting or row exists, puts its rows and commits once at the end; an error on the way returns
// before that commit. Reads use a pooled connection instead and do not wait for write_mu_. Changes
// to a stored value read it inside the same write transaction that puts it back, so no other
// writer gets in between.
constexpr const char kActionItemsLast[] = "SELECT seq FROM action_items WHERE meeting_id = ?1 ORDER BY seq DESC LIMIT 1";
// Notes and traces hold one row per meeting, so the meeting id alone is the key and a second put
// replaces the first.
constexpr const char kNotesGet[] = "SELECT value FROM notes WHERE meeting_id = ?1";
constexpr const char kNotesPut[] = "INSERT OR REPLACE INTO notes(meeting_id, value) VALUES (?1, ?2)";
constexpr const char kNotesRemove[] = "DELETE FROM notes WHERE meeting_id = ?1";
constexpr const char kTracesGet[] = "SELECT value FROM traces WHERE meeting_id = ?1";
constexpr const char kTracesPut[] = "INSERT OR REPLACE INTO traces(meeting_id, value) VALUES (?1, ?2)";

// Binds meeting id, number and value in the order of the generated Put statements. It opens no
// transaction of its own: the caller holds write_mu_ and has one open. An insert yields no rows,
// so anything but kDone is a failure.
StoreResult<void> put_numbered(sql::Connection& c, const char* sql, std::string_view meeting_id, std::uint64_t number,
                               std::string_view value) {
  sql::Query q(c, sql);
  if (!q.ok()) return std::unexpected(detail::op_error(c));
  q.text(1, meeting_id);
  q.u64(2, number);
  q.text(3, value);
  if (q.step() != sql::kDone) return std::unexpected(detail::op_error(c));
  return {};
}

// The same for tables with a single text key; besides notes and traces it also writes back the
// meeting's own row.
StoreResult<void> put_by_id(sql::Connection& c, const char* sql, std::string_view id, std::string_view value) {
  sql::Query q(c, sql);
  if (!q.ok()) return std::unexpected(detail::op_error(c));
  q.text(1, id);
  q.text(2, value);
  if (q.step() != sql::kDone) return std::unexpected(detail::op_error(c));
  return {};
}

// Encodes every item before a transaction opens.
StoreResult<std::vector<std::string>> encode_items(const std::vector<ActionItem>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  // Keeps the order of the input, because callers pair text i with item i when they write.
  for (const auto& item : items) out.push_back(serialize_action_item(item));
  return out;
}

}  // namespace

// ---- gaps and speakers ----

StoreResult<void> MeetingDatabase::put_gap_rows(std::string_view meeting_id, const std::vector<std::pair<std::uint64_t, GapEvent>>& gaps) {
  // Has to come before writer_ is dereferenced, since a read-only store has no writer connection.
  if (auto r = refuse_if_read_only(); !r) return r;
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  // Checked inside the write transaction, so the meeting cannot be deleted between this check and
  // the puts below.
  if (auto present = detail::require_meeting(c, meeting_id); !present) return present;
  for (const auto& [number, gap] : gaps) {
    // The caller chooses the numbers, and a number already stored for the meeting is overwritten.
    // An empty list still needs an existing meeting, then commits without a change.
    if (auto put = put_numbered(c, detail::kgapsPut, meeting_id, number, serialize_gap_event(gap)); !put) return put;
  }
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return {};
}

StoreResult<std::vector<GapEvent>> MeetingDatabase::list_gap_rows(std::string_view meeting_id) {
  // A meeting without gaps and an id without a meeting both give an empty list, not an error. Rows
  // that do not decode are left out, so the list can be shorter than the table.
  return list_rows<GapEvent>(detail::kgapsList, "gaps", meeting_id);
}

StoreResult<void> MeetingDatabase::put_speaker_row(const std::vector<SpeakerAssignment>& rows) {
  if (auto r = refuse_if_read_only(); !r) return r;
  std::vector<std::string> encoded;
  encoded.reserve(rows.size());
  for (const auto& row : rows) {
    auto text = serialize_speaker_assignment(row);
    // One row that cannot be encoded refuses the whole call before the lock is taken, so nothing
    // has been written yet.
    if (!text) return std::unexpected(MeetingStoreError::row_format(text.error()));
    encoded.push_back(std::move(*text));
  }
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  // The rows may belong to several meetings, and each id is looked up once: rows for A, A and B
  // make two lookups and three puts. The views point into rows, which outlives the set.
  std::set<std::string_view> checked;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (checked.insert(rows[i].meeting_id).second) {
      if (auto present = detail::require_meeting(c, rows[i].meeting_id); !present) return present;
    }
    // Two rows with the same meeting and local id are not an error; the later one wins.
    if (auto put = put_numbered(c, detail::kspeakersPut, rows[i].meeting_id, rows[i].local_id, encoded[i]); !put) return put;
  }
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return {};
}

StoreResult<std::vector<SpeakerAssignment>> MeetingDatabase::list_speaker_rows(std::string_view meeting_id) {
  return list_rows<SpeakerAssignment>(detail::kspeakersList, "speakers", meeting_id);
}

// Changes the name alone: the stored row is read, altered and put back in one write transaction,
// so its other fields survive and a concurrent write cannot be lost in between.
StoreResult<void> MeetingDatabase::update_speaker_rows(std::string_view meeting_id, std::uint64_t local_id,
                                                       std::optional<std::string> display_name) {
  if (auto r = refuse_if_read_only(); !r) return r;
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  auto stored = detail::get_numbered(c, detail::kspeakersGet, meeting_id, local_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // There is no separate check for the meeting, so an id without a meeting ends here too, as a
  // missing speaker.
  if (!*stored) return std::unexpected(MeetingStoreError::no_speaker(local_id, std::string(meeting_id)));
  auto row = deserialize_speaker_assignment(**stored);
  if (!row) return std::unexpected(detail::row_error(row.error()));
  // An empty optional is a valid value and clears the name.
  row->display_name = std::move(display_name);
  auto text = serialize_speaker_assignment(*row);
  if (!text) return std::unexpected(MeetingStoreError::row_format(text.error()));
  if (auto put = put_numbered(c, detail::kspeakersPut, meeting_id, local_id, *text); !put) return put;
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return {};
}

// ---- action items ----

StoreResult<void> MeetingDatabase::put_action_items(const std::vector<ActionItem>& items) {
  if (auto r = refuse_if_read_only(); !r) return r;
  auto encoded = encode_items(items);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  std::set<std::string_view> checked;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (checked.insert(items[i].meeting_id).second) {
      if (auto present = detail::require_meeting(c, items[i].meeting_id); !present) return present;
    }
    // Adds or replaces by meeting and seq and leaves the other stored items alone, unlike
    // store_notes_result, which clears the meeting's list first.
    if (auto put = put_numbered(c, detail::kaction_itemsPut, items[i].meeting_id, items[i].seq, (*encoded)[i]); !put) return put;
  }
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return {};
}

StoreResult<ActionItem> MeetingDatabase::add_action_item_row(std::string_view meeting_id, std::string_view text) {
  const std::string_view trimmed = velto_base::text::trim(text);
  // Tested before the read-only check, so text made only of white space gets this error whatever
  // state the store is in.
  if (trimmed.empty()) return std::unexpected(MeetingStoreError::action_item_needs_text());
  if (auto r = refuse_if_read_only(); !r) return std::unexpected(std::move(r.error()));
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  if (auto present = detail::require_meeting(c, meeting_id); !present) return std::unexpected(std::move(present.error()));
  // Stays 1 when the meeting has no items yet, so numbering starts at 1.
  std::uint64_t seq = 1;
  {
    // Takes the highest number in use and does not fill holes: with 1, 2 and 5 stored the new item
    // becomes 6. The write transaction keeps two additions from reading the same highest number.
    // The inner scope ends the query before the insert runs.
    sql::Query q(c, kActionItemsLast);
    if (!q.ok()) return std::unexpected(detail::op_error(c));
    q.text(1, meeting_id);
    const int rc = q.step();
    if (rc == sql::kRow) {
      const std::uint64_t last = q.column_u64(0);
      // One more would wrap round to 0 and break the rule that a new item sorts last.
      if (last == UINT64_MAX) return std::unexpected(MeetingStoreError::operation("the meeting has no action item number left"));
      seq = last + 1;
    } else if (rc != sql::kDone) {
      return std::unexpected(detail::op_error(c));
    }
  }
  // The caller gets back this same object after the commit, so the number and the trimmed text it
  // shows are the stored ones.
  ActionItem item;
  item.meeting_id = std::string(meeting_id);
  item.seq = seq;
  item.text = std::string(trimmed);
  item.state = ActionItemState::Confirmed;
  item.edited = true;
  if (auto put = put_numbered(c, detail::kaction_itemsPut, meeting_id, seq, serialize_action_item(item)); !put) {
    return std::unexpected(std::move(put.error()));
  }
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return item;
}

StoreResult<std::vector<ActionItem>> MeetingDatabase::list_action_items(std::string_view meeting_id) {
  return list_rows<ActionItem>(detail::kaction_itemsList, "action_items", meeting_id);
}

StoreResult<std::optional<ActionItem>> MeetingDatabase::update_action_item(std::string_view meeting_id, std::uint64_t seq,
                                                                           const ActionItemChange& change) {
  if (auto r = refuse_if_read_only(); !r) return std::unexpected(std::move(r.error()));
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  auto stored = detail::get_numbered(c, detail::kaction_itemsGet, meeting_id, seq);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // A missing item is a success with an empty optional, whereas update_speaker_rows reports a
  // missing speaker as an error.
  if (!*stored) return std::optional<ActionItem>{};
  auto item = deserialize_action_item(**stored);
  if (!item) return std::unexpected(detail::row_error(item.error()));
  // The callback runs with write_mu_ held and the transaction open, so other writes of this
  // process wait until it returns.
  change(*item);
  // The row stays under its key.
  item->meeting_id = std::string(meeting_id);
  // If the callback turned item 3 into seq 9, the value under key 3 would claim to be number 9;
  // putting the key's own number back keeps the two in step.
  item->seq = seq;
  if (auto put = put_numbered(c, detail::kaction_itemsPut, meeting_id, seq, serialize_action_item(*item)); !put) {
    return std::unexpected(std::move(put.error()));
  }
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return std::optional<ActionItem>(std::move(*item));
}

// ---- notes ----

StoreResult<void> MeetingDatabase::put_notes_record(const NotesRecord& notes) {
  if (auto r = refuse_if_read_only(); !r) return r;
  // Encoded before the lock is taken, to keep the time that other writers wait short.
  const std::string text = serialize_notes_record(notes);
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  // The meeting id comes from the record itself, and it is also the key the record is stored
  // under.
  if (auto present = detail::require_meeting(c, notes.meeting_id); !present) return present;
  if (auto put = put_by_id(c, kNotesPut, notes.meeting_id, text); !put) return put;
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return {};
}

StoreResult<std::optional<NotesRecord>> MeetingDatabase::get_notes_record(std::string_view meeting_id) {
  auto lease = reader();
  if (!lease) return std::unexpected(std::move(lease.error()));
  // Unlike the lists, a single record that does not decode is returned as an error and not
  // skipped; an empty optional means only that no row is stored.
  return detail::get_decoded<NotesRecord>(**lease, kNotesGet, meeting_id, deserialize_notes_record);
}

StoreResult<void> MeetingDatabase::store_notes_and_items(std::string_view meeting_id, const std::optional<NotesRecord>& notes,
                                                         const std::vector<ActionItem>& items) {
  // The pointer is set even for an empty list, and that means the meeting now has no action items:
  // the stored ones are removed.
  return store_notes_result(meeting_id, notes, &items);
}

StoreResult<void> MeetingDatabase::store_notes_outcome(std::string_view meeting_id, const std::optional<NotesRecord>& notes) {
  // No list at all, as opposed to an empty one, leaves the stored action items as they are.
  return store_notes_result(meeting_id, notes, nullptr);
}

// Stores what a notes pass produced, with items, notes and the meeting's state in one commit, so a
// reader never sees the state Written beside the rows of an earlier pass. A null items pointer
// means that the items are not part of the result.
StoreResult<void> MeetingDatabase::store_notes_result(std::string_view meeting_id, const std::optional<NotesRecord>& notes,
                                                      const std::vector<ActionItem>* items) {
  if (auto r = refuse_if_read_only(); !r) return r;
  // Also decides the later branch: with a text the notes row is replaced, without one it is
  // removed.
  const std::optional<std::string> notes_text = notes ? std::optional<std::string>(serialize_notes_record(*notes)) : std::nullopt;
  std::vector<std::string> item_texts;
  if (items) {
    auto encoded = encode_items(*items);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    item_texts = std::move(*encoded);
  }
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  // A pass that finishes after the user deleted the meeting must not leave its rows behind.
  auto row = detail::read_meeting_row(c, meeting_id);
  // The whole record is needed here, not just its existence, because it is written back with a new
  // state. A meeting row that does not decode therefore stops the call before anything changes.
  if (!row) return std::unexpected(std::move(row.error()));
  if (items) {
    // The old items go first because a put only replaces equal numbers: with 1 to 5 stored and 1
    // to 3 new, items 4 and 5 would otherwise stay. Items added by hand go as well unless the
    // caller passes them in again.
    sql::Query del(c, detail::kaction_itemsDeleteAll);
    if (!del.ok()) return std::unexpected(detail::op_error(c));
    del.text(1, meeting_id);
    if (del.step() != sql::kDone) return std::unexpected(detail::op_error(c));
    for (std::size_t i = 0; i < items->size(); ++i) {
      const auto& item = (*items)[i];
      // Each item is stored under its own meeting id, while the delete above cleared only
      // meeting_id, so the caller must pass items that belong to this meeting.
      if (auto put = put_numbered(c, detail::kaction_itemsPut, item.meeting_id, item.seq, item_texts[i]); !put) return put;
    }
  }
  if (notes_text) {
    if (auto put = put_by_id(c, kNotesPut, meeting_id, *notes_text); !put) return put;
  } else {
    // A pass without notes also removes the record of an earlier pass. Deleting when there is no
    // row ends in kDone as well, so that case needs no check.
    sql::Query del(c, kNotesRemove);
    if (!del.ok()) return std::unexpected(detail::op_error(c));
    del.text(1, meeting_id);
    if (del.step() != sql::kDone) return std::unexpected(detail::op_error(c));
  }
  // Set whether or not there is a notes record; Written says that the pass ended and its result is
  // stored, even when that result is empty.
  row->notes = NotesState::Written;
  // Replaces the whole meeting value. The record was read in this same transaction, so no other
  // change to the meeting can be overwritten by it.
  if (auto put = put_by_id(c, detail::kMeetingPut, meeting_id, serialize_meeting_record(*row)); !put) return put;
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return {};
}

// ---- traces ----

StoreResult<void> MeetingDatabase::put_meeting_traces(std::string_view meeting_id, const MeetingTrace& trace) {
  return put_traces_member(meeting_id, &trace, nullptr);
}

StoreResult<void> MeetingDatabase::put_notes_report(std::string_view meeting_id, const MeetingNotesReport& report) {
  return put_traces_member(meeting_id, nullptr, &report);
}

// The meeting's trace and its notes report share one stored row, so writing either means reading
// the row, replacing that member and putting both back. Each caller passes one of the two pointers
// and leaves the other null.
StoreResult<void> MeetingDatabase::put_traces_member(std::string_view meeting_id, const MeetingTrace* trace,
                                                     const MeetingNotesReport* report) {
  if (auto r = refuse_if_read_only(); !r) return r;
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  if (auto present = detail::require_meeting(c, meeting_id); !present) return present;
  auto stored = detail::get_by_id(c, kTracesGet, meeting_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Without a stored row both members start out empty, so trace and report can arrive in either
  // order.
  MeetingTraces traces;
  if (*stored) {
    auto decoded = trace::deserialize_meeting_traces(**stored);
    // A stored row that does not decode fails the call; carrying on with empty traces would
    // overwrite the other member.
    if (!decoded) return std::unexpected(detail::row_error(decoded.error()));
    traces = std::move(*decoded);
  }
  // A null pointer keeps what was stored: when a report arrives after a trace, the trace is
  // written back unchanged beside it.
  if (trace) traces.meeting = *trace;
  if (report) traces.notes = *report;
  auto text = trace::serialize_meeting_traces(traces);
  if (!text) return std::unexpected(MeetingStoreError::row_format(text.error()));
  if (auto put = put_by_id(c, kTracesPut, meeting_id, *text); !put) return put;
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return {};
}

StoreResult<std::optional<MeetingTraces>> MeetingDatabase::get_meeting_traces(std::string_view meeting_id) {
  auto lease = reader();
  if (!lease) return std::unexpected(std::move(lease.error()));
  // Returns both members together; a meeting with only one of them still gives a value, and the
  // empty optional is left for a meeting with no traces row.
  return detail::get_decoded<MeetingTraces>(**lease, kTracesGet, meeting_id, trace::deserialize_meeting_traces);
}

}  // namespace velto_core::meeting::store
