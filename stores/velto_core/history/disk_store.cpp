/*
 * Keeps dictation history in a SQLite file with two tables: one maps a trace id to its serialized
 * record, the other orders the ids by time stamp. Opening makes the file private, tries to open it
 * for writing, and falls back to a read-only session when the disk refuses writes or the layout is
 * newer than this build's. Stamps come from an atomic counter seeded from the newest stored key,
 * while access through the prepared statements runs under one mutex, as each statement serves one
 * use at a time. Methods that change the file first ask whether the session may write, then do
 * their work in one transaction, so an early return rolls it back. An insert also strips the texts
 * of records beyond the most recent ones. Listings and upkeep pass over records they cannot parse,
 * logging each id once.
 */
#include "velto_core/history/disk_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <expected>
#include <string>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/sqlite/read_only.hpp"
#include "velto_core/trace/usage_view.hpp"

namespace velto_core::history {

namespace {

// Takes group and other access away from an existing file or folder; what the owner may do
// stays as it is (a file or folder made read-only stays so).
void make_private(const std::string& path) {
  // A path that cannot be examined, such as a journal file that does not exist yet, is left alone.
  // Mode 0644 becomes 0600, and a read-only 0444 becomes 0400 without gaining owner write access.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
}

// The folder and any missing folder above it, each made 0700 from its creation on, so none is
// ever open to others; the folder itself is closed again when it is wider.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, meaning the current folder, so there is nothing to
  // create.
  if (folder.empty()) return {};
  std::filesystem::path at;
  // For "/a/b" this tries "/", "/a" and "/a/b" in turn. Folders that already exist are accepted
  // with their mode unchanged; only the last one is tightened, below.
  for (const auto& part : folder) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
  std::error_code ec;
  // EEXIST above also comes back for a plain file of that name, so the final path still has to be
  // shown to be a folder.
  if (!std::filesystem::is_directory(folder, ec)) return std::unexpected(std::string("not a folder"));
  make_private(folder.string());
  return {};
}

// For example, 258 becomes 00 .. 01 02 and sorts after 255, 00 .. 00 ff. With the low byte first,
// 02 01 would sort before ff 00 and the newest-first walks would go wrong.
std::array<unsigned char, 8> stamp_key(std::uint64_t v) {
  // Big-endian, so SQLite's byte order of the keys is the numeric order of the stamps.
  std::array<unsigned char, 8> b{};
  // Fills from the last byte to the first, taking the lowest eight bits each time.
  for (int i = 7; i >= 0; --i) {
    b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v & 0xff);
    v >>= 8;
  }
  return b;
}

