/*
 * Keeps meeting records in one SQLite file and ties them to per-meeting folders on disk that hold
 * the audio. Opening creates or checks the tables, falls back to reading only when the file is
 * newer or cannot be written, then settles interrupted notes and sweeps leftover folders. Writes
 * share one connection, guarded by write_mu_ and wrapped in a transaction; reads borrow a
 * connection from a bounded pool through a Lease. A meeting lives in the meetings table and is
 * listed through meeting_time_index, so code that changes a start time has to change both in one
 * transaction. Folder work comes after the commit, outside the lock.
 */
#include "velto_core/meeting/store/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <unordered_set>

#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/store/database_internal.hpp"
#include "velto_core/meeting/store/folders.hpp"

namespace velto_core::meeting::store {

namespace detail {

MeetingStoreError op_error(const sql::Connection& c) { return MeetingStoreError::operation(c.error()); }

MeetingStoreError row_error(const velto_base::json::Error& e) { return MeetingStoreError::row_format(e.text()); }

void log_unreadable(std::string_view table, std::string_view key, const velto_base::json::Error& e) {
  velto_base::logging::warn(kStoreLog, "a meeting store row could not be read and was left out",
                            {{"table", table}, {"key", key}, {"err", e.text()}});
}

// Separates three outcomes: a failed statement is an error, no row is an empty optional, and a row
// gives a copy of its first column. The copy matters because the column's bytes belong to the
// statement, which ends with this function. The SQL must take the id as its only parameter.
StoreResult<std::optional<std::string>> get_by_id(sql::Connection& c, const char* sql, std::string_view id) {
  sql::Query q(c, sql);
  if (!q.ok()) return std::unexpected(op_error(c));
  q.text(1, id);
  const int rc = q.step();
  if (rc == sql::kDone) return std::optional<std::string>{};
  if (rc != sql::kRow) return std::unexpected(op_error(c));
  return std::optional<std::string>(q.column_view(0));
}

// Works as get_by_id does, for tables keyed by a meeting and a number. The number has to be bound
// with u64, the form in which the key column stores it; an integer bound the ordinary way would
// not equal a blob key.
StoreResult<std::optional<std::string>> get_numbered(sql::Connection& c, const char* sql, std::string_view meeting_id,
                                                    std::uint64_t number) {
  sql::Query q(c, sql);
  if (!q.ok()) return std::unexpected(op_error(c));
  q.text(1, meeting_id);
  q.u64(2, number);
  const int rc = q.step();
  if (rc == sql::kDone) return std::optional<std::string>{};
  if (rc != sql::kRow) return std::unexpected(op_error(c));
  return std::optional<std::string>(q.column_view(0));
}

// Turns an absent row into a NoMeeting error, where get_by_id reports it as an empty optional.
// Callers such as delete_meeting_unless rely on that kind to tell a missing meeting from a row
// that exists but cannot be decoded.
StoreResult<MeetingRecord> read_meeting_row(sql::Connection& c, std::string_view meeting_id) {
  auto stored = get_by_id(c, kMeetingGet, meeting_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(MeetingStoreError::no_meeting(std::string(meeting_id)));
  auto row = deserialize_meeting_record(**stored);
  if (!row) return std::unexpected(row_error(row.error()));
  return std::move(*row);
}

// Checks existence only and does not decode the value, so a meeting whose row is unreadable still
// passes.
StoreResult<void> require_meeting(sql::Connection& c, std::string_view meeting_id) {
  sql::Query q(c, kMeetingExists);
  if (!q.ok()) return std::unexpected(op_error(c));
  q.text(1, meeting_id);
  const int rc = q.step();
  if (rc == sql::kRow) return {};
  if (rc != sql::kDone) return std::unexpected(op_error(c));
  return std::unexpected(MeetingStoreError::no_meeting(std::string(meeting_id)));
}

}  // namespace detail

namespace {

using detail::kStoreLog;
using detail::op_error;
namespace logging = velto_base::logging;

// One column as SQLite's table_info reports it, so a live table can be compared with the expected
// one field by field. Type text is compared exactly: "BLOB" and "blob" would count as different.
struct ColumnDef {
  std::string_view name;
  std::string_view type;
  int pk;  // position in the primary key from 1; 0 for the value
};

// The create statement and the column list describe the same table twice and must be edited
// together. create_meeting_tables runs the first and then checks the result against the second, so
// a difference between them keeps a new store from opening.
struct TableDef {
  const char* name;
  const char* create;
  std::span<const ColumnDef> columns;
};

// Order matters in these lists, because table_mismatch compares columns by position. The pk
// numbers give the place in the primary key, which also decides how the rows are sorted.
constexpr ColumnDef kByIdColumns[] = {{"id", "BLOB", 1}, {"value", "BLOB", 0}};
constexpr ColumnDef kTimeIndexColumns[] = {{"started_at", "BLOB", 1}, {"id", "BLOB", 2}};
// Also describes action_items, which has the same three columns, so a change here changes what is
// expected of both tables.
constexpr ColumnDef kUtteranceColumns[] = {{"meeting_id", "BLOB", 1}, {"seq", "BLOB", 2}, {"value", "BLOB", 0}};
constexpr ColumnDef kSpeakerColumns[] = {{"meeting_id", "BLOB", 1}, {"local_id", "BLOB", 2}, {"value", "BLOB", 0}};
constexpr ColumnDef kGapColumns[] = {{"meeting_id", "BLOB", 1}, {"number", "BLOB", 2}, {"value", "BLOB", 0}};
constexpr ColumnDef kPerMeetingColumns[] = {{"meeting_id", "BLOB", 1}, {"value", "BLOB", 0}};
// The revision is an INTEGER rather than a blob. As the third part of the key it sorts the
// revisions of one seq by number.
constexpr ColumnDef kRevisionColumns[] = {
    {"meeting_id", "BLOB", 1}, {"seq", "BLOB", 2}, {"revision", "INTEGER", 3}, {"value", "BLOB", 0}};

// Keys are blobs (text by its bytes, numbers as 8 big-endian bytes), so SQLite's byte order
// of the keys is the order of the values, and one meeting's rows lie together.
constexpr TableDef kTables[] = {
    {"meetings", "CREATE TABLE IF NOT EXISTS meetings(id BLOB NOT NULL PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID",
     kByIdColumns},
    {"meeting_time_index",
     "CREATE TABLE IF NOT EXISTS meeting_time_index(started_at BLOB NOT NULL, id BLOB NOT NULL, PRIMARY KEY(started_at, id))"
     " WITHOUT ROWID",
     kTimeIndexColumns},
    {"utterances",
     "CREATE TABLE IF NOT EXISTS utterances(meeting_id BLOB NOT NULL, seq BLOB NOT NULL, value BLOB NOT NULL,"
     " PRIMARY KEY(meeting_id, seq)) WITHOUT ROWID",
     kUtteranceColumns},
    {"speakers",
     "CREATE TABLE IF NOT EXISTS speakers(meeting_id BLOB NOT NULL, local_id BLOB NOT NULL, value BLOB NOT NULL,"
     " PRIMARY KEY(meeting_id, local_id)) WITHOUT ROWID",
     kSpeakerColumns},
    {"action_items",
     "CREATE TABLE IF NOT EXISTS action_items(meeting_id BLOB NOT NULL, seq BLOB NOT NULL, value BLOB NOT NULL,"
     " PRIMARY KEY(meeting_id, seq)) WITHOUT ROWID",
     kUtteranceColumns},
    {"gaps",
     "CREATE TABLE IF NOT EXISTS gaps(meeting_id BLOB NOT NULL, number BLOB NOT NULL, value BLOB NOT NULL,"
     " PRIMARY KEY(meeting_id, number)) WITHOUT ROWID",
     kGapColumns},
    {"notes", "CREATE TABLE IF NOT EXISTS notes(meeting_id BLOB NOT NULL PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID",
     kPerMeetingColumns},
    {"traces", "CREATE TABLE IF NOT EXISTS traces(meeting_id BLOB NOT NULL PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID",
     kPerMeetingColumns},
    {"revisions",
     "CREATE TABLE IF NOT EXISTS revisions(meeting_id BLOB NOT NULL, seq BLOB NOT NULL, revision INTEGER NOT NULL,"
     " value BLOB NOT NULL, PRIMARY KEY(meeting_id, seq, revision)) WITHOUT ROWID",
     kRevisionColumns},
};
// Finds a meeting's time index entries without walking the index.
constexpr const char kTimeIndexById[] = "CREATE INDEX IF NOT EXISTS meeting_time_index_by_id ON meeting_time_index(id)";

constexpr const char kTableColumns[] = "SELECT name, type, pk FROM pragma_table_info(?1)";
constexpr const char kTableWithoutRowid[] = "SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1";

// Start and id together form the key, so putting the same pair twice leaves one entry, while the
// same id with another start adds a second. Writers therefore delete the entries with other starts
// first.
constexpr const char kIndexPut[] = "INSERT OR REPLACE INTO meeting_time_index(started_at, id) VALUES (?1, ?2)";
// Needs only the new start, not the old one, which insert_meeting may be unable to learn from a
// damaged row.
constexpr const char kIndexDeleteOthers[] = "DELETE FROM meeting_time_index WHERE id = ?1 AND started_at <> ?2";
constexpr const char kIndexDeleteAll[] = "DELETE FROM meeting_time_index WHERE id = ?1";
// One statement walks the time index and finds each row by its key: an index entry without
// its row drops out. CROSS JOIN keeps that plan.
constexpr const char kMeetingsNewestFirst[] =
    "SELECT m.id, m.value FROM meeting_time_index AS i CROSS JOIN meetings AS m ON m.id = i.id"
    " ORDER BY i.started_at DESC, i.id DESC";
// DISTINCT because the key allows one id under several start times.
constexpr const char kIndexIds[] = "SELECT DISTINCT id FROM meeting_time_index";
constexpr const char kMeetingIds[] = "SELECT id FROM meetings";
constexpr const char kMeetingRows[] = "SELECT id, value FROM meetings ORDER BY id";
constexpr const char kMeetingDelete[] = "DELETE FROM meetings WHERE id = ?1";
constexpr const char kNotesDelete[] = "DELETE FROM notes WHERE meeting_id = ?1";
constexpr const char kTracesDelete[] = "DELETE FROM traces WHERE meeting_id = ?1";
constexpr const char kRevisionsDelete[] = "DELETE FROM revisions WHERE meeting_id = ?1";

// Handed to the database as its refusal text, so a write attempted on a newer store fails with
// this sentence.
constexpr std::string_view kNewerRefusal =
    "the meeting store was written by a newer version of Velto, so this version only reads it";

// Empty when the table is missing; otherwise whether its columns and key are ours.
StoreResult<std::optional<std::string>> table_mismatch(sql::Connection& c, const TableDef& t) {
  // An empty optional means the table matches. The exact text "missing" means SQLite knows no such
  // table, and check_readable compares against that word; other text is a finished message about a
  // differing layout.
  std::vector<ColumnDef> found;
  // Names and types are copied into strings of their own because ColumnDef holds only views, and a
  // column's bytes do not outlive the next step of the query. The entries in found therefore carry
  // just the key position.
  std::vector<std::string> names, types;
  {
    sql::Query q(c, kTableColumns);
    if (!q.ok()) return std::unexpected(op_error(c));
    q.name(1, t.name);
    int rc;
    while ((rc = q.step()) == sql::kRow) {
      names.emplace_back(q.column_view(0));
      types.emplace_back(q.column_view(1));
      found.push_back({{}, {}, static_cast<int>(q.column_integer(2))});
    }
    if (rc != sql::kDone) return std::unexpected(op_error(c));
  }
  // For an unknown table table_info returns no rows instead of failing, so an empty result stands
  // for a missing table.
  if (found.empty()) return std::optional<std::string>(std::string("missing"));
  // Comparing the counts first also keeps the loop from indexing past t.columns. An extra column
  // is a mismatch too, even when the expected ones are present.
  bool same = found.size() == t.columns.size();
  for (std::size_t i = 0; same && i < found.size(); ++i) {
    same = names[i] == t.columns[i].name && types[i] == t.columns[i].type && found[i].pk == t.columns[i].pk;
  }
  if (same) {
    // table_info does not tell whether a table is WITHOUT ROWID, so that needs a second query. The
    // table was found just above, which is why having no row here is treated as an error.
    sql::Query q(c, kTableWithoutRowid);
    if (!q.ok()) return std::unexpected(op_error(c));
    q.name(1, t.name);
    const int rc = q.step();
    if (rc != sql::kRow) return std::unexpected(op_error(c));
    same = q.column_integer(0) == 1;
  }
  if (same) return std::optional<std::string>{};
  return std::optional<std::string>("the table " + std::string(t.name) + " of " + std::string(kDatabaseFileName) +
                                    " has another layout than this version of Velto expects");
}

// The tables a newer schema must still hold for this build to read it.
StoreResult<void> check_readable(sql::Connection& c) {
  // Looks only for the tables this build knows, so additional tables in a newer file do no harm.
  // The first table that is missing or differs decides the error.
  for (const auto& t : kTables) {
    auto m = table_mismatch(c, t);
    if (!m) return std::unexpected(std::move(m.error()));
    if (*m) return std::unexpected(MeetingStoreError::operation(**m == "missing" ? "the table " + std::string(t.name) +
                                                                                        " is missing from " + std::string(kDatabaseFileName)
                                                                                  : **m));
  }
  return {};
}

StoreResult<int> schema_version(sql::Connection& c) {
  // SQLite keeps user_version in the file header and reports 0 for a database that has not set it.
  // A new file thus comes back as version 0 and goes through table creation.
  sql::Query q(c, "PRAGMA user_version");
  if (!q.ok() || q.step() != sql::kRow) return std::unexpected(op_error(c));
  return static_cast<int>(q.column_integer(0));
}

// Whether the file holds the time index's second index already.
StoreResult<bool> has_time_index_by_id(sql::Connection& c) {
  sql::Query q(c, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'meeting_time_index_by_id'");
  if (!q.ok() || q.step() != sql::kRow) return std::unexpected(op_error(c));
  return q.column_integer(0) == 1;
}

// Creates the missing tables and checks the ones there, then marks the file with our schema. A
// file that holds all of it already is only read: a full disk does not keep it from opening.
StoreResult<void> create_meeting_tables(sql::Connection& c, int version) {
  // A failed check_readable is not reported here; control falls through to the writing path, which
  // creates what is missing or returns the error of the table that differs. The index is tested
  // separately because check_readable looks at tables only.
  if (version == kMeetingSchemaVersion && check_readable(c)) {
    auto indexed = has_time_index_by_id(c);
    if (!indexed) return std::unexpected(std::move(indexed.error()));
    if (*indexed) return {};
  }
  // Tables, index and version mark share one transaction, so the file does not carry the version
  // without the tables it promises. The error returns below leave before commit().
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  for (const auto& t : kTables) {
    // IF NOT EXISTS leaves an existing table as it is, whatever its columns, so the layout has to
    // be checked after the statement and not only when a table was created.
    if (!c.exec(t.create)) return std::unexpected(op_error(c));
    auto m = table_mismatch(c, t);
    if (!m) return std::unexpected(std::move(m.error()));
    if (*m) return std::unexpected(MeetingStoreError::operation(**m));
  }
  if (!c.exec(kTimeIndexById)) return std::unexpected(op_error(c));
  if (!c.exec("PRAGMA user_version = 1")) return std::unexpected(op_error(c));
  static_assert(kMeetingSchemaVersion == 1);
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return {};
}

// Decides from the row alone whether its audio has outlived its retention. Age counts from the end
// of the meeting, or from its start when no end is stored. With an end at 1,000,000,000 and now at
// 3,592,000,000 the age is exactly 2,592,000,000 ms, so ThirtyDays lets the audio go; one
// millisecond earlier it stays.
bool audio_may_go(const MeetingRecord& row, std::uint64_t now) {
  constexpr std::uint64_t kThirtyDaysMs = 2'592'000'000;
  constexpr std::uint64_t kNinetyDaysMs = 7'776'000'000;
  const std::uint64_t since = row.ended_at_unix_ms.value_or(row.started_at_unix_ms);
  // The values are unsigned: with a clock set back before the meeting, a plain subtraction would
  // wrap to a huge age and release the audio at once. Age 0 keeps it instead.
  const std::uint64_t age = now > since ? now - since : 0;
  const bool recording = row.state.kind == MeetingState::Kind::Recording;
  switch (row.retention) {
    // Here the state decides and age plays no part. A meeting that has not reached Complete keeps
    // its audio under this policy, however old it is.
    case MeetingAudioRetention::AfterProcessing: return row.state.kind == MeetingState::Kind::Complete;
    case MeetingAudioRetention::ThirtyDays: return !recording && age >= kThirtyDaysMs;
    case MeetingAudioRetention::NinetyDays: return !recording && age >= kNinetyDaysMs;
    case MeetingAudioRetention::UntilDeleted: return false;
  }
  // Reached only for a value outside the listed enumerators; the audio is then kept.
  return false;
}

// Deletes one file of a meeting folder; whether it was there.
StoreResult<bool> delete_file(const std::filesystem::path& path) {
  // A missing file is not an error but a false result, which lets an interrupted purge run again
  // over files it has already deleted.
  std::error_code ec;
  const bool removed = std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(MeetingStoreError::directory(path.string(), ec.message()));
  return removed;
}

}  // namespace

// A null writer is what makes the database read-only, and refusal then holds the text its write
// methods return. read_only_ is computed from the parameter before that is moved into writer_;
// members initialise in their order of declaration, so writer_ has to be declared after
// read_only_.
MeetingDatabase::MeetingDatabase(std::filesystem::path folder, std::filesystem::path file, std::unique_ptr<sql::Connection> writer,
                                 std::string refusal, std::optional<sqlite::ReadAccess> reading)
    : folder_(std::move(folder)),
      file_(std::move(file)),
      read_only_(!writer),
      refusal_(std::move(refusal)),
      reading_(reading),
      writer_(std::move(writer)) {}

MeetingDatabase::~MeetingDatabase() = default;

// The lease keeps a plain pointer to the database and gives its connection back through it, so it
// must not outlive the database.
MeetingDatabase::Lease::Lease(MeetingDatabase& db, std::unique_ptr<sql::Connection> c) : db_(&db), c_(std::move(c)) {}

MeetingDatabase::Lease::Lease(Lease&& o) noexcept = default;

MeetingDatabase::Lease::~Lease() {
  // A lease that was moved from holds no connection and returns nothing, so a connection enters
  // the pool once even after the lease has been passed along.
  if (!c_) return;
  velto_base::sync::LockGuard lk(db_->pool_mu_);
  db_->idle_.push_back(std::move(c_));
  db_->pool_cv_.notify_one();
}

// Hands out an idle connection, opens a new one while fewer than kReaders exist, and otherwise
// blocks until a lease ends. A thread that holds a lease while asking for another can end up
// waiting for itself when the pool is used up.
StoreResult<MeetingDatabase::Lease> MeetingDatabase::reader() {
  velto_base::sync::UniqueLock lk(pool_mu_);
  pool_cv_.wait(lk.native(), [&]() VELTO_REQUIRES(pool_mu_) { return !idle_.empty() || made_ < kReaders; });
  if (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(c));
  }
  // The slot is taken before the lock is released, so the file can be opened without holding up
  // other readers and two threads cannot both claim the last slot.
  ++made_;
  lk.unlock();
  // reading_ is set only when the store was opened through the read fallback; the reader then uses
  // the access that was settled there and gets no second attempt in another mode.
  auto c = reading_ ? sql::Connection::open_reader(file_, *reading_) : sql::Connection::open(file_, false);
  if (!c && !reading_) c = sql::Connection::open(file_, true);
  if (!c) {
    // Gives the reserved slot back and wakes a waiter. Without this, failed opens would use up the
    // limit and later callers would wait for connections that do not exist.
    lk.lock();
    --made_;
    pool_cv_.notify_one();
    return std::unexpected(MeetingStoreError::operation(c.error()));
  }
  return Lease(*this, std::move(*c));
}

// writer_ is null in a read-only database, so a method has to call this, or test read_only_
// itself, before it touches the writer.
StoreResult<void> MeetingDatabase::refuse_if_read_only() const {
  if (read_only_) return std::unexpected(MeetingStoreError::operation(refusal_));
  return {};
}

namespace {

// A file of a newer schema: read what this build understands, and never change its layout.
StoreResult<void> readable_newer(const std::filesystem::path& file, sql::Connection& c, int version) {
  if (auto readable = check_readable(c); !readable) {
    return std::unexpected(MeetingStoreError::open(file.string(), "it was written by a newer version of Velto and cannot be read: " +
                                                                      readable.error().message));
  }
  logging::warn(kStoreLog, "the meeting store was written by a newer version of Velto; it is opened for reading only",
                {{"version", version}});
  return {};
}

}  // namespace

// Tries the file for writing first and falls back to reading only when the failure was a refusal
// to write. Other failures, such as a damaged file, are returned as they are.
StoreResult<std::shared_ptr<MeetingDatabase>> open_meeting_database(const std::filesystem::path& meetings_folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(meetings_folder, ec)) {
    std::filesystem::create_directories(meetings_folder, ec);
    if (ec) return std::unexpected(MeetingStoreError::directory(meetings_folder.string(), ec.message()));
    // Sets the mode exactly, whatever the process's umask left. It runs only for a folder created
    // here; an existing folder keeps the mode it has.
    if (::chmod(meetings_folder.c_str(), 0700) != 0) {
      return std::unexpected(MeetingStoreError::directory(meetings_folder.string(), std::strerror(errno)));
    }
  }
  const auto file = meetings_folder / std::string(kDatabaseFileName);
  const std::string shown = file.string();
  // Made private before SQLite opens it; its journal files take the same mode.
  if (!std::filesystem::exists(file, ec)) {
    // O_EXCL makes sure an existing file is not taken for a new one. EEXIST means that someone
    // else created it after the check above, which is fine. SQLite treats the resulting empty file
    // as an empty database.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(MeetingStoreError::open(shown, std::strerror(errno)));
    if (fd >= 0) ::close(fd);
  }
  // Opened for reading and writing, or for reading only when the disk or the file refuses to be
  // written (SQLite itself opens a write-protected file read-only, and fails on the first write).
  std::optional<sqlite::WriteRefusal> refused;
  // Records the refusal before it builds the error, since both are read from the connection, which
  // is gone once the lambda returns.
  const auto refusal_of = [&](const sql::Connection& c) {
    refused = c.write_refusal();
    return std::unexpected(MeetingStoreError::open(shown, c.error()));
  };
  auto opened = [&]() -> StoreResult<std::shared_ptr<MeetingDatabase>> {
    auto conn = sql::Connection::open(file, false);
    if (!conn) return std::unexpected(MeetingStoreError::open(shown, conn.error()));
    if ((refused = (*conn)->read_only_refusal(file))) return std::unexpected(MeetingStoreError::open(shown, "the file cannot be written"));
    // A foreign or damaged file fails here rather than in the first operation.
    if (!(*conn)->exec("SELECT count(*) FROM sqlite_schema")) return refusal_of(**conn);
    auto version = schema_version(**conn);
    if (!version) {
      refused = (*conn)->write_refusal();
      return std::unexpected(MeetingStoreError::open(shown, version.error().message));
    }
    // A newer file leaves here, before the journal mode or the tables are touched. It gets no
    // writer, and an empty access, so its readers open the file in the ordinary way.
    if (*version > kMeetingSchemaVersion) {
      if (auto readable = readable_newer(file, **conn, *version); !readable) return std::unexpected(std::move(readable.error()));
      return std::shared_ptr<MeetingDatabase>(
          new MeetingDatabase(meetings_folder, file, nullptr, std::string(kNewerRefusal), std::nullopt));
    }
    {
      // Setting the journal mode answers with a row, so it is run as a query. In WAL mode the
      // pooled readers can go on reading while the writer commits.
      sql::Query q(**conn, "PRAGMA journal_mode = WAL");
      if (!q.ok() || q.step() != sql::kRow) return refusal_of(**conn);
    }
    // A committed meeting must survive a power cut.
    if (!(*conn)->exec("PRAGMA synchronous = FULL")) return refusal_of(**conn);
    if (auto made = create_meeting_tables(**conn, *version); !made) {
      refused = (*conn)->write_refusal();
      return std::unexpected(std::move(made.error()));
    }
    return std::shared_ptr<MeetingDatabase>(new MeetingDatabase(meetings_folder, file, std::move(*conn), "", std::nullopt));
  }();
  // Either the store is open or the failure was no refusal to write; in the second case opening
  // for reading would only hide the real error.
  if (opened || !refused) return opened;
  refused = sqlite::settled_refusal(file, *refused);
  sqlite::ReadAccess access = sqlite::ReadAccess::Shared;
  auto conn = sql::Connection::open_for_reading(file, access);
  // When the fallback does not work out either, the caller gets the first error, which says why
  // the store could not be opened normally. Only a newer file that cannot be read reports its own
  // reason.
  if (!conn) return opened;
  auto version = schema_version(**conn);
  if (!version) return opened;
  if (*version > kMeetingSchemaVersion) {
    if (auto readable = readable_newer(file, **conn, *version); !readable) return std::unexpected(std::move(readable.error()));
    return std::shared_ptr<MeetingDatabase>(new MeetingDatabase(meetings_folder, file, nullptr, std::string(kNewerRefusal), access));
  }
  // Nothing can be created in this mode, so the known tables must be there already. A new, still
  // empty file therefore ends with the original error.
  if (!check_readable(**conn)) return opened;
  const std::string refusal = "meetings can only be read while " + sqlite::refusal_clause(*refused, "their file");
  logging::warn(kStoreLog, "the meeting store cannot be written; it is opened for reading only",
                {{"path", shown}, {"cause", opened.error().text()}});
  return std::shared_ptr<MeetingDatabase>(new MeetingDatabase(meetings_folder, file, nullptr, refusal, access));
}

// Both steps run before the caller gets a handle, and an error in either fails the whole opening.
// On a read-only store they return 0 without doing anything, so such a store still opens.
StoreResult<MeetingStoreHandle> open_meeting_store(const std::filesystem::path& meetings_folder) {
  auto db = open_meeting_database(meetings_folder);
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto settled = (*db)->settle_notes_states(); !settled) return std::unexpected(std::move(settled.error()));
  if (auto swept = (*db)->scan_meeting_folders(); !swept) return std::unexpected(std::move(swept.error()));
  return MeetingStoreHandle(std::move(*db));
}

