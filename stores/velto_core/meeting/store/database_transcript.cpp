// The transcript writes of the meeting database: rows as they are recognised, and the
// conflict-checked batch through which every later rewrite goes.
#include <algorithm>
#include <map>
#include <set>

#include "velto_core/meeting/store/database_internal.hpp"

namespace velto_core::meeting::store {

namespace {

// Ordering by seq and then revision puts the revisions of one utterance side by side, lowest
// revision first.
constexpr const char kRevisionList[] = "SELECT seq, value FROM revisions WHERE meeting_id = ?1 ORDER BY seq, revision";
// With OR REPLACE, a revision that collides with a stored one overwrites it instead of failing, so
// put_utterance_batch can put the same revision again.
constexpr const char kRevisionPut[] = "INSERT OR REPLACE INTO revisions(meeting_id, seq, revision, value) VALUES (?1, ?2, ?3, ?4)";

// Whether a's id comes before b's. The views of one read share one copy of their meeting id,
// so the same text at the same place needs no comparing.
bool id_before(const UtteranceId& a, const UtteranceId& b) { return a < b; }
bool id_before(const UtteranceIdView& a, const UtteranceIdView& b) {
  if (a.meeting_id.data() == b.meeting_id.data() && a.meeting_id.size() == b.meeting_id.size()) return a.seq < b.seq;
  // Ids held in different storage may still have equal text, so here the ids themselves have to be
  // compared.
  return a < b;
}

// Rows keyed by their stored id (a later repeated id wins), returned in transcript order.
template <class U>
std::vector<U> in_transcript_order(std::vector<U> rows) {
  // Rows listed in key order with ids in that order and already in time order (the usual
  // transcript) need neither the id map nor the sort.
  const bool ids_ascend =
      std::adjacent_find(rows.begin(), rows.end(), [](const U& a, const U& b) { return !id_before(a.id, b.id); }) == rows.end();
  // A repeated id fails the ascending test too, since neither of two equal ids comes before the
  // other. Duplicates therefore always go through the map below, even when the rows are in time
  // order.
  if (ids_ascend && std::is_sorted(rows.begin(), rows.end(), before_in_transcript<U>)) return rows;
  std::map<decltype(U::id), U> by_id;
  for (auto& u : rows) by_id.insert_or_assign(u.id, std::move(u));
  std::vector<U> keyed;
  keyed.reserve(by_id.size());
  for (auto& [id, u] : by_id) keyed.push_back(std::move(u));
  // The map hands the rows over in id order, and the stable sort keeps that order between rows
  // that before_in_transcript ranks as equal. A plain sort could place such rows differently.
  std::stable_sort(keyed.begin(), keyed.end(), before_in_transcript<U>);
  return keyed;
}

// A revision without a meeting id belongs to the batch's meeting, and is stored so.
StoreResult<void> put_revision(sql::Connection& c, const Revision& r, const std::string& meeting_id) {
  sql::Query q(c, kRevisionPut);
  if (!q.ok()) return std::unexpected(detail::op_error(c));
  q.u64(2, r.seq);
  q.integer(3, r.revision);
  if (r.meeting_id.empty()) {
    // The id has to go into the serialized value as well as the key column, so that the two agree
    // when the row is read back. The copy is needed because r is const.
    Revision owned = r;
    owned.meeting_id = meeting_id;
    q.text(1, meeting_id);
    q.text(4, serialize_revision(owned));
  } else {
    q.text(1, r.meeting_id);
    q.text(4, serialize_revision(r));
  }
  if (q.step() != sql::kDone) return std::unexpected(detail::op_error(c));
  return {};
}

}  // namespace

// Writes all rows in one transaction, so a failure part way returns before the commit. The rows
// may belong to several meetings, and each of those must exist.
StoreResult<void> MeetingDatabase::put_utterances(const std::vector<Utterance>& utterances) {
  if (auto r = refuse_if_read_only(); !r) return r;
  // Held until the function returns, because put_utterance_batch writes through the same writer_
  // connection.
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  // Holds views into the ids of utterances, which outlive the set.
  std::set<std::string_view> checked;
  for (const auto& u : utterances) {
    // insert reports true only for an id not met before, so 300 rows of one meeting cost one
    // lookup. The lookup runs inside the transaction that writes the rows.
    if (checked.insert(u.id.meeting_id).second) {
      if (auto present = detail::require_meeting(c, u.id.meeting_id); !present) return present;
    }
    sql::Query q(c, detail::kutterancesPut);
    if (!q.ok()) return std::unexpected(detail::op_error(c));
    q.text(1, u.id.meeting_id);
    q.u64(2, u.id.seq);
    q.text(3, serialize_utterance(u));
    if (q.step() != sql::kDone) return std::unexpected(detail::op_error(c));
  }
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return {};
}

// Returns owned rows, where read_transcript returns views. Both pass through in_transcript_order,
// so they share the rules on order and repeated ids.
StoreResult<std::vector<Utterance>> MeetingDatabase::list_utterances(std::string_view meeting_id) {
  auto rows = list_rows<Utterance>(detail::kutterancesList, "utterances", meeting_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return in_transcript_order(std::move(*rows));
}

// Reads on a leased reader connection without taking write_mu_. A row that does not parse is
// logged and its seq recorded, and the read goes on; a database error ends it.
StoreResult<TranscriptView> MeetingDatabase::read_transcript(std::string_view meeting_id) {
  auto lease = reader();
  if (!lease) return std::unexpected(std::move(lease.error()));
  sql::Txn txn(**lease, false);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  sql::Query q(**lease, detail::kutterancesList);
  if (!q.ok()) return std::unexpected(detail::op_error(**lease));
  q.text(1, meeting_id);
  TranscriptView out;
  std::vector<UtteranceRowView>& rows = out.mutable_rows();
  rows.reserve(256);
  // Passed to every read so that the rows can share one copy of the meeting id, which is what the
  // pointer shortcut in id_before relies on.
  std::string_view shared_meeting_id;
  RowReader reader;
  int rc;
  while ((rc = q.step()) == sql::kRow) {
    // The new slot is appended first and filled in place, so a failed read has to take it off
    // again.
    auto row = reader.read(q.column_view(1), rows.emplace_back(), out.arena(), shared_meeting_id);
    if (!row) {
      rows.pop_back();
      out.mutable_unreadable().push_back(q.column_u64(0));
      detail::log_unreadable("utterances", std::string(meeting_id) + "/" + std::to_string(q.column_u64(0)), row.error());
    }
  }
  // The loop also ends on an error. Without this check, a transcript cut short would pass for a
  // whole one.
  if (rc != sql::kDone) return std::unexpected(detail::op_error(**lease));
  // rows is a reference to the vector inside out, so this assignment is what puts the ordered rows
  // into the result.
  rows = in_transcript_order(std::move(rows));
  return out;
}

StoreResult<std::vector<Revision>> MeetingDatabase::list_revisions(std::string_view meeting_id) {
  return list_rows<Revision>(kRevisionList, "revisions", meeting_id);
}

// Takes no write lock, so other writers may change the meeting while the batch is being worked on.
// put_utterance_batch finds that out by comparing revisions.
StoreResult<UtteranceBatch> MeetingDatabase::begin_utterance_batch(std::string_view meeting_id) {
  // A row that does not read stays out of the batch, but its seq is never handed out again.
  std::vector<std::uint64_t> unreadable;
  auto rows = list_rows<Utterance>(detail::kutterancesList, "utterances", meeting_id, &unreadable);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto revisions = list_revisions(meeting_id);
  if (!revisions) return std::unexpected(std::move(revisions.error()));
  auto ordered = in_transcript_order(std::move(*rows));
  // Has to run before the next line, which moves the ordered rows and the revisions away.
  auto counter = seq_counter_from_rows(meeting_id, ordered, *revisions, unreadable);
  return utterance_batch_new(std::move(counter), std::move(ordered), std::move(*revisions));
}

// Applies a batch as a whole or not at all: it reads the stored revisions, sorts the batch's
// changes into writes, removals and conflicts, and starts writing only if there is no conflict.
StoreResult<void> MeetingDatabase::put_utterance_batch(const UtteranceBatch& batch, const std::vector<Revision>& new_revisions) {
  if (auto r = refuse_if_read_only(); !r) return r;
  const std::string meeting_id =
      !new_revisions.empty() && !new_revisions.front().meeting_id.empty() ? new_revisions.front().meeting_id : batch.meeting_id;
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  if (auto present = detail::require_meeting(c, meeting_id); !present) return present;

  // The rows as they are now: seq to revision; none for a row that does not read, which
  // therefore counts as moved for any batch that touches it.
  std::map<std::uint64_t, std::optional<std::uint32_t>> current;
  {
    // Read inside the write transaction and under the lock, so the revisions compared are those of
    // the rows about to be replaced.
    sql::Query q(c, detail::kutterancesList);
    if (!q.ok()) return std::unexpected(detail::op_error(c));
    q.text(1, meeting_id);
    RowReader reader;
    Utterance row;
    int rc;
    while ((rc = q.step()) == sql::kRow) {
      const bool read = reader.read(q.column_view(1), row).has_value();
      current[q.column_u64(0)] = read ? std::optional<std::uint32_t>(row.revision) : std::nullopt;
    }
    if (rc != sql::kDone) return std::unexpected(detail::op_error(c));
  }
  // False for a seq that is not stored, and also for a row that did not read, since an empty
  // optional equals no number.
  auto holds = [&](std::uint64_t seq, std::uint32_t revision) {
    auto it = current.find(seq);
    return it != current.end() && it->second == revision;
  };

  std::set<std::uint64_t> in_batch;
  for (const auto& u : batch.utterances) in_batch.insert(u.id.seq);
  std::set<std::uint64_t> moved;
  std::vector<const Utterance*> to_write;
  for (const auto& u : batch.utterances) {
    // The base is the revision the batch started from. If it equals the utterance's own revision,
    // the row is unchanged and is neither written nor checked, so another writer's change to it is
    // no conflict.
    const auto base = batch.base_revisions.find(u.id.seq);
    if (base == batch.base_revisions.end()) {
      // Without a base the utterance is new to the batch. If its seq is already stored, readable
      // or not, another writer has taken it.
      if (current.contains(u.id.seq)) {
        moved.insert(u.id.seq);
      } else {
        to_write.push_back(&u);
      }
    } else if (base->second != u.revision) {
      // With base 2 and a batch revision of 3, the row is written only while the store still holds
      // 2. A stored 3 means that another writer got there first.
      if (holds(u.id.seq, base->second)) {
        to_write.push_back(&u);
      } else {
        moved.insert(u.id.seq);
      }
    }
  }
  std::vector<std::uint64_t> to_remove;
  // A seq with a base but no utterance was dropped from the batch. It is deleted only if the store
  // still holds the base revision; a row that is already gone counts as moved.
  for (const auto& [seq, revision] : batch.base_revisions) {
    if (in_batch.contains(seq)) continue;
    if (holds(seq, revision)) {
      to_remove.push_back(seq);
    } else {
      moved.insert(seq);
    }
  }
  // All conflicts are reported together, before anything is written. The set yields them ascending
  // and distinct, as the error's rows field requires.
  if (!moved.empty()) return std::unexpected(MeetingStoreError::moved(meeting_id, {moved.begin(), moved.end()}));

  for (const Utterance* u : to_write) {
    sql::Query q(c, detail::kutterancesPut);
    if (!q.ok()) return std::unexpected(detail::op_error(c));
    q.text(1, u->id.meeting_id);
    q.u64(2, u->id.seq);
    q.text(3, serialize_utterance(*u));
    if (q.step() != sql::kDone) return std::unexpected(detail::op_error(c));
  }
  for (const std::uint64_t seq : to_remove) {
    sql::Query q(c, detail::kutterancesDeleteOne);
    if (!q.ok()) return std::unexpected(detail::op_error(c));
    q.text(1, meeting_id);
    q.u64(2, seq);
    if (q.step() != sql::kDone) return std::unexpected(detail::op_error(c));
  }
  // The batch's revisions come second, so where one collides with a new revision, the batch's copy
  // is the one that stays.
  for (const auto* list : {&new_revisions, &batch.revisions}) {
    for (const auto& r : *list) {
      if (auto put = put_revision(c, r, meeting_id); !put) return put;
    }
  }
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return {};
}

}  // namespace velto_core::meeting::store