// The inverse of stamp_key. It reads at most eight bytes, and a zero length gives 0 without
// touching the pointer, which may then be null.
std::uint64_t stamp_of(const void* p, int n) {
  std::uint64_t v = 0;
  const auto* b = static_cast<const unsigned char*>(p);
  for (int i = 0; i < n && i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

constexpr std::string_view kTarget = "velto_core::history";

// The layout of the two tables this build reads and writes.
constexpr std::uint64_t kLayoutVersion = 1;

// Has a case for each refusal named here; the return after the switch gives any other value a
// defined result.
StoreFailureCause cause_of(sqlite::WriteRefusal refusal) {
  switch (refusal) {
    case sqlite::WriteRefusal::DiskFull: return StoreFailureCause::DiskFull;
    case sqlite::WriteRefusal::ReadOnly: return StoreFailureCause::ReadOnly;
    case sqlite::WriteRefusal::NoAccess: return StoreFailureCause::NoAccess;
    case sqlite::WriteRefusal::DiskError: return StoreFailureCause::DiskError;
  }
  return StoreFailureCause::DiskError;
}

// SQLite's own code first; the system's error only where SQLite says no more than that the
// operating system refused (its last error may be a later call's).
StoreFailureCause cause_of(int code, int os_error) {
  const auto by_os_error = [os_error](StoreFailureCause otherwise) {
    const auto refusal = sqlite::write_refusal_of_errno(os_error);
    return refusal ? cause_of(*refusal) : otherwise;
  };
  // The low byte of an extended code is its primary code: SQLITE_IOERR_FSYNC is 1034, and 1034 &
  // 0xff is 10, SQLITE_IOERR. So all variants of an error share one case.
  switch (code & 0xff) {
    case SQLITE_FULL: return StoreFailureCause::DiskFull;
    case SQLITE_READONLY: return StoreFailureCause::ReadOnly;
    case SQLITE_PERM:
    case SQLITE_AUTH: return StoreFailureCause::NoAccess;
    // SQLITE_CANTOPEN and SQLITE_IOERR do not tell why, so the system error may refine them, for
    // instance to a full disk. If it is no write refusal, the given default stands.
    case SQLITE_CANTOPEN: return by_os_error(StoreFailureCause::NoAccess);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return StoreFailureCause::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return StoreFailureCause::Busy;
    case SQLITE_CONSTRAINT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH: return StoreFailureCause::Mismatch;
    case SQLITE_IOERR: return by_os_error(StoreFailureCause::DiskError);
    default: return StoreFailureCause::Unknown;
  }
}

// Reads the connection's last error, so call it before any further SQLite call on that connection
// can replace it.
StoreFailureCause cause_of(sqlite3* db) { return cause_of(sqlite3_extended_errcode(db), sqlite3_system_errno(db)); }

TraceStoreError db_error(sqlite3* db) { return TraceStoreError::operation(sqlite3_errmsg(db), cause_of(db)); }

std::string newer_layout_text(std::uint64_t found) {
  return fmt::format(
      "the history file was written by a newer version of Velto (history layout v{}; this build writes v{}), so this "
      "build only reads it",
      found, kLayoutVersion);
}

// PRAGMA user_version, the layout the file says it holds (0 for a file from before versions).
[[nodiscard]] int read_layout_version(sqlite3* db, std::uint64_t& out) {
  // Returns SQLITE_OK only after a row was read. Any other end, including a step without a row,
  // comes back as a code the callers treat as failure, with `out` left untouched.
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      const auto v = sqlite3_column_int64(st, 0);
      // user_version is a signed number in the file; a negative one counts as layout 0 rather than
      // wrapping to a huge, seemingly newer version.
      out = v < 0 ? 0 : static_cast<std::uint64_t>(v);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(st);
  return rc;
}

}  // namespace

// One prepared statement, reset and cleared whenever a use ends. Not in the anonymous
// namespace: DiskTraceStore::Statements holds them.
class Stmt {
 public:
  Stmt() = default;
  // A failed prepare leaves s_ null and reports nothing here, so ok() must be asked before the
  // first use. The persistent flag tells SQLite that the statement will be kept for long.
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  sqlite3_stmt* get() const { return s_; }
  bool ok() const { return s_ != nullptr; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

namespace {

// Borrows a statement for one scope. Two Use objects on the same statement must not overlap, since
// the first to end would reset the other's cursor and bindings.
struct Use {
  explicit Use(const Stmt& stmt) : s(stmt.get()) {}
  ~Use() {
    // Without the reset, a half-read SELECT would stay active and keep its read transaction open;
    // clearing the bindings keeps one call's values out of the next.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  // Ids and documents are bound as blobs throughout. SQLite never treats a text value and a blob
  // as equal, so binding an id as text in one place would miss the rows written here.
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument need not outlive the call.
  void text(int i, std::string_view t) { sqlite3_bind_blob(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT); }
  void stamp(int i, std::uint64_t v) {
    auto k = stamp_key(v);
    sqlite3_bind_blob(s, i, k.data(), 8, SQLITE_TRANSIENT);
  }
  void integer(int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
  int step() { return sqlite3_step(s); }
  std::string column_text(int c) {
    // A zero-length blob yields a null pointer, hence the fallback to "". The length is asked
    // after the pointer, so it describes the same representation of the value.
    const void* p = sqlite3_column_blob(s, c);
    return std::string(static_cast<const char*>(p ? p : ""), static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
  }
  // Valid until the statement steps again or is reset.
  std::string_view column_view(int c) {
    const void* p = sqlite3_column_blob(s, c);
    return {static_cast<const char*>(p ? p : ""), static_cast<std::size_t>(sqlite3_column_bytes(s, c))};
  }
  std::uint64_t column_stamp(int c) { return stamp_of(sqlite3_column_blob(s, c), sqlite3_column_bytes(s, c)); }
  sqlite3_stmt* s;
};

// A transaction that rolls back unless committed.
class Txn {
 public:
  // BEGIN IMMEDIATE takes the write lock at once, so a method that reads before it writes cannot
  // find halfway that another connection got in between. Plain BEGIN takes no lock yet; its
  // snapshot is fixed by the first read.
  Txn(sqlite3* db, bool write) : db_(db) {
    ok_ = sqlite3_exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Txn() {
    // Runs on every return before commit(). In the methods below, uses of statements end before
    // the Txn does, and the mutex is released after it.
    if (ok_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool ok() const { return ok_; }
  bool commit() {
    done_ = true;
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_;
  bool ok_ = false;
  bool done_ = false;
};

TraceStoreError codec_error(const velto_base::json::Error& e) { return TraceStoreError::codec(e.text()); }

}  // namespace

// All statements are prepared once, when the store is built, so the tables must exist by then. If
// a newer file lacks a table or column named here, that statement stays null, which is how
// unreadable newer layouts are noticed.
struct DiskTraceStore::Statements {
  explicit Statements(sqlite3* db)
      : get_record(db, "SELECT value FROM history_records WHERE trace_id = ?1"),
        put_record(db, "INSERT OR REPLACE INTO history_records(trace_id, value) VALUES (?1, ?2)"),
        put_index(db, "INSERT OR REPLACE INTO history_time_index(stamp, trace_id) VALUES (?1, ?2)"),
        del_index(db, "DELETE FROM history_time_index WHERE trace_id = ?1 AND stamp <> ?2"),
        newest(db, "SELECT stamp, trace_id FROM history_time_index ORDER BY stamp DESC, trace_id DESC LIMIT ?1"),
        newest_all(db, "SELECT stamp, trace_id FROM history_time_index ORDER BY stamp DESC, trace_id DESC"),
        oldest_all(db, "SELECT stamp, trace_id FROM history_time_index ORDER BY stamp ASC, trace_id ASC"),
        oldest_one(db, "SELECT stamp FROM history_time_index ORDER BY stamp ASC, trace_id ASC LIMIT 1") {}
  bool reads_ok() const {
    return get_record.ok() && newest.ok() && newest_all.ok() && oldest_all.ok() && oldest_one.ok();
  }
  // Kept apart from reads_ok() because a session that only reads has no need of these three.
  bool writes_ok() const { return put_record.ok() && put_index.ok() && del_index.ok(); }
  Stmt get_record, put_record, put_index, del_index, newest, newest_all, oldest_all, oldest_one;
};

// The detailed text for logs and callers, carrying the underlying message; in_words() instead
// derives a short phrase from the cause alone.
std::string TraceStoreError::text() const {
  switch (kind) {
    case Kind::Open: return "could not open trace store at " + path + ": " + message;
    case Kind::Operation: return "trace store operation failed: " + message;
    case Kind::Codec: return "could not (de)serialize a history record: " + message;
  }
  return message;
}

std::string_view TraceStoreError::in_words() const {
  switch (cause) {
    case StoreFailureCause::DiskFull: return "the disk is full";
    case StoreFailureCause::ReadOnly: return "the history file or its disk is read-only";
    case StoreFailureCause::NoAccess: return "Velto isn't allowed to write the history file";
    case StoreFailureCause::Damaged: return "the history file is damaged";
    case StoreFailureCause::Busy: return "another program is holding the history file";
    case StoreFailureCause::NewerFile: return "the history file belongs to a newer version of Velto";
    case StoreFailureCause::Mismatch: return "the history file's layout doesn't match this version of Velto";
    case StoreFailureCause::DiskError: return "the disk reported an error";
    case StoreFailureCause::Unknown: break;
  }
  // Reached for Unknown, which has no phrase of its own.
  return "the history file couldn't be written";
}

// Takes ownership of the connection. Failed prepares are not reported here; open_trace_store
// checks them afterwards.
DiskTraceStore::DiskTraceStore(sqlite3* db) : db_(db), st_(std::make_unique<Statements>(db)) {}

DiskTraceStore::~DiskTraceStore() {
  // Statements are finalized first: sqlite3_close_v2 puts off the real closing for as long as a
  // statement of the connection is left.
  st_.reset();
  sqlite3_close_v2(db_);
}

namespace {

// Closes a connection on every early return.
struct Closer {
  // Set to null once the connection has a new owner; the destructor then leaves it open.
  sqlite3* db = nullptr;
  ~Closer() {
    if (db) sqlite3_close_v2(db);
  }
};

// The file opened for reading and writing with its tables made, and its layout; or why not,
// with the disk's or the file's refusal when that is what it was.
struct Writing {
  sqlite3* db = nullptr;
  std::uint64_t layout = 0;
};
struct WritingFailure {
  std::string message;
  StoreFailureCause cause = StoreFailureCause::Unknown;
  // Decides what the caller does next: with a value the file is tried again for reading, without
  // one the whole open fails.
  std::optional<sqlite::WriteRefusal> refusal;
};

std::expected<Writing, WritingFailure> open_for_writing(const std::filesystem::path& path) {
  // Takes cause and refusal from the connection's last error, so it has to run while the
  // connection is open and before another statement on it.
  const auto failed = [](sqlite3* db, std::string msg) {
    return std::unexpected(WritingFailure{std::move(msg), cause_of(db), sqlite::write_refusal_of(db)});
  };
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // SQLite hands back a connection even when opening fails, and that one must be closed too. It
    // is null only when the connection itself could not be allocated.
    if (!db) return std::unexpected(WritingFailure{"out of memory", StoreFailureCause::Unknown, std::nullopt});
    Closer closer{db};
    return failed(db, sqlite3_errmsg(db));
  }
  Closer closer{db};
  // SQLite opens a write-protected file for reading without a word.
  if (auto refused = sqlite::read_only_open_refusal(db, path)) {
    return std::unexpected(WritingFailure{"the file cannot be written", cause_of(*refused), refused});
  }
  // Waits up to 5000 ms for another connection's lock before SQLITE_BUSY is reported.
  sqlite3_busy_timeout(db, 5000);
  // A file that is not a database fails here already.
  std::uint64_t layout = 0;
  if (read_layout_version(db, layout) != SQLITE_OK) return failed(db, sqlite3_errmsg(db));
  // A newer file skips the setup altogether and goes back to the caller with its layout,
  // unchanged.
  if (layout <= kLayoutVersion) {
    char* err = nullptr;
    // Message and cause are gathered before the ROLLBACK, which would replace the connection's
    // last error. If the failure came before BEGIN, the ROLLBACK merely fails and its result is
    // ignored.
    const auto setup_failed = [&] {
      std::string msg = err ? err : sqlite3_errmsg(db);
      sqlite3_free(err);
      auto failure = failed(db, std::move(msg));
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return failure;
    };
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; BEGIN IMMEDIATE;", nullptr, nullptr, &err) !=
        SQLITE_OK) {
      return setup_failed();
    }
    // Another build may have changed the file between the first look and the lock.
    if (read_layout_version(db, layout) != SQLITE_OK) return setup_failed();
    // Here the layout rose while this connection waited for the lock; it gives the lock back and
    // treats the file as newer.
    if (layout > kLayoutVersion) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
      // A file at this layout already is left as it is (the statements below change nothing
      // there), so that a full disk does not keep it from opening.
      const std::string setup = fmt::format(
          "CREATE TABLE IF NOT EXISTS history_records(trace_id BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
          "CREATE TABLE IF NOT EXISTS history_time_index(stamp BLOB NOT NULL, trace_id BLOB NOT NULL,"
          " PRIMARY KEY(stamp, trace_id)) WITHOUT ROWID;"
          "CREATE INDEX IF NOT EXISTS history_time_index_by_id ON history_time_index(trace_id);"
          "{}COMMIT;",
          layout == kLayoutVersion ? std::string() : fmt::format("PRAGMA user_version={};", kLayoutVersion));
      // A file at layout 0 gets user_version=1 in the same transaction as its tables, so neither
      // is seen without the other. The index on trace_id lets insert find a dictation's old keys
      // without scanning the time index.
      if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &err) != SQLITE_OK) return setup_failed();
    }
  }
  // The caller owns the connection from here on. For a file just set up, `layout` still holds the
  // number found before, 0; that is enough, as it is only compared with the newest known layout.
  closer.db = nullptr;
  return Writing{db, layout};
}

}  // namespace

// Ends in one of three ways: a store that writes, a store that only reads because of a refusal or
// a newer layout, or an error. An existing file is worth reading even when it cannot be written,
// so refusals are remembered rather than returned at once.
StoreResult<std::shared_ptr<DiskTraceStore>> open_trace_store(const std::filesystem::path& path) {
  const std::string shown = path.string();
  std::error_code ec;
  // Asked before the open below, which may create the file and would make the answer always true.
  const bool there = std::filesystem::exists(path, ec);
  // A folder or file that cannot be made or written is still read when the file is there.
  std::optional<sqlite::WriteRefusal> refusal;
  std::string refused_message;
  if (auto made = make_private_folder(path.parent_path()); !made) {
    if (!there) return std::unexpected(TraceStoreError::open(shown, made.error()));
  }
  // Create the file private before SQLite opens it; its journal files take the same mode. A file
  // an earlier build left readable to others is closed again, its journal files with it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // errno is saved first, since later calls may overwrite it. Without an existing file, or when
  // the error is no write refusal, there is nothing to fall back on.
  if (fd < 0) {
    const int error = errno;
    refusal = sqlite::write_refusal_of_errno(error);
    refused_message = std::strerror(error);
    if (!there || !refusal) return std::unexpected(TraceStoreError::open(shown, refused_message, cause_of(SQLITE_CANTOPEN, error)));
  } else {
    ::close(fd);
    // The suffixes name SQLite's write-ahead log and shared-memory file, which may hold or index
    // the same records; missing ones are skipped.
    for (const char* suffix : {"", "-wal", "-shm"}) make_private(path.string() + suffix);
  }

  sqlite3* db = nullptr;
  std::uint64_t layout = 0;
  if (!refusal) {
    auto writing = open_for_writing(path);
    if (writing) {
      db = writing->db;
      layout = writing->layout;
    } else if (!writing.error().refusal) {
      return std::unexpected(TraceStoreError::open(shown, writing.error().message, writing.error().cause));
    } else {
      refusal = writing.error().refusal;
      refused_message = writing.error().message;
    }
  }
  if (refusal) {
    refusal = sqlite::settled_refusal(path, *refusal);
    auto reading = sqlite::open_for_reading(path, SQLITE_OPEN_FULLMUTEX);
    // Reports why writing was refused, the first cause, rather than the failure of the fallback.
    if (!reading) return std::unexpected(TraceStoreError::open(shown, refused_message, cause_of(*refusal)));
    db = reading->db;
    Closer closer{db};
    if (read_layout_version(db, layout) != SQLITE_OK) return std::unexpected(TraceStoreError::open(shown, refused_message, cause_of(*refusal)));
    closer.db = nullptr;
    velto_base::logging::warn(kTarget, "the history file cannot be written; it is read but never written this session",
                              {{"path", shown}, {"cause", refused_message}});
  }
  const auto failed_open = [&](std::string msg, StoreFailureCause cause) {
    return std::unexpected(TraceStoreError::open(shown, std::move(msg), cause));
  };
  // A newer file is read as it is: no table is created in it and nothing is written to it.
  const bool newer = layout > kLayoutVersion;
  // The store owns the connection from this line, so later early returns close it through the
  // store's destructor.
  auto store = std::shared_ptr<DiskTraceStore>(new DiskTraceStore(db));
  if (newer) store->newer_layout_ = layout;
  if (refusal) store->refusal_ = cause_of(*refusal);
  if (!store->st_->reads_ok()) {
    // Checked before the refusal: when both hold, the unknown tables explain the failed prepares.
    if (newer) {
      return failed_open(fmt::format("the history file was written by a newer version of Velto (history layout v{}) "
                                     "whose tables this build cannot read ({})",
                                     layout, sqlite3_errmsg(db)),
                         StoreFailureCause::NewerFile);
    }
    if (refusal) return failed_open(refused_message, cause_of(*refusal));
    return std::unexpected(db_error(db));
  }
  if (!newer && !refusal && !store->st_->writes_ok()) return std::unexpected(db_error(db));
  if (newer) {
    velto_base::logging::warn(kTarget, "the history file is from a newer build; it is read but never written this session",
                              {{"path", shown}, {"layout", layout}, {"max_layout", kLayoutVersion}});
  }
  {
    // Seeds the stamp counter with the newest stored key, so new stamps sort after it even if the
    // system clock was set back meanwhile. An empty table gives SQLITE_DONE and leaves the counter
    // at its initial value.
    Use q(store->st_->newest);
    q.integer(1, 1);
    const int rc = q.step();
    if (rc == SQLITE_ROW) {
      store->last_stamp_ = q.column_stamp(0);
    } else if (rc != SQLITE_DONE) {
      return std::unexpected(db_error(db));
    }
  }
  return store;
}

// A short phrase for why this session does not write, or nothing when it may. A newer layout takes
// precedence over a refusal, in the same order as writable().
std::optional<std::string> DiskTraceStore::write_refusal() const {
  if (newer_layout_ != 0) return std::string(TraceStoreError::operation("", StoreFailureCause::NewerFile).in_words());
  if (refusal_) return std::string(TraceStoreError::operation("", *refusal_).in_words());
  return std::nullopt;
}

// The gate that each writing method passes before it takes the lock or begins a transaction. A
// newer_layout_ of 0 means that the file is not newer.
StoreResult<void> DiskTraceStore::writable() const {
  if (newer_layout_ != 0) {
    return std::unexpected(TraceStoreError::operation(newer_layout_text(newer_layout_), StoreFailureCause::NewerFile));
  }
  if (refusal_) {
    const auto cause = TraceStoreError::operation("", *refusal_);
    return std::unexpected(TraceStoreError::operation(
        fmt::format("history can only be read while {}, so this build does not write it", cause.in_words()), *refusal_));
  }
  return {};
}

void DiskTraceStore::skip_unreadable_locked(std::string_view id, std::string_view error, std::string_view during) {
  // The set remembers ids for the life of the store, so a damaged record that is met at every
  // insert or listing is logged once. The caller holds mu_, which guards the set.
  if (!skipped_.emplace(id).second) return;
  velto_base::logging::warn(kTarget, "a history record this build cannot read was passed over",
                            {{"trace_id", id}, {"during", during}, {"error", error}});
}

// Hands out strictly increasing stamps without the mutex. With a last stamp of 1000, a clock at
// 990 gives 1001 and a clock at 1500 gives 1500.
StoreResult<std::uint64_t> DiskTraceStore::next_trace_timestamp() {
  const std::uint64_t now = system_unix_ms();
  std::uint64_t l = last_stamp_.load();
  for (;;) {
    // Checked before l + 1 is formed, which would wrap to 0 and break the order.
    if (l == UINT64_MAX) {
      return std::unexpected(
          TraceStoreError::operation("trace store clock overflowed (u64::MAX milliseconds since the epoch)"));
    }
    const std::uint64_t candidate = std::max(l + 1, now);
    // On failure the exchange reloads l with the current value, so the next round starts from the
    // stamp another thread just took.
    if (last_stamp_.compare_exchange_weak(l, candidate)) return candidate;
  }
}

StoreResult<void> DiskTraceStore::insert(HistoryEntry entry) {
  if (auto w = writable(); !w) return std::unexpected(w.error());
  // Serialized before the lock is taken, so a record that cannot be written costs no transaction
  // and other callers do not wait for it.
  auto doc = write_history_entry(entry);
  if (!doc) return std::unexpected(TraceStoreError::codec(doc.error()));
  velto_base::sync::LockGuard lock(mu_);
  Txn txn(db_, true);
  if (!txn.ok()) return std::unexpected(db_error(db_));
  const std::string& id = entry.trace.trace_id;
  {
    Use q(st_->put_record);
    q.text(1, id);
    q.text(2, *doc);
    if (q.step() != SQLITE_DONE) return std::unexpected(db_error(db_));
  }
  // Every other key of this dictation goes, also when its stored value no longer reads and its
  // stamp cannot be learnt from it: otherwise the dictation would be listed twice.
  {
    // If id "a" is stored under 100 and comes again with 250, the row (100, a) is deleted and
    // (250, a) is written below.
    Use q(st_->del_index);
    q.text(1, id);
    q.stamp(2, entry.inserted_at_unix_ms);
    if (q.step() != SQLITE_DONE) return std::unexpected(db_error(db_));
  }
  {
    Use q(st_->put_index);
    q.stamp(1, entry.inserted_at_unix_ms);
    q.text(2, id);
    if (q.step() != SQLITE_DONE) return std::unexpected(db_error(db_));
  }
  // Part of the same transaction: if trimming older texts fails, the new record is rolled back
  // with it.
  if (auto b = bound_locked(); !b) return std::unexpected(b.error());
  if (!txn.commit()) return std::unexpected(db_error(db_));
  return {};
}

StoreResult<std::vector<HistoryEntry>> DiskTraceStore::recent(std::size_t limit) {
  std::vector<HistoryEntry> out;
  if (limit == 0) return out;
  velto_base::sync::LockGuard lock(mu_);
  // One read transaction gives the index walk and the record lookups the same snapshot.
  Txn txn(db_, false);
  if (!txn.ok()) return std::unexpected(db_error(db_));
  std::unordered_map<std::string, Listed> listed;
  // A key without a record uses up its place; a record this build cannot read does not, so
  // that the listing still shows `limit` readable dictations where there are that many.
  std::size_t taken = 0;
  Use keys(st_->newest_all);
  int krc = SQLITE_DONE;
  // The limit is tested before stepping, so no key is fetched beyond it. With limit 3 and the keys
  // A readable, B without a record, C unreadable and D readable, `taken` goes 1, 2, 3, back to 2,
  // then 3, and the result is A, D.
  while (taken < limit && (krc = keys.step()) == SQLITE_ROW) {
    ++taken;
    const std::string id = keys.column_text(1);
    Use q(st_->get_record);
    q.text(1, id);
    const int rc = q.step();
    if (rc == SQLITE_DONE) continue;
    if (rc != SQLITE_ROW) return std::unexpected(db_error(db_));
    const std::string_view doc = q.column_view(0);
    auto kept = listed_.extract(id);
    // A cached entry counts only if the stored bytes are still the same, so rewritten or scrubbed
    // records are parsed again. The comparison needs no invalidation elsewhere.
    if (kept && kept.mapped().doc == doc) {
      out.push_back(kept.mapped().entry);
      if (listed.size() < kListedKept) listed.insert(std::move(kept));
      continue;
    }
    auto e = read_history_entry(doc);
    if (!e) {
      skip_unreadable_locked(id, e.error().text(), "listing");
      --taken;
      continue;
    }
    out.push_back(std::move(*e));
    // The bytes are copied because `doc` points into the statement, which is reset at the end of
    // this round.
    if (listed.size() < kListedKept) listed.emplace(id, Listed{std::string(doc), out.back()});
  }
  // Below the limit the loop can only have ended by a step that gave no row, and anything but
  // SQLITE_DONE is then an error. At the limit, krc still holds SQLITE_ROW.
  if (taken < limit && krc != SQLITE_DONE) return std::unexpected(db_error(db_));
  listed_ = std::move(listed);
  return out;
}

StoreResult<std::optional<HistoryEntry>> DiskTraceStore::get(std::string_view trace_id) {
  velto_base::sync::LockGuard lock(mu_);
  Use q(st_->get_record);
  q.text(1, trace_id);
  const int rc = q.step();
  if (rc == SQLITE_DONE) return std::optional<HistoryEntry>{};
  if (rc != SQLITE_ROW) return std::unexpected(db_error(db_));
  auto e = read_history_entry(q.column_view(0));
  // Unlike the listings, a lookup by id reports an unreadable record as an error, so it is not
  // mistaken for an absent one.
  if (!e) return std::unexpected(codec_error(e.error()));
  return std::optional<HistoryEntry>(std::move(*e));
}

// Must run inside the caller's write transaction with mu_ held. Returns true only if a text was
// removed; the key in the time index stays, so the record keeps its place in the listing.
StoreResult<bool> DiskTraceStore::clear_texts_locked(const std::string& id) {
  std::optional<HistoryEntry> e;
  {
    Use q(st_->get_record);
    q.text(1, id);
    const int rc = q.step();
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) return std::unexpected(db_error(db_));
    auto r = read_history_entry(q.column_view(0));
    if (!r) {
      // Left as it is: rewriting a record this build cannot read would lose what it holds.
      skip_unreadable_locked(id, r.error().text(), "clearing texts");
      return false;
    }
    e = std::move(*r);
  }
  // Skips the rewrite when both texts are gone already, which also keeps the callers' counts to
  // real changes.
  if (!e->raw_text && !e->cleaned_text) return false;
  e->raw_text.reset();
  e->cleaned_text.reset();
  auto doc = write_history_entry(*e);
  if (!doc) return std::unexpected(TraceStoreError::codec(doc.error()));
  Use q(st_->put_record);
  q.text(1, id);
  q.text(2, *doc);
  if (q.step() != SQLITE_DONE) return std::unexpected(db_error(db_));
  return true;
}

StoreResult<std::size_t> DiskTraceStore::scrub_expired_history_texts(std::uint32_t retention_days,
                                                                     std::uint64_t now_unix_ms) {
  const auto cutoff = retention_cutoff(retention_days, now_unix_ms);
  if (!cutoff) return std::size_t{0};
  if (auto w = writable(); !w) return std::unexpected(w.error());
  velto_base::sync::LockGuard lock(mu_);
  Txn txn(db_, true);
  if (!txn.ok()) return std::unexpected(db_error(db_));
  std::vector<std::string> ids;
  {
    // Ids are collected first and changed afterwards, so no cursor is open while records are
    // rewritten.
    Use q(st_->oldest_all);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      // Keys come oldest first, so the first one past the cutoff ends the walk. A stamp equal to
      // the cutoff is still scrubbed.
      if (q.column_stamp(0) > *cutoff) break;
      ids.push_back(q.column_text(1));
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(db_error(db_));
  }
  std::size_t n = 0;
  for (const auto& id : ids) {
    auto cleared = clear_texts_locked(id);
    if (!cleared) return std::unexpected(cleared.error());
    n += *cleared ? 1 : 0;
  }
  if (!txn.commit()) return std::unexpected(db_error(db_));
  return n;
}

// Needs mu_ and an open write transaction. It walks from the newest key, leaves the first
// kRecentTexts alone and gathers older records that still hold text.
StoreResult<std::size_t> DiskTraceStore::bound_locked() {
  std::vector<std::string> ids;
  {
    Use q(st_->newest_all);
    std::size_t seen = 0;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      if (seen++ < kRecentTexts) continue;
      std::string id = q.column_text(1);
      Use r(st_->get_record);
      r.text(1, id);
      const int rr = r.step();
      if (rr == SQLITE_DONE) break;  // a missing record ends the walk
      if (rr != SQLITE_ROW) return std::unexpected(db_error(db_));
      auto e = read_history_entry(r.column_view(0));
      if (!e) {
        // Whatever it holds, it must not stop the walk, nor every later insert with it.
        skip_unreadable_locked(id, e.error().text(), "bounding texts");
        continue;
      }
      // A record without texts marks where earlier passes got to, so the walk ends there and an
      // insert need not read the whole history.
      if (!e->raw_text && !e->cleaned_text) break;
      ids.push_back(std::move(id));
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(db_error(db_));
  }
  std::size_t n = 0;
  // Runs after the walk because clear_texts_locked uses the same get_record statement, which must
  // not be in use twice.
  for (const auto& id : ids) {
    auto cleared = clear_texts_locked(id);
    if (!cleared) return std::unexpected(cleared.error());
    n += *cleared ? 1 : 0;
  }
  return n;
}

StoreResult<std::size_t> DiskTraceStore::bound_texts_to_recent() {
  if (auto w = writable(); !w) return std::unexpected(w.error());
  velto_base::sync::LockGuard lock(mu_);
  Txn txn(db_, true);
  if (!txn.ok()) return std::unexpected(db_error(db_));
  auto n = bound_locked();
  if (!n) return n;
  if (!txn.commit()) return std::unexpected(db_error(db_));
  return n;
}

StoreResult<std::vector<UsageSample>> DiskTraceStore::usage_samples() {
  velto_base::sync::LockGuard lock(mu_);
  Txn txn(db_, false);
  if (!txn.ok()) return std::unexpected(db_error(db_));
  std::vector<std::pair<std::uint64_t, std::string>> keys;
  {
    // Reads all keys before any record is loaded; the samples come out in this order, oldest
    // first.
    Use q(st_->oldest_all);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) keys.emplace_back(q.column_stamp(0), q.column_text(1));
    if (rc != SQLITE_DONE) return std::unexpected(db_error(db_));
  }
  std::vector<UsageSample> out;
  for (const auto& [stamp, id] : keys) {
    Use q(st_->get_record);
    q.text(1, id);
    const int rc = q.step();
    if (rc == SQLITE_DONE) continue;
    if (rc != SQLITE_ROW) return std::unexpected(db_error(db_));
    auto u = trace::deserialize_usage_record(q.column_view(0));
    if (!u) {
      skip_unreadable_locked(id, u.error().text(), "usage statistics");
      continue;
    }
    const auto& t = u->trace;
    // Only dictations whose text was pasted or left on the clipboard count as usage;
    // usage_sample_of applies the same test, and the two must stay in step.
    if (t.outcome != trace::DictationOutcome::Pasted && t.outcome != trace::DictationOutcome::ClipboardFallback) continue;
    // The cleanup time is passed on only if a cleanup was attempted; otherwise it stays empty.
    out.push_back(UsageSample{t.timings_ms.e2e, t.cost.attempts > 0 ? t.timings_ms.cleanup : std::nullopt, stamp,
                              t.words_dictated});
  }
  return out;
}

StoreResult<std::optional<std::uint64_t>> DiskTraceStore::oldest_inserted_at() {
  velto_base::sync::LockGuard lock(mu_);
  Use q(st_->oldest_one);
  const int rc = q.step();
  if (rc == SQLITE_DONE) return std::optional<std::uint64_t>{};
  if (rc != SQLITE_ROW) return std::unexpected(db_error(db_));
  return std::optional<std::uint64_t>(q.column_stamp(0));
}

// Returns the newest stamp that has expired, or nothing when 0 days switches expiry off. The
// widening cast makes the multiplication 64-bit.
std::optional<std::uint64_t> retention_cutoff(std::uint32_t retention_days, std::uint64_t now_unix_ms) {
  if (retention_days == 0) return std::nullopt;
  const std::uint64_t period = static_cast<std::uint64_t>(retention_days) * kDayMs;
  // With a period of 500, now = 1200 gives 700, while now = 300 gives 0 instead of wrapping below
  // zero to a cutoff that would expire everything.
  return period > now_unix_ms ? 0 : now_unix_ms - period;
}

// Builds from a trace in memory the sample that usage_samples() would read back from the file,
// with `at` in place of the stored stamp.
std::optional<UsageSample> usage_sample_of(const trace::DictationTrace& t, std::uint64_t at) {
  if (t.outcome != trace::DictationOutcome::Pasted && t.outcome != trace::DictationOutcome::ClipboardFallback) {
    return std::nullopt;
  }
  return UsageSample{t.timings_ms.e2e, t.cost.attempts.empty() ? std::nullopt : t.timings_ms.cleanup, at,
                     t.words_dictated};
}

}  // namespace velto_core::history
