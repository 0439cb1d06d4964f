#pragma once
// What the meeting database's sources share: error conversion, the meeting-row existence check
// of every per-meeting write, and the listing of one meeting's rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_core/meeting/store/database.hpp"
#include "velto_core/meeting/store/row_reader.hpp"
#include "velto_core/meeting/store/sqlite_db.hpp"

namespace velto_core::meeting::store::detail {

inline constexpr std::string_view kStoreLog = "velto_core::meeting::store";

MeetingStoreError op_error(const sql::Connection& c);
MeetingStoreError row_error(const velto_base::json::Error& e);
void log_unreadable(std::string_view table, std::string_view key, const velto_base::json::Error& e);

// The value stored under one text key; none when there is none.
[[nodiscard]] StoreResult<std::optional<std::string>> get_by_id(sql::Connection& c, const char* sql, std::string_view id);
// The record stored under one text key, read in one snapshot; none when there is none.
template <class T, class Read>
StoreResult<std::optional<T>> get_decoded(sql::Connection& c, const char* sql, std::string_view id, Read read) {
  auto stored = get_by_id(c, sql, id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::optional<T>{};
  auto record = read(**stored);
  if (!record) return std::unexpected(row_error(record.error()));
  return std::optional<T>(std::move(*record));
}

// The value stored under (meeting id, number); none when there is none.
[[nodiscard]] StoreResult<std::optional<std::string>> get_numbered(sql::Connection& c, const char* sql, std::string_view meeting_id,
                                                                   std::uint64_t number);
// The meeting's row read inside a write transaction: NoMeeting when there is none, RowFormat
// when it does not read.
[[nodiscard]] StoreResult<MeetingRecord> read_meeting_row(sql::Connection& c, std::string_view meeting_id);
// NoMeeting unless the meeting has a row: a write for a deleted meeting would leave orphans.
[[nodiscard]] StoreResult<void> require_meeting(sql::Connection& c, std::string_view meeting_id);

// A stored row into `out`, a fresh record; meeting and transcript rows by the row reader.
template <class T>
[[nodiscard]] velto_base::json::Result<void> read_row(RowReader& reader, std::string_view text, T& out) {
  if constexpr (std::is_same_v<T, Utterance> || std::is_same_v<T, MeetingRecord>) {
    return reader.read(text, out);
  } else {
    auto row = velto_base::json::from_text<T>(text);
    if (!row) return std::unexpected(std::move(row.error()));
    out = std::move(*row);
    return {};
  }
}

// The SQL of the per-meeting tables: (meeting id, number) keys, the number as 8 key bytes.
#define VELTO_MEETING_ROWS_SQL(TABLE, NUMBER)                                                                 \
  inline constexpr const char k##TABLE##List[] = "SELECT " NUMBER ", value FROM " #TABLE " WHERE meeting_id = ?1 ORDER BY " NUMBER; \
  inline constexpr const char k##TABLE##Put[] = "INSERT OR REPLACE INTO " #TABLE "(meeting_id, " NUMBER ", value) VALUES (?1, ?2, ?3)"; \
  inline constexpr const char k##TABLE##Get[] = "SELECT value FROM " #TABLE " WHERE meeting_id = ?1 AND " NUMBER " = ?2"; \
  inline constexpr const char k##TABLE##DeleteOne[] = "DELETE FROM " #TABLE " WHERE meeting_id = ?1 AND " NUMBER " = ?2"; \
  inline constexpr const char k##TABLE##DeleteAll[] = "DELETE FROM " #TABLE " WHERE meeting_id = ?1";
VELTO_MEETING_ROWS_SQL(utterances, "seq")
VELTO_MEETING_ROWS_SQL(speakers, "local_id")
VELTO_MEETING_ROWS_SQL(action_items, "seq")
VELTO_MEETING_ROWS_SQL(gaps, "number")
#undef VELTO_MEETING_ROWS_SQL

inline constexpr const char kMeetingExists[] = "SELECT 1 FROM meetings WHERE id = ?1";
inline constexpr const char kMeetingGet[] = "SELECT value FROM meetings WHERE id = ?1";
inline constexpr const char kMeetingPut[] = "INSERT OR REPLACE INTO meetings(id, value) VALUES (?1, ?2)";

}  // namespace velto_core::meeting::store::detail

namespace velto_core::meeting::store {

template <class T>
StoreResult<std::vector<T>> MeetingDatabase::list_rows(const char* sql, const char* table, std::string_view meeting_id,
                                                       std::vector<std::uint64_t>* unreadable_keys) {
  auto lease = reader();
  if (!lease) return std::unexpected(std::move(lease.error()));
  sql::Txn txn(**lease, false);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  std::vector<T> out;
  RowReader reader;
  sql::Query q(**lease, sql);
  if (!q.ok()) return std::unexpected(detail::op_error(**lease));
  q.text(1, meeting_id);
  int rc;
  while ((rc = q.step()) == sql::kRow) {
    auto row = detail::read_row(reader, q.column_view(1), out.emplace_back());
    if (!row) {
      out.pop_back();
      const std::uint64_t number = q.column_u64(0);
      detail::log_unreadable(table, std::string(meeting_id) + "/" + std::to_string(number), row.error());
      if (unreadable_keys) unreadable_keys->push_back(number);
    }
  }
  if (rc != sql::kDone) return std::unexpected(detail::op_error(**lease));
  return out;
}

}  // namespace velto_core::meeting::store
