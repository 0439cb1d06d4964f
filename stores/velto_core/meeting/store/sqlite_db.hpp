#pragma once
// The meeting store's own thin layer over SQLite: connections with their prepared statements,
// statement uses that bind every value, and transactions that roll back unless committed.
// Only the database's sources include it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "velto_core/sqlite/read_only.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velto_core::meeting::store::sql {

// One connection, used by one thread at a time (the store hands it out under a lock).
class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the file (which must exist) for reading and writing, or for reading only.
  [[nodiscard]] static std::expected<std::unique_ptr<Connection>, std::string> open(const std::filesystem::path& file, bool read_only);
  // Opens a file that cannot be written for reading, the first way that reads it
  // (velto_core/sqlite/read_only.hpp); `access` says which.
  [[nodiscard]] static std::expected<std::unique_ptr<Connection>, std::string> open_for_reading(const std::filesystem::path& file,
                                                                                               sqlite::ReadAccess& access);
  // Another reader opened that way.
  [[nodiscard]] static std::expected<std::unique_ptr<Connection>, std::string> open_reader(const std::filesystem::path& file,
                                                                                          sqlite::ReadAccess access);

  // The statement for `sql` (a string literal: its address is the cache key), prepared once;
  // nullptr when it does not prepare.
  sqlite3_stmt* statement(const char* sql);
  // Runs statements that bind nothing; false on failure (see error()).
  [[nodiscard]] bool exec(const char* sql);
  // Runs one statement that binds nothing and returns no row, prepared once like statement();
  // false on failure (see error()). For the transactions' BEGIN and COMMIT, which every read
  // and write runs.
  [[nodiscard]] bool run(const char* sql);
  std::string error() const;
  // Why the last failure was the disk's or the file's refusal to be written, if it was.
  std::optional<sqlite::WriteRefusal> write_refusal() const;
  // Why a connection opened for writing only reads, if it does.
  std::optional<sqlite::WriteRefusal> read_only_refusal(const std::filesystem::path& file) const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// Order-preserving key bytes of an unsigned 64-bit number: 8 bytes, big-endian.
std::string u64_key(std::uint64_t v);
std::uint64_t u64_of_key(std::string_view bytes);

// One use of a cached statement: reset and cleared when it ends.
class Query {
 public:
  Query(Connection& c, const char* sql) : s_(c.statement(sql)) {}
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  bool ok() const { return s_ != nullptr; }
  // Keys and values: blobs, compared byte for byte.
  void text(int i, std::string_view t);
  // A name SQLite compares as text (the schema's table names).
  void name(int i, std::string_view t);
  void u64(int i, std::uint64_t v);  // as key bytes
  void integer(int i, std::int64_t v);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // Valid until the next step or the end of the use.
  std::string_view column_view(int c) const;
  std::uint64_t column_u64(int c) const;
  std::int64_t column_integer(int c) const;

 private:
  sqlite3_stmt* s_;
};

// A transaction on one connection: BEGIN IMMEDIATE for writes (the file's write lock at once,
// so the reads inside see what the writes change), a deferred BEGIN for reads (one snapshot).
class Txn {
 public:
  Txn(Connection& c, bool write);
  ~Txn();
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;
  bool ok() const { return ok_; }
  [[nodiscard]] bool commit();
  // Why the begin or the commit failed.
  const std::string& failure() const { return failure_; }

 private:
  Connection& c_;
  bool ok_ = false;
  bool done_ = false;
  std::string failure_;
};

inline constexpr int kRow = 100;   // SQLITE_ROW
inline constexpr int kDone = 101;  // SQLITE_DONE

}  // namespace velto_core::meeting::store::sql
