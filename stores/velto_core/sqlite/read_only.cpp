/*
 * Opens an SQLite file for reading when it may not be writable, and explains why a write was
 * refused. Reading tries up to three ways in order, each proven by a real read of the schema
 * before it counts. Refusals start from SQLite's result code, take the system's errno where the
 * code is vague, and may then be settled by asking the system about the file and its folder.
 */
#include "velto_core/sqlite/read_only.hpp"

#include <sqlite3.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace velto_core::sqlite {

namespace {

// A file name as a URI path: everything but the unreserved characters and '/' escaped.
std::string uri(const std::filesystem::path& file, std::string_view query) {
  // A '?' or '#' left as it is would end the path inside the URI, so such characters must be
  // escaped. A space, byte 0x20, becomes "%20".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file:";
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for non-ASCII names too; a
  // negative value would index outside kHex.
  for (const unsigned char c : file.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  out += '?';
  out += query;
  return out;
}

// No committed change can be missed when the journal is gone or holds nothing.
bool journal_is_empty(const std::filesystem::path& file) {
  std::error_code ec;
  const auto wal = std::filesystem::path(file.string() + "-wal");
  // A missing journal counts as empty only when the system could say so. If the question itself
  // fails, the answer is no, and the immutable way stays closed.
  if (!std::filesystem::exists(wal, ec)) return !ec;
  return std::filesystem::file_size(wal, ec) == 0 && !ec;
}

}  // namespace

// Reads the schema once opened, which touches the -wal and -shm files as reading will.
std::expected<sqlite3*, std::string> open_reader(const std::filesystem::path& file, ReadAccess access, int flags) {
  const char* query = "mode=ro";
  if (access == ReadAccess::Private) query = "mode=ro&vfs=unix-none";
  if (access == ReadAccess::Immutable) query = "mode=ro&immutable=1";
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(uri(file, query).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | flags, nullptr);
  std::string failure;
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, and its message is there; a
    // null one means it could not be allocated.
    failure = db ? sqlite3_errmsg(db) : "out of memory";
  } else {
    // Without locks the wal-index lives in this connection's memory: SQLite then reads the
    // -wal file itself instead of mapping -shm.
    if (access == ReadAccess::Private && sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      failure = sqlite3_errmsg(db);
    } else if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK) {
      failure = sqlite3_errmsg(db);
    }
  }
  if (failure.empty()) return db;
  // A failed open also leaves a connection to close. The message was copied into a string first,
  // because SQLite's own text dies with the connection.
  sqlite3_close_v2(db);
  return std::unexpected(std::move(failure));
}

std::optional<WriteRefusal> write_refusal_of_errno(int os_error) {
  switch (os_error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return WriteRefusal::DiskFull;
    case EROFS: return WriteRefusal::ReadOnly;
    case EACCES:
    case EPERM: return WriteRefusal::NoAccess;
    default: return std::nullopt;
  }
}

std::optional<WriteRefusal> write_refusal_of(sqlite3* db) {
  const int os_error = sqlite3_system_errno(db);
  // The low byte of an extended code is the primary one: SQLITE_IOERR_WRITE is 778, and 778 & 0xff
  // is 10, SQLITE_IOERR.
  switch (sqlite3_extended_errcode(db) & 0xff) {
    case SQLITE_FULL: return WriteRefusal::DiskFull;
    case SQLITE_READONLY: return WriteRefusal::ReadOnly;
    case SQLITE_PERM:
    case SQLITE_AUTH:
    // A file that cannot be opened for lack of space is reported as a full disk; without a telling
    // errno it counts as no access.
    case SQLITE_CANTOPEN: return write_refusal_of_errno(os_error).value_or(WriteRefusal::NoAccess);
    case SQLITE_IOERR: return write_refusal_of_errno(os_error).value_or(WriteRefusal::DiskError);
    default: return std::nullopt;
  }
}

std::optional<WriteRefusal> read_only_open_refusal(sqlite3* db, const std::filesystem::path& file) {
  if (sqlite3_db_readonly(db, "main") != 1) return std::nullopt;
  return settled_refusal(file, WriteRefusal::ReadOnly);
}

WriteRefusal settled_refusal(const std::filesystem::path& file, WriteRefusal found) {
  if (found == WriteRefusal::DiskFull || found == WriteRefusal::DiskError) return found;
  // Asked as this process is (its effective user and capabilities), the file first, then its folder.
  for (const auto& p : {file, file.parent_path()}) {
    // errno is read at once, before another call can change it. A missing file gives ENOENT, which
    // maps to nothing, so the folder is asked next.
    if (::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) != 0) {
      if (auto why = write_refusal_of_errno(errno)) return *why;
    }
  }
  return found;
}

std::string refusal_clause(WriteRefusal refusal, std::string_view file_words) {
  switch (refusal) {
    case WriteRefusal::DiskFull: return "the disk is full";
    case WriteRefusal::ReadOnly: return std::string(file_words) + " or its disk is read-only";
    case WriteRefusal::NoAccess: return "Velto isn't allowed to write " + std::string(file_words) + " or its folder";
    case WriteRefusal::DiskError: return "the disk reports errors";
  }
  return "the disk reports errors";
}

std::expected<Reading, std::string> open_for_reading(const std::filesystem::path& file, int flags) {
  auto shared = open_reader(file, ReadAccess::Shared, flags);
  if (shared) return Reading{*shared, ReadAccess::Shared};
  if (auto priv = open_reader(file, ReadAccess::Private, flags)) return Reading{*priv, ReadAccess::Private};
  // The immutable way ignores the journal, so it is tried only when nothing can be waiting there.
  if (journal_is_empty(file)) {
    if (auto still = open_reader(file, ReadAccess::Immutable, flags)) return Reading{*still, ReadAccess::Immutable};
  }
  // The first way's message is returned, even if the later ways failed differently.
  return std::unexpected(std::move(shared.error()));
}

}  // namespace velto_core::sqlite
