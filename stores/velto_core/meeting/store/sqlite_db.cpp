/*
 * Wraps SQLite so that a connection owns its handle and the statements prepared on it, and each
 * query leaves its statement ready for the next use. Control runs from an opened connection
 * through its statement cache to a query that binds, steps and reads columns; transactions run
 * their BEGIN, COMMIT and ROLLBACK through the same cache. Failures come back as error strings,
 * null statements, false or result codes. A connection must outlive its queries and transactions,
 * which hold its statements or a reference to it.
 */
#include "velto_core/meeting/store/sqlite_db.hpp"

#include <sqlite3.h>

// The header spells these codes as plain numbers and only forward-declares SQLite's types; the
// build stops here if the numbers differ from SQLite's.
static_assert(velto_core::meeting::store::sql::kRow == SQLITE_ROW);
static_assert(velto_core::meeting::store::sql::kDone == SQLITE_DONE);

namespace velto_core::meeting::store::sql {

Connection::~Connection() {
  // Statements go first: sqlite3_close_v2 keeps a connection alive behind the scenes while any
  // statement on it is not finalized.
  for (auto& [sql, s] : statements_) sqlite3_finalize(s);
  sqlite3_close_v2(db_);
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const std::filesystem::path& file, bool read_only) {
  sqlite3* db = nullptr;
  // Each connection is used by one thread at a time under the store's own locks.
  const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // message is copied first because its buffer belongs to the handle.
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return std::unexpected(std::move(msg));
  }
  // A writer of another process holds the file's write lock only for one transaction.
  sqlite3_busy_timeout(db, 10000);
  return std::unique_ptr<Connection>(new Connection(db));
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open_for_reading(const std::filesystem::path& file,
                                                                                 sqlite::ReadAccess& access) {
  auto reading = sqlite::open_for_reading(file, SQLITE_OPEN_NOMUTEX);
  if (!reading) return std::unexpected(std::move(reading.error()));
  access = reading->access;
  return std::unique_ptr<Connection>(new Connection(reading->db));
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open_reader(const std::filesystem::path& file,
                                                                            sqlite::ReadAccess access) {
  auto db = sqlite::open_reader(file, access, SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(std::move(db.error()));
  return std::unique_ptr<Connection>(new Connection(*db));
}

// Callers passing the same pointer share one statement, so two uses of it must not overlap: the
// second would move the first's cursor. A failed prepare is not cached, and the next call tries
// again.
sqlite3_stmt* Connection::statement(const char* sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return nullptr;
  }
  statements_.emplace(sql, s);
  return s;
}

bool Connection::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool Connection::run(const char* sql) {
  sqlite3_stmt* s = statement(sql);
  if (s == nullptr) return false;
  // The code is kept before the reset, and only SQLITE_DONE counts as success, so a statement that
  // yields a row returns false.
  const int rc = sqlite3_step(s);
  // A failed step's message stays the connection's after the reset.
  sqlite3_reset(s);
  return rc == SQLITE_DONE;
}

std::string Connection::error() const { return sqlite3_errmsg(db_); }

std::optional<sqlite::WriteRefusal> Connection::write_refusal() const { return sqlite::write_refusal_of(db_); }

std::optional<sqlite::WriteRefusal> Connection::read_only_refusal(const std::filesystem::path& file) const {
  return sqlite::read_only_open_refusal(db_, file);
}

// Fills from the last byte backwards: 258 puts 2 in byte 7, then 1 in byte 6, and leaves zeros
// before them. With the high byte first, 255 sorts before 256 in a byte comparison.
std::string u64_key(std::uint64_t v) {
  std::string b(8, '\0');
  for (int i = 7; i >= 0; --i) {
    b[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  return b;
}

std::uint64_t u64_of_key(std::string_view bytes) {
  std::uint64_t v = 0;
  // Shorter input reads as a smaller number (bytes 1, 2 give 258), empty input as 0, and bytes
  // past the eighth are ignored. Without the unsigned cast, a byte of 0x80 or more could
  // sign-extend and overwrite the higher bits.
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

Query::~Query() {
  if (!s_) return;
  sqlite3_reset(s_);
  // A reset keeps the bound values, so without this the next use of the cached statement would
  // start with them.
  sqlite3_clear_bindings(s_);
}

void Query::text(int i, std::string_view t) {
  // Keys and values are blobs: compared byte for byte, never by a collation.
  sqlite3_bind_blob64(s_, i, t.data(), t.size(), SQLITE_TRANSIENT);
}

// SQLite never finds a blob equal to a text value, so a table name bound through text() would
// match nothing.
void Query::name(int i, std::string_view t) { sqlite3_bind_text64(s_, i, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8); }

void Query::u64(int i, std::uint64_t v) {
  const std::string k = u64_key(v);
  sqlite3_bind_blob(s_, i, k.data(), 8, SQLITE_TRANSIENT);
}

void Query::integer(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }

int Query::step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }

std::string_view Query::column_view(int c) const {
  const void* p = sqlite3_column_blob(s_, c);
  // SQLite returns a null pointer for a NULL and for a zero-length blob; both become an empty
  // view.
  return {static_cast<const char*>(p ? p : ""), static_cast<std::size_t>(sqlite3_column_bytes(s_, c))};
}

std::uint64_t Query::column_u64(int c) const { return u64_of_key(column_view(c)); }

std::int64_t Query::column_integer(int c) const { return sqlite3_column_int64(s_, c); }

namespace {

// Named arrays give each statement one address, and so one entry in a connection's cache.
constexpr const char kBeginRead[] = "BEGIN";
constexpr const char kBeginWrite[] = "BEGIN IMMEDIATE";
constexpr const char kCommit[] = "COMMIT";
constexpr const char kRollback[] = "ROLLBACK";

}  // namespace

Txn::Txn(Connection& c, bool write) : c_(c) {
  ok_ = c.run(write ? kBeginWrite : kBeginRead);
  if (!ok_) failure_ = c.error();
}

Txn::~Txn() {
  if (ok_ && !done_) (void)c_.run(kRollback);
}

bool Txn::commit() {
  // Set before the attempt, so that the destructor does not roll back again; a failed commit is
  // cleaned up here.
  done_ = true;
  if (c_.run(kCommit)) return true;
  // Read before the ROLLBACK below, which would replace the connection's message.
  failure_ = c_.error();
  // A failed COMMIT may leave the transaction open; end it so the connection is usable again.
  if (!sqlite3_get_autocommit(c_.handle())) (void)c_.run(kRollback);
  return false;
}

}  // namespace velto_core::meeting::store::sql
