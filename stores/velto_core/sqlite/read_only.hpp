#pragma once
// Reading a store's file that cannot be written: a full disk, a read-only file, folder or disk.
// A WAL file is normally read through its "-shm" index, which every reader maps and may have to
// create or grow; where that is refused the file is still read, in turn:
//   Shared     read-only beside any other connection, through the -shm file as it is;
//   Private    the -wal file read into this connection's memory, no -shm and no locks (the
//              program is the file's only user; the journal's committed changes are seen);
//   Immutable  the database file alone, taken as unchanging: only when there is no -wal file,
//              or an empty one, so that no committed change is missed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace velto_core::sqlite {

enum class ReadAccess : std::uint8_t { Shared, Private, Immutable };

// Why a file cannot be written, when it is the disk or the file that refuses.
enum class WriteRefusal : std::uint8_t { DiskFull, ReadOnly, NoAccess, DiskError };

// From the connection's last SQLite extended result code and system error; none for what no
// reading can help (a damaged file, a file of another kind, a busy file).
[[nodiscard]] std::optional<WriteRefusal> write_refusal_of(sqlite3* db);
// The same from a system call's errno (opening or creating the file before SQLite does).
[[nodiscard]] std::optional<WriteRefusal> write_refusal_of_errno(int os_error);

// Why a connection opened for writing reads only (SQLite opens a write-protected file so, and
// says nothing until the first write): the file's own refusal, asked of the system; none when
// the connection writes.
[[nodiscard]] std::optional<WriteRefusal> read_only_open_refusal(sqlite3* db, const std::filesystem::path& file);

// A read-only or no-access refusal told apart by asking the system about the file and its
// folder (SQLite's own code does not say which); a full disk or a disk error stays as it is.
[[nodiscard]] WriteRefusal settled_refusal(const std::filesystem::path& file, WriteRefusal found);

// "the disk is full", "<the file> or its disk is read-only", ...: the clause after "while".
[[nodiscard]] std::string refusal_clause(WriteRefusal refusal, std::string_view file_words);

struct Reading {
  sqlite3* db = nullptr;  // the caller closes it
  ReadAccess access = ReadAccess::Shared;
};

// Opens the file for reading by the first way above that reads its schema. `flags` adds
// SQLITE_OPEN_NOMUTEX or SQLITE_OPEN_FULLMUTEX. The error is SQLite's message of the first way.
[[nodiscard]] std::expected<Reading, std::string> open_for_reading(const std::filesystem::path& file, int flags);
// Another connection the way an earlier one was opened (a pool of readers).
[[nodiscard]] std::expected<sqlite3*, std::string> open_reader(const std::filesystem::path& file, ReadAccess access, int flags);

}  // namespace velto_core::sqlite