// ---- meeting rows ----

StoreResult<void> MeetingDatabase::insert_meeting(const MeetingRecord& record) {
  // Inserts a new meeting or overwrites the stored one with the same id. Row and index entry are
  // committed together; the folder is created afterwards.
  if (auto r = refuse_if_read_only(); !r) return r;
  // The id names the meeting's folder: refuse one that is no path-safe ULID before writing.
  if (auto folder = meeting_folder_path(folder_, record.id); !folder) return std::unexpected(std::move(folder.error()));
  {
    velto_base::sync::LockGuard lk(write_mu_);
    sql::Connection& c = *writer_;
    sql::Txn txn(c, true);
    if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
    auto stored = detail::get_by_id(c, detail::kMeetingGet, record.id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The new record wins except for the four fields restored below. For a meeting already stored,
    // the caller's context, filing, title and invite are ignored; changing those takes
    // update_meeting.
    MeetingRecord row = record;
    if (*stored) {
      // What the user edited survives the session's own inserts; an unreadable row counts as none.
      if (auto old = deserialize_meeting_record(**stored)) {
        row.context = std::move(old->context);
        row.filing = std::move(old->filing);
        row.title = std::move(old->title);
        row.invite = std::move(old->invite);
      }
    }
    {
      sql::Query q(c, detail::kMeetingPut);
      q.text(1, row.id);
      q.text(2, serialize_meeting_record(row));
      if (q.step() != sql::kDone) return std::unexpected(op_error(c));
    }
    // Exactly one index entry, also when the stored row could not be read to learn its start.
    {
      // If the stored start was 100 and the new one is 200, this removes the entry (100, id) and
      // the next statement adds (200, id). With an unchanged start nothing is removed and the put
      // replaces the entry with itself.
      sql::Query q(c, kIndexDeleteOthers);
      q.text(1, row.id);
      q.u64(2, row.started_at_unix_ms);
      if (q.step() != sql::kDone) return std::unexpected(op_error(c));
    }
    {
      sql::Query q(c, kIndexPut);
      q.u64(1, row.started_at_unix_ms);
      q.text(2, row.id);
      if (q.step() != sql::kDone) return std::unexpected(op_error(c));
    }
    if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  }
  // Comes after the commit and outside the lock. If the folder came first, a sweep running in
  // between would find a folder whose id is not stored yet and could remove it.
  return create_meeting_folder(folder_, record.id);
}

// Reads, changes and writes the row in one transaction under write_mu_, so two updates cannot
// overwrite each other's result. The change runs with the lock held: it should be short and must
// not call back into the store's writing methods. The returned record is the one that was stored.
StoreResult<MeetingRecord> MeetingDatabase::update_meeting(std::string_view meeting_id, const MeetingChange& change) {
  if (auto r = refuse_if_read_only(); !r) return std::unexpected(std::move(r.error()));
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  auto row = detail::read_meeting_row(c, meeting_id);
  if (!row) return std::unexpected(std::move(row.error()));
  // Remembered now because change edits the row in place, and the old start is needed afterwards
  // to tell whether the index entry has to move.
  const std::uint64_t started = row->started_at_unix_ms;
  change(*row);
  row->id = std::string(meeting_id);  // the key does not move
  {
    sql::Query q(c, detail::kMeetingPut);
    q.text(1, meeting_id);
    q.text(2, serialize_meeting_record(*row));
    if (q.step() != sql::kDone) return std::unexpected(op_error(c));
  }
  // A change of the start moves the index entry with it, so the listing never loses the row.
  if (row->started_at_unix_ms != started) {
    // Deletes by id alone rather than by the old start, so stray entries go as well and exactly
    // one remains after the put.
    sql::Query del(c, kIndexDeleteAll);
    del.text(1, meeting_id);
    if (del.step() != sql::kDone) return std::unexpected(op_error(c));
    sql::Query put(c, kIndexPut);
    put.u64(1, row->started_at_unix_ms);
    put.text(2, meeting_id);
    if (put.step() != sql::kDone) return std::unexpected(op_error(c));
  }
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return std::move(*row);
}

StoreResult<std::optional<MeetingRecord>> MeetingDatabase::get_meeting(std::string_view meeting_id) {
  auto lease = reader();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return detail::get_decoded<MeetingRecord>(**lease, detail::kMeetingGet, meeting_id, deserialize_meeting_record);
}

// Walks the listing for two callers that differ in where records live. For each row next()
// supplies the record to decode into, and done() then tells whether that worked. An unreadable row
// is logged and added to unreadable, and the walk goes on. The lease is held throughout, so both
// callbacks run while a pooled connection is in use.
template <class Next, class Done>
StoreResult<void> MeetingDatabase::read_meetings_newest_first(std::vector<UnreadableRow>& unreadable, Next&& next, Done&& done) {
  auto lease = reader();
  if (!lease) return std::unexpected(std::move(lease.error()));
  sql::Connection& c = **lease;
  sql::Txn txn(c, false);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  sql::Query q(c, kMeetingsNewestFirst);
  if (!q.ok()) return std::unexpected(op_error(c));
  RowReader reader;
  int rc;
  while ((rc = q.step()) == sql::kRow) {
    auto row = detail::read_row(reader, q.column_view(1), next());
    if (!row) {
      // This view ends with the next step of the query, hence the copy into the unreadable list.
      const std::string_view id = q.column_view(0);
      detail::log_unreadable("meetings", id, row.error());
      unreadable.push_back({std::string(id), row.error().text()});
    }
    done(row.has_value());
  }
  if (rc != sql::kDone) return std::unexpected(op_error(c));
  return {};
}

StoreResult<MeetingListing> MeetingDatabase::list_meeting_records() {
  MeetingListing out;
  // The record is appended first and decoded in place, which saves a move per row; when decoding
  // fails, done takes that last element off again.
  auto read = read_meetings_newest_first(
      out.unreadable, [&]() -> MeetingRecord& { return out.records.emplace_back(); },
      [&](bool ok) {
        if (!ok) out.records.pop_back();
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

StoreResult<std::vector<UnreadableRow>> MeetingDatabase::visit_meeting_records(const MeetingVisit& visit) {
  std::vector<UnreadableRow> unreadable;
  // One record serves the whole walk, so memory does not grow with the number of meetings. The
  // visitor must copy what it wants to keep, because the next row overwrites it.
  MeetingRecord row;
  auto read = read_meetings_newest_first(
      unreadable, [&]() -> MeetingRecord& { return row; },
      [&](bool ok) {
        if (ok) visit(row);
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return unreadable;
}

// Marks notes still Pending or Writing as Interrupted and returns how many rows it changed. It
// belongs at opening, before new work starts: run later, it would also mark notes that are being
// written at that moment.
StoreResult<std::uint64_t> MeetingDatabase::settle_notes_states() {
  if (read_only_) return std::uint64_t{0};
  velto_base::sync::LockGuard lk(write_mu_);
  sql::Connection& c = *writer_;
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  // Rows are collected first and written after the query has ended, because SQLite leaves open
  // whether a running SELECT sees rows changed under it.
  std::vector<MeetingRecord> settled;
  {
    sql::Query q(c, kMeetingRows);
    if (!q.ok()) return std::unexpected(op_error(c));
    int rc;
    while ((rc = q.step()) == sql::kRow) {
      auto row = deserialize_meeting_record(q.column_view(1));
      if (!row) {
        // One damaged row must not keep every other meeting from opening.
        detail::log_unreadable("meetings", q.column_view(0), row.error());
        continue;
      }
      if (row->notes != NotesState::Pending && row->notes != NotesState::Writing) continue;
      row->notes = NotesState::Interrupted;
      // The key column decides the id, so the write goes back to the row it was read from even if
      // the stored value names another one.
      row->id = std::string(q.column_view(0));
      settled.push_back(std::move(*row));
    }
    if (rc != sql::kDone) return std::unexpected(op_error(c));
  }
  if (settled.empty()) return std::uint64_t{0};
  for (const auto& row : settled) {
    sql::Query q(c, detail::kMeetingPut);
    q.text(1, row.id);
    q.text(2, serialize_meeting_record(row));
    if (q.step() != sql::kDone) return std::unexpected(op_error(c));
  }
  if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  return static_cast<std::uint64_t>(settled.size());
}

// Joins the ids of the meetings table and of the time index, so an id left in only one of them
// still counts as stored. An id in both appears twice, which the caller's set absorbs. The read
// transaction lets both queries see the same state.
StoreResult<std::vector<std::string>> MeetingDatabase::stored_meeting_ids() {
  auto lease = reader();
  if (!lease) return std::unexpected(std::move(lease.error()));
  sql::Connection& c = **lease;
  sql::Txn txn(c, false);
  if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  std::vector<std::string> out;
  for (const char* sql : {kMeetingIds, kIndexIds}) {
    sql::Query q(c, sql);
    if (!q.ok()) return std::unexpected(op_error(c));
    int rc;
    while ((rc = q.step()) == sql::kRow) out.emplace_back(q.column_view(0));
    if (rc != sql::kDone) return std::unexpected(op_error(c));
  }
  return out;
}

// Calls visit for each folder that is named like a ULID and belongs to no stored id, and stops at
// the first error visit returns. Other files and folders are passed over.
template <class Visit>
StoreResult<void> MeetingDatabase::visit_unknown_folders(Visit&& visit) {
  // Every stored id keeps its folder, whether or not its row reads; a failed listing touches
  // nothing. Names compare without case: a folder on a case-blind disk is the meeting's own.
  auto ids = stored_meeting_ids();
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::unordered_set<std::string> kept;
  for (const auto& id : *ids) kept.insert(velto_base::text::ascii_upper(id));

  std::error_code ec;
  std::filesystem::directory_iterator it(folder_, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return std::unexpected(MeetingStoreError::directory(folder_.string(), ec.message()));
  // A failed increment sets ec and turns the iterator into the end iterator, so the loop just
  // stops; the check after it tells that from a complete walk. The status check uses its own error
  // code so as not to overwrite this one.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    std::error_code status_ec;
    if (!std::filesystem::is_directory(entry.path(), status_ec) || status_ec) continue;
    const std::string name = entry.path().filename().string();
    if (!is_ulid_text(name)) continue;
    if (kept.contains(velto_base::text::ascii_upper(name))) continue;
    if (auto r = visit(entry.path(), name); !r) return r;
  }
  if (ec) return std::unexpected(MeetingStoreError::directory(folder_.string(), ec.message()));
  return {};
}

StoreResult<std::uint64_t> MeetingDatabase::scan_meeting_folders() {
  // A newer build's folders are its own business.
  if (read_only_) return std::uint64_t{0};
  std::uint64_t removed = 0;
  // Folders are removed one at a time, so an error midway leaves the earlier ones removed and the
  // rest untouched; the next opening continues with those.
  auto swept = visit_unknown_folders([&](const std::filesystem::path& path, const std::string& name) -> StoreResult<void> {
    // A store that lost its rows (a new or emptied meetings.redb) must not take the audio with
    // them: a folder with a recording stays, and the library lists it apart.
    if (folder_holds_recording(path)) {
      logging::warn(kStoreLog, "kept a meeting folder the store has no row for: it holds a recording", {{"folder", name}});
      return {};
    }
    if (auto gone = remove_folder_entry(path); !gone) return gone;
    logging::info(kStoreLog, "removed a meeting folder whose meeting is gone", {{"folder", name}});
    ++removed;
    return {};
  });
  if (!swept) return std::unexpected(std::move(swept.error()));
  return removed;
}

// Lists the folders that scan_meeting_folders keeps. It only reads, so it also works on a
// read-only store.
StoreResult<std::vector<std::string>> MeetingDatabase::unknown_recordings() {
  std::vector<std::string> out;
  auto walked = visit_unknown_folders([&](const std::filesystem::path& path, const std::string& name) -> StoreResult<void> {
    if (folder_holds_recording(path)) out.push_back(name);
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // Newest first, as the meetings are listed: a ULID's text sorts by its time.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    // Compared in upper case because lower-case letters sort after upper-case ones by byte, which
    // would put a folder named in lower case out of its time order.
    return velto_base::text::ascii_upper(a) > velto_base::text::ascii_upper(b);
  });
  return out;
}

// Deletes the files first and clears the row's track list last. If a deletion fails, the tracks
// stay listed and the next retention run takes the meeting up again. update_meeting takes
// write_mu_ itself, so this must be called without that lock.
StoreResult<bool> MeetingDatabase::purge_audio(const MeetingRecord& row, AudioRetentionCounts& counts) {
  auto folder = meeting_folder_path(folder_, row.id);
  // A bad id is logged and skipped instead of returned as an error, so one such row does not stop
  // the purge for the meetings after it.
  if (!folder) {
    logging::warn(kStoreLog, "a meeting's audio was kept: its id names no folder", {{"meeting_id", row.id}});
    return false;
  }
  for (const auto& track : row.tracks) {
    // A stored name reaches the file system only as a plain name inside the meeting's folder.
    if (!is_bare_file_name(track.file)) {
      logging::warn(kStoreLog, "a track file was kept: its stored name is not a plain file name",
                    {{"meeting_id", row.id}, {"file", track.file}});
      continue;
    }
    auto deleted = delete_file(*folder / track.file);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    if (*deleted) {
      ++counts.files_deleted;
      // Adds the size stored in the track, not one measured on disk, and only for a file that was
      // really there.
      counts.bytes_deleted += track.bytes;
    }
  }
  // The fixed file names are deleted whether or not the row lists them. They affect the result but
  // not the file and byte counts.
  bool any_known = false;
  for (const auto name : kAudioAtRestFiles) {
    auto deleted = delete_file(*folder / std::string(name));
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    any_known = any_known || *deleted;
  }
  if (!row.tracks.empty()) {
    // The meeting may have been deleted since the caller listed it. NoMeeting then means there is
    // no track list left to clear, so it is not a failure.
    auto emptied = update_meeting(row.id, [](MeetingRecord& r) { r.tracks.clear(); });
    if (!emptied && emptied.error().kind != MeetingStoreError::Kind::NoMeeting) return std::unexpected(std::move(emptied.error()));
  }
  // row is the caller's copy and still has its tracks after the stored list was cleared. A meeting
  // with tracks therefore counts as purged even when its files had already gone.
  return !row.tracks.empty() || any_known;
}

StoreResult<AudioRetentionCounts> MeetingDatabase::apply_audio_retention(std::uint64_t now_unix_ms) {
  if (auto r = refuse_if_read_only(); !r) return std::unexpected(std::move(r.error()));
  // The listing is complete and its reader returned before the first purge, so no lease is held
  // during the deletions and updates. Rows that cannot be read are not in records, and their audio
  // stays.
  auto listing = list_meeting_records();
  if (!listing) return std::unexpected(std::move(listing.error()));
  AudioRetentionCounts counts;
  for (const auto& row : listing->records) {
    // A row without tracks has nothing at rest to let go of: it was purged already, or its
    // audio was never listed (the recovery lists it), and what its folder holds stays.
    if (row.tracks.empty() || !audio_may_go(row, now_unix_ms)) continue;
    auto purged = purge_audio(row, counts);
    // An error ends the run and the counts so far are not returned, but the meetings already
    // purged stay purged.
    if (!purged) return std::unexpected(std::move(purged.error()));
    if (*purged) ++counts.meetings_purged;
  }
  return counts;
}

StoreResult<void> MeetingDatabase::delete_meeting(std::string_view meeting_id) {
  // No keep check: a row this build cannot read can still be deleted.
  auto deleted = delete_meeting_unless(meeting_id, MeetingKeep{});
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return {};
}

// Returns false only when keep asked for the meeting to stay. An id without a row is no error: the
// remaining tables and the folder are cleared just the same, so a deletion that broke off can be
// repeated.
StoreResult<bool> MeetingDatabase::delete_meeting_unless(std::string_view meeting_id, const MeetingKeep& keep) {
  if (auto r = refuse_if_read_only(); !r) return std::unexpected(std::move(r.error()));
  {
    velto_base::sync::LockGuard lk(write_mu_);
    sql::Connection& c = *writer_;
    sql::Txn txn(c, true);
    if (!txn.ok()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
    // keep is asked inside the transaction that deletes, so the record cannot change between the
    // answer and the deletion. With a keep given, an unreadable row is an error, because the
    // question cannot be put; without one the row is not decoded at all.
    if (keep) {
      auto row = detail::read_meeting_row(c, meeting_id);
      if (row) {
        if (keep(*row)) return false;
      } else if (row.error().kind != MeetingStoreError::Kind::NoMeeting) {
        return std::unexpected(std::move(row.error()));
      }
    }
    // Each statement takes the meeting id as its one parameter. A new table with rows per meeting
    // has to be added to this list, or its rows would outlive the meeting.
    for (const char* sql : {kMeetingDelete, kIndexDeleteAll, detail::kutterancesDeleteAll, detail::kspeakersDeleteAll,
                            detail::kaction_itemsDeleteAll, detail::kgapsDeleteAll, kNotesDelete, kTracesDelete, kRevisionsDelete}) {
      sql::Query q(c, sql);
      if (!q.ok()) return std::unexpected(op_error(c));
      q.text(1, meeting_id);
      if (q.step() != sql::kDone) return std::unexpected(op_error(c));
    }
    if (!txn.commit()) return std::unexpected(MeetingStoreError::operation(txn.failure()));
  }
  // Only a ULID ever named a folder.
  if (!is_canonical_ulid(meeting_id)) return true;
  // The rows are already gone at this point. If removing the folder fails, it is left without a
  // stored id, and the sweep at a later opening removes it unless it holds a recording.
  if (auto r = remove_meeting_folder(folder_, meeting_id); !r) return std::unexpected(std::move(r.error()));
  return true;
}

}  // namespace velto_core::meeting::store
