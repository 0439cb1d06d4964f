/*
 * Keeps people, voiceprints and corrections as serialized records in three SQLite tables and runs
 * each store operation as one transaction. An operation loads all three tables into a snapshot; a
 * read answers from it, while a write hands it to a planning function, applies the changes that
 * come back and commits. Writes and reads use separate connections, each behind its own mutex.
 * Opening tries for a writable store first and falls back to a store that only reads when writing
 * is refused. The last function tidies up a meeting's weak voiceprints through the public
 * operations, so it spans many transactions.
 */
#include "velto_core/speaker/store/speaker_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/random/ulid.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/store/sqlite_db.hpp"

namespace velto_core::speaker::store {

namespace sql = velto_core::meeting::store::sql;

namespace {

// Neighbouring literals join, so this is three statements, not five. IF NOT EXISTS lets them run
// again on a file that has only some of the tables, without touching the rows already there.
constexpr const char* kSpeakerTables[] = {
    "CREATE TABLE IF NOT EXISTS people(id BLOB NOT NULL PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS voiceprints(person BLOB NOT NULL, id BLOB NOT NULL, value BLOB NOT NULL,"
    " PRIMARY KEY(person, id)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS corrections(person BLOB NOT NULL, seq BLOB NOT NULL, value BLOB NOT NULL,"
    " PRIMARY KEY(person, seq)) WITHOUT ROWID",
};
// Sorting by key gives the snapshot's list of unreadable rows a steady order from one read to the
// next.
constexpr const char kPeopleAll[] = "SELECT id, value FROM people ORDER BY id";
constexpr const char kVoiceprintsAll[] = "SELECT person, id, value FROM voiceprints ORDER BY person, id";
constexpr const char kCorrectionsAll[] = "SELECT person, seq, value FROM corrections ORDER BY person, seq";
// OR REPLACE makes one statement serve for both a new row and a changed one. The numbered
// placeholders must match the indexes that run_change binds.
constexpr const char kPersonPut[] = "INSERT OR REPLACE INTO people(id, value) VALUES (?1, ?2)";
constexpr const char kPersonDelete[] = "DELETE FROM people WHERE id = ?1";
constexpr const char kVoiceprintPut[] = "INSERT OR REPLACE INTO voiceprints(person, id, value) VALUES (?1, ?2, ?3)";
constexpr const char kVoiceprintDelete[] = "DELETE FROM voiceprints WHERE person = ?1 AND id = ?2";
constexpr const char kCorrectionPut[] = "INSERT OR REPLACE INTO corrections(person, seq, value) VALUES (?1, ?2, ?3)";
constexpr const char kCorrectionsDelete[] = "DELETE FROM corrections WHERE person = ?1";

// Takes the message from the connection itself, so ask for it before another statement runs on
// that connection.
SpeakerStoreError storage_of(const sql::Connection& c) { return SpeakerStoreError::storage(c.error()); }

// A key as it is shown in a report: its text, or its bytes in hexadecimal when it holds none.
std::string key_shown(std::string_view bytes) {
  if (velto_base::text::is_valid_utf8(bytes)) return std::string(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "0x";
  for (const char c : bytes) {
    // The cast matters where char is signed: byte 0xff would be -1 and index before the table.
    // With it, the bytes ff 01 are shown as 0xff01.
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// One row that does not read is left out and reported; the others keep working. A damaged key
// (not text, or a number of the wrong width) is reported the same way.
void left_out(SpeakerStoreSnapshot& s, const char* table, std::string_view person, std::optional<std::uint64_t> number,
              std::string message) {
  std::string key = key_shown(person);
  // Person 01ABC with number 7 is shown as 01ABC/7.
  if (number) key += "/" + std::to_string(*number);
  // The raw person bytes and the number are kept beside the shown key, since a key shown in
  // hexadecimal is no longer the key in the table.
  s.unreadable.push_back({table, std::move(key), std::move(message), std::string(person), number});
}

// The rows of one table that hold a person id and a number in their key.
template <class Row, class Read, class Keep>
bool read_numbered(sql::Connection& c, const char* sql, const char* table, std::uint64_t widest, SpeakerStoreSnapshot& s, Read read,
                   Keep keep) {
  sql::Query q(c, sql);
  if (!q.ok()) return false;
  int rc;
  // The loop ends on the first result that is not a row, whether that is the end of the table or
  // an error; the return below tells the two apart.
  while ((rc = q.step()) == sql::kRow) {
    const std::string_view person = q.column_view(0);
    // The size is tested first, so the number is only decoded from exactly 8 bytes. `widest` then
    // narrows it: a voiceprint key of 4294967296 is left out here, because cut to 32 bits it would
    // turn into id 0. For corrections the limit is the full 64-bit range and this second test
    // never fails.
    if (q.column_view(1).size() != 8 || q.column_u64(1) > widest) {
      left_out(s, table, person, std::nullopt, fmt::format("the key's number is not a {}-bit number", widest > 0xffffffffULL ? 64 : 32));
      continue;
    }
    const std::uint64_t number = q.column_u64(1);
    if (!velto_base::text::is_valid_utf8(person)) {
      left_out(s, table, person, number, "the key's person id is not text");
      continue;
    }
    // The number and the person id are known to be good by now, so a failure from here on is about
    // the record and the report can carry the full key.
    auto row = read(q.column_view(2));
    if (!row) {
      left_out(s, table, person, number, row.error().text());
      continue;
    }
    keep(std::string(person), number, std::move(*row));
  }
  // False means that the query itself failed. The caller then gives up the whole snapshot, unlike
  // a single row that does not read, which is only left out.
  return rc == sql::kDone;
}

SpeakerResult<SpeakerStoreSnapshot> read_snapshot(sql::Connection& c) {
  // Expects the caller to have a transaction open on `c`; without one, a commit between two of the
  // queries could give people from one state and voiceprints from another.
  SpeakerStoreSnapshot s;
  {
    sql::Query q(c, kPeopleAll);
    if (!q.ok()) return std::unexpected(storage_of(c));
    int rc;
    while ((rc = q.step()) == sql::kRow) {
      const std::string_view id = q.column_view(0);
      // The id becomes a map key and is handed out as text, so bytes that are not UTF-8 stop here.
      if (!velto_base::text::is_valid_utf8(id)) {
        left_out(s, "people", id, std::nullopt, "the key is not text");
        continue;
      }
      auto p = deserialize_person(q.column_view(1));
      if (!p) {
        left_out(s, "people", id, std::nullopt, p.error().text());
        continue;
      }
      s.people.emplace(std::string(id), std::move(*p));
    }
    if (rc != sql::kDone) return std::unexpected(storage_of(c));
  }
  if (!read_numbered<Voiceprint>(c, kVoiceprintsAll, "voiceprints", std::numeric_limits<std::uint32_t>::max(), s, deserialize_voiceprint,
                                 [&s](std::string person, std::uint64_t n, Voiceprint v) {
                                   // The cast loses nothing, because read_numbered was given the
                                   // 32-bit maximum and has left out larger numbers.
                                   s.voiceprints.emplace(std::pair(std::move(person), static_cast<std::uint32_t>(n)), std::move(v));
                                 })) {
    return std::unexpected(storage_of(c));
  }
  if (!read_numbered<CorrectionRow>(c, kCorrectionsAll, "corrections", std::numeric_limits<std::uint64_t>::max(), s,
                                    deserialize_correction_row, [&s](std::string person, std::uint64_t n, CorrectionRow row) {
                                      s.corrections.emplace(std::pair(std::move(person), n), std::move(row));
                                    })) {
    return std::unexpected(storage_of(c));
  }
  return s;
}

// Carries out one planned change inside the caller's transaction and never commits. Each branch
// picks one kind of change, binds its key and value and leaves the error handling to `done`.
SpeakerResult<void> run_change(sql::Connection& c, const StoreChange& ch) {
  auto done = [&c](sql::Query& q) -> SpeakerResult<void> {
    // These statements return no rows, so success is kDone at the first step. A delete that
    // matches no row also ends that way and counts as success.
    if (!q.ok() || q.step() != sql::kDone) return std::unexpected(storage_of(c));
    return {};
  };
  if (const auto* p = std::get_if<change::PutPerson>(&ch)) {
    sql::Query q(c, kPersonPut);
    q.text(1, p->person.id);
    q.text(2, serialize_person(p->person));
    return done(q);
  }
  // Removes the row in people only; the person's voiceprints and corrections go by changes of
  // their own.
  if (const auto* p = std::get_if<change::DeletePerson>(&ch)) {
    sql::Query q(c, kPersonDelete);
    q.text(1, p->id);
    return done(q);
  }
  if (const auto* p = std::get_if<change::PutVoiceprint>(&ch)) {
    // Written out before the statement is prepared, because an embedding with infinity or NaN has
    // no text. That gives an encode error, not a storage error, and the caller drops the
    // transaction.
    auto bytes = serialize_voiceprint(p->voiceprint);
    if (!bytes) return std::unexpected(SpeakerStoreError::encode(std::move(bytes.error())));
    sql::Query q(c, kVoiceprintPut);
    q.text(1, p->voiceprint.person);
    q.u64(2, p->voiceprint.id);
    q.text(3, *bytes);
    return done(q);
  }
  if (const auto* p = std::get_if<change::DeleteVoiceprint>(&ch)) {
    sql::Query q(c, kVoiceprintDelete);
    q.text(1, p->person);
    q.u64(2, p->id);
    return done(q);
  }
  if (const auto* p = std::get_if<change::PutCorrection>(&ch)) {
    sql::Query q(c, kCorrectionPut);
    q.text(1, p->person);
    q.u64(2, p->row.seq);
    q.text(3, serialize_correction_row(p->row));
    return done(q);
  }
  // The last kind is taken without a test. A kind added to StoreChange without a branch above
  // would make std::get throw std::bad_variant_access here.
  const auto& del = std::get<change::DeleteCorrections>(ch);
  sql::Query q(c, kCorrectionsDelete);
  q.text(1, del.person);
  return done(q);
}

SpeakerResult<void> speaker_store_apply(sql::Connection& c, const std::vector<StoreChange>& changes) {
  // Order counts: a later change to the same key wins over an earlier one. The first failure ends
  // the loop with the earlier changes still in the open transaction, so the caller must not commit
  // after an error.
  for (const auto& ch : changes) {
    if (auto r = run_change(c, ch); !r) return r;
  }
  return {};
}

}  // namespace

// Owns the two connections behind every SpeakerStore copy. Each connection is used under its own
// mutex, so a long write does not block reads in this process. logged_mu_ is taken last, while one
// of the other two is held, and nothing else is locked under it.
class SpeakerDatabase {
 public:
  // Without a writer the store only reads, and `refusal` says why.
  SpeakerDatabase(std::unique_ptr<sql::Connection> writer, std::unique_ptr<sql::Connection> reader, std::string refusal = {})
      : refusal_(std::move(refusal)), writer_(std::move(writer)), reader_(std::move(reader)) {}

  // `plan` gets the snapshot and returns either an error or the changes, with a result when T is
  // not void. It runs with the write lock held and the transaction open, so it should stay short.
  template <class T, class Plan>
  SpeakerResult<T> write(Plan&& plan) {
    velto_base::sync::LockGuard lk(write_mu_);
    // A store that only reads turns down each write here, with the reason found at opening, before
    // any SQL runs.
    if (!writer_) return std::unexpected(SpeakerStoreError::storage(refusal_));
    sql::Connection& c = *writer_;
    // The snapshot, the plan and the changes share this transaction, so a plan is applied to the
    // same rows it was based on. Every early return below leaves without a commit.
    sql::Txn txn(c, true);
    if (!txn.ok()) return std::unexpected(SpeakerStoreError::storage(txn.failure()));
    auto snap = read_snapshot(c);
    if (!snap) return std::unexpected(std::move(snap.error()));
    // Done before planning, so damaged rows are logged even when the plan refuses the operation.
    log_unreadable(*snap);
    auto planned = plan(*snap);
    if (!planned) return std::unexpected(std::move(planned.error()));
    if (auto applied = speaker_store_apply(c, planned->changes); !applied) return std::unexpected(std::move(applied.error()));
    if (!txn.commit()) return std::unexpected(SpeakerStoreError::storage(txn.failure()));
    // The result member is not touched for void, so a plan without one still compiles.
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      // Handed out only after the commit, so a caller never holds the id of a person that was not
      // saved.
      return std::move(planned->result);
    }
  }

  // The return type follows from what `answer` gives for a snapshot. The snapshot dies when this
  // returns, so the answer must own its data and not point into it.
  template <class Answer>
  auto read(Answer&& answer) -> SpeakerResult<decltype(answer(std::declval<const SpeakerStoreSnapshot&>()))> {
    velto_base::sync::LockGuard lk(read_mu_);
    sql::Connection& c = *reader_;
    // A read sees the last commit and, in WAL mode, never waits for a writer.
    sql::Txn txn(c, false);
    if (!txn.ok()) return std::unexpected(SpeakerStoreError::storage(txn.failure()));
    auto snap = read_snapshot(c);
    if (!snap) return std::unexpected(std::move(snap.error()));
    log_unreadable(*snap);
    return answer(*snap);
  }

 private:
  // Every operation reads every row: a row is logged the first time it is left out, not at
  // every read.
  void log_unreadable(const SpeakerStoreSnapshot& snap) {
    // The usual case has nothing to report and skips the lock.
    if (snap.unreadable.empty()) return;
    velto_base::sync::LockGuard lk(logged_mu_);
    for (const auto& u : snap.unreadable) {
      // insert reports false for a line seen before. The message is part of the line, so a row
      // that later fails for another reason is logged once more. The set lives as long as this
      // object, so reopening the store starts afresh.
      if (!logged_.insert(u.table + " " + u.key + " " + u.message).second) continue;
      velto_base::logging::warn("velto_core::speaker::store", "a speaker store row could not be read and was left out",
                                {{"table", u.table}, {"key", u.key}, {"error", u.message}});
    }
  }

  // A lock of its own, because a read and a write hold different mutexes and can both get here at
  // once.
  velto_base::sync::Mutex logged_mu_;
  std::set<std::string> logged_ VELTO_GUARDED_BY(logged_mu_);

  // Empty when there is a writer. It is const, so it needs no guard.
  const std::string refusal_;
  velto_base::sync::Mutex write_mu_;
  std::unique_ptr<sql::Connection> writer_ VELTO_GUARDED_BY(write_mu_);  // none when the store only reads
  velto_base::sync::Mutex read_mu_;
  // Must not be null: read() uses it without a check, and a store without a writer still needs it.
  std::unique_ptr<sql::Connection> reader_ VELTO_GUARDED_BY(read_mu_);
};

namespace {

// Whether the three tables are there (their layout is the statements' to find out).
SpeakerResult<bool> has_speaker_tables(sql::Connection& c) {
  sql::Query q(c, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('people', 'voiceprints', 'corrections')");
  // A count gives one row even when nothing matches, so anything else is an error.
  if (!q.ok() || q.step() != sql::kRow) return std::unexpected(storage_of(c));
  // Table names are unique within a schema, so 3 means that all of them exist; with two of them
  // the answer is false.
  return q.column_integer(0) == 3;
}

// A file that holds the tables at this schema already is only read: a full disk does not keep
// it from opening.
SpeakerResult<void> create_speaker_tables(sql::Connection& c, std::int64_t version) {
  // A new file has version 0 and goes straight to the creation below. Version 1 with a table
  // missing goes there too, and gets only the missing one.
  if (version == kSpeakerSchemaVersion) {
    auto there = has_speaker_tables(c);
    if (!there) return std::unexpected(std::move(there.error()));
    if (*there) return {};
  }
  // The tables and the version number are committed together, so an interrupted creation does not
  // leave version 1 on a file without its tables.
  sql::Txn txn(c, true);
  if (!txn.ok()) return std::unexpected(SpeakerStoreError::storage(txn.failure()));
  for (const char* create : kSpeakerTables) {
    if (!c.exec(create)) return std::unexpected(storage_of(c));
  }
  if (!c.exec("PRAGMA user_version = 1")) return std::unexpected(storage_of(c));
  static_assert(kSpeakerSchemaVersion == 1);
  if (!txn.commit()) return std::unexpected(SpeakerStoreError::storage(txn.failure()));
  return {};
}

// The file's schema; a newer one is left unchanged and not read.
SpeakerResult<std::int64_t> schema_version(sql::Connection& c, const std::string& shown) {
  sql::Query q(c, "PRAGMA user_version");
  if (!q.ok() || q.step() != sql::kRow) return std::unexpected(SpeakerStoreError::open_failed(shown, c.error()));
  // With the schema at 1, a file at 0 or 1 passes and a file at 2 is refused.
  if (q.column_integer(0) > kSpeakerSchemaVersion) {
    return std::unexpected(SpeakerStoreError::open_failed(shown, "it was written by a newer version of Velto, and this version leaves it unchanged"));
  }
  return q.column_integer(0);
}

}  // namespace

SpeakerResult<SpeakerStore> open_speaker_store(const std::filesystem::path& folder) {
  std::error_code ec;
  // An existing folder keeps the mode it has; 0700 is set only on one made here.
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(SpeakerStoreError::directory_unusable(folder.string(), ec.message()));
    if (::chmod(folder.c_str(), 0700) != 0) {
      return std::unexpected(SpeakerStoreError::directory_unusable(folder.string(), std::strerror(errno)));
    }
  }
  const auto file = folder / std::string(kSpeakerStoreFileName);
  const std::string shown = file.string();
  // Made private before SQLite opens it; its journal files take the same mode.
  if (!std::filesystem::exists(file, ec)) {
    // O_EXCL keeps this from taking over a file that appeared since the check. EEXIST is therefore
    // no failure: another process made the file first. The descriptor is closed at once, since
    // SQLite accepts an empty file as a new database.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(SpeakerStoreError::open_failed(shown, std::strerror(errno)));
    if (fd >= 0) ::close(fd);
  }
  // Read and written, or only read when the disk or the file refuses to be written (SQLite opens
  // a write-protected file read-only itself, and fails on the first write).
  std::optional<sqlite::WriteRefusal> refused;
  // Notes whether the failure was a refusal to write. `refused` decides later between ending with
  // the error and trying to open for reading only.
  const auto failed = [&](const sql::Connection& c) {
    refused = c.write_refusal();
    return std::unexpected(SpeakerStoreError::open_failed(shown, c.error()));
  };
  // Run as a lambda so that each failure inside lands in `opened` and the fallback below can still
  // look at it.
  auto opened = [&]() -> SpeakerResult<SpeakerStore> {
    auto writer = sql::Connection::open(file, false);
    if (!writer) return std::unexpected(SpeakerStoreError::open_failed(shown, writer.error()));
    sql::Connection& c = **writer;
    // The single equals sign is meant: the refusal is stored and tested in one go.
    if ((refused = c.read_only_refusal(file))) return std::unexpected(SpeakerStoreError::open_failed(shown, "the file cannot be written"));
    // A foreign or damaged file fails here rather than in the first operation.
    if (!c.exec("SELECT count(*) FROM sqlite_schema")) return failed(c);
    // Comes before the journal mode is set, because switching to WAL changes the file, and a newer
    // file must stay as it is.
    auto version = schema_version(c, shown);
    if (!version) return std::unexpected(std::move(version.error()));
    {
      sql::Query q(c, "PRAGMA journal_mode = WAL");
      if (!q.ok() || q.step() != sql::kRow) return failed(c);
    }
    // A saved voice or correction must survive a power cut.
    if (!c.exec("PRAGMA synchronous = FULL")) return failed(c);
    if (auto made = create_speaker_tables(c, *version); !made) {
      // The helper returns only its error, so the refusal is asked from the connection here.
      refused = c.write_refusal();
      return std::unexpected(std::move(made.error()));
    }
    // Opened last, when the tables are in place. A failure here leaves `refused` empty and so ends
    // the opening without a fallback.
    auto reader = sql::Connection::open(file, false);
    if (!reader) return std::unexpected(SpeakerStoreError::open_failed(shown, reader.error()));
    return SpeakerStore(std::make_shared<SpeakerDatabase>(std::move(*writer), std::move(*reader)));
  }();
  // Goes on only when opening failed because writing was refused; success and other errors end
  // here.
  if (opened || !refused) return opened;
  refused = sqlite::settled_refusal(file, *refused);
  sqlite::ReadAccess access = sqlite::ReadAccess::Shared;
  auto reader = sql::Connection::open_for_reading(file, access);
  // Here and at the table check the first error is returned, so the caller learns why the normal
  // opening failed and not that the fallback failed too.
  if (!reader) return opened;
  auto version = schema_version(**reader, shown);
  if (!version) return std::unexpected(std::move(version.error()));
  auto there = has_speaker_tables(**reader);
  // Missing tables cannot be made without writing, so such a file is no use for reading.
  if (!there || !*there) return opened;
  // The null writer marks the store as one that only reads: reads work as usual and each write
  // returns this text.
  return SpeakerStore(std::make_shared<SpeakerDatabase>(
      nullptr, std::move(*reader), "saved voices can only be read while " + sqlite::refusal_clause(*refused, "their file")));
}

// ---- the operations ----

SpeakerResult<std::string> SpeakerStore::speaker_store_txn_create_person(std::string_view name, std::uint64_t now) const {
  // The snapshot is not needed, as a new person depends on no existing row. The ULID is made from
  // `now`, so the id and the creation time agree.
  return db_->write<std::string>([&](const SpeakerStoreSnapshot&) { return plan_create_person(name, velto_base::random::new_ulid(now), now); });
}

SpeakerResult<void> SpeakerStore::speaker_store_txn_rename(std::string_view person, std::string_view name, std::uint64_t now) const {
  // Capturing the views by reference is enough here and below, because the plan runs before
  // write() returns.
  return db_->write<void>([&](const SpeakerStoreSnapshot& s) { return plan_rename(s, person, name, now); });
}

SpeakerResult<std::vector<Person>> SpeakerStore::speaker_store_txn_list() const {
  // The list is built from the snapshot and returned by value, so it stays valid after the read
  // transaction ends.
  return db_->read([](const SpeakerStoreSnapshot& s) { return list_unmerged_people(s); });
}

SpeakerResult<std::vector<Voiceprint>> SpeakerStore::speaker_store_txn_voice_detail(std::string_view person) const {
  return db_->read([&](const SpeakerStoreSnapshot& s) { return group_voiceprints(s, person); });
}

SpeakerResult<RememberOutcome> SpeakerStore::speaker_store_txn_remember_voice(const RememberVoiceRequest& request,
                                                                              const SpeakerTuning& tuning) const {
  return db_->write<RememberOutcome>([&](const SpeakerStoreSnapshot& s) { return plan_remember_voice(s, request, tuning); });
}

SpeakerResult<VoiceprintState> SpeakerStore::speaker_store_txn_confirm_voiceprint(std::string_view person, std::uint32_t voiceprint,
                                                                                  std::string_view meeting, std::uint64_t now) const {
  // The state comes from the plan and is returned once the change is committed.
  return db_->write<VoiceprintState>(
      [&](const SpeakerStoreSnapshot& s) { return plan_confirm_voiceprint(s, person, voiceprint, meeting, now); });
}

SpeakerResult<void> SpeakerStore::speaker_store_txn_revoke_voiceprint(std::string_view person, std::uint32_t voiceprint,
                                                                      std::uint64_t now) const {
  return db_->write<void>([&](const SpeakerStoreSnapshot& s) { return plan_revoke_voiceprint(s, person, voiceprint, now); });
}

SpeakerResult<void> SpeakerStore::speaker_store_txn_delete_voiceprint(std::string_view person, std::uint32_t voiceprint,
                                                                      CorrectionSource source, std::uint64_t now) const {
  return db_->write<void>([&](const SpeakerStoreSnapshot& s) { return plan_delete_voiceprint(s, person, voiceprint, source, now); });
}

SpeakerResult<void> SpeakerStore::speaker_store_txn_replace_voice(std::string_view person, std::uint32_t voiceprint,
                                                                  const std::vector<float>& embedding, std::uint64_t clean_ms) const {
  return db_->write<void>([&](const SpeakerStoreSnapshot& s) { return plan_replace_voice(s, person, voiceprint, embedding, clean_ms); });
}

SpeakerResult<void> SpeakerStore::speaker_store_txn_merge(std::string_view person, std::string_view into, std::uint64_t now) const {
  return db_->write<void>([&](const SpeakerStoreSnapshot& s) { return plan_merge(s, person, into, now); });
}

SpeakerResult<void> SpeakerStore::speaker_store_txn_unmerge(std::string_view person, std::uint64_t now) const {
  return db_->write<void>([&](const SpeakerStoreSnapshot& s) { return plan_unmerge(s, person, now); });
}

SpeakerResult<void> SpeakerStore::speaker_store_txn_forget(std::string_view person, std::uint64_t now) const {
  return db_->write<void>([&](const SpeakerStoreSnapshot& s) { return plan_forget(s, person, now); });
}

SpeakerResult<std::vector<CorrectionRow>> SpeakerStore::speaker_store_txn_corrections(std::string_view person) const {
  return db_->read([&](const SpeakerStoreSnapshot& s) { return group_corrections(s, person); });
}

SpeakerResult<std::vector<VoiceBankEntry>> SpeakerStore::speaker_store_txn_voice_bank(std::string_view space) const {
  return db_->read([&](const SpeakerStoreSnapshot& s) { return voice_bank_for_space(s, space); });
}

SpeakerResult<std::vector<UnreadableSpeakerRow>> SpeakerStore::speaker_store_txn_unreadable() const {
  // Copies the list from a fresh read. A row that was logged once still shows up here at each call
  // for as long as it does not read.
  return db_->read([](const SpeakerStoreSnapshot& s) { return s.unreadable; });
}

// ---- finishing a meeting's provisional voiceprints ----

SpeakerResult<void> finish_provisional_voiceprints(const SpeakerStore& store, std::string_view meeting_id,
                                                   const std::vector<MeetingSpeakerVoice>& voices, std::string_view space,
                                                   const SpeakerTuning& tuning, std::uint64_t now) {
  // A voiceprint counts when this meeting made it, in this space, it is not revoked and it has too
  // little clean speech. If the limit were 10000 ms, 9999 would count and 10000 would not.
  auto provisional = [&](const Voiceprint& v) {
    return v.source_meeting == meeting_id && v.space == space && v.state != VoiceprintState::Revoked &&
           v.clean_ms < tuning.strong_voiceprint_ms;
  };
  // Gathered in full before anything is changed, as each call is a transaction of its own and the
  // loops below alter the same voiceprints.
  std::vector<Voiceprint> mine;
  auto people = store.speaker_store_txn_list();
  if (!people) return std::unexpected(std::move(people.error()));
  for (const auto& p : *people) {
    auto detail = store.speaker_store_txn_voice_detail(p.id);
    if (!detail) return std::unexpected(std::move(detail.error()));
    for (auto& v : *detail) {
      if (provisional(v)) mine.push_back(std::move(v));
    }
  }
  // Pairs a voiceprint id with the index of a voice whose person it is listed under. Two voices
  // saved as the same person give the same id two pairs. With no voices there are no pairs, and
  // all the gathered voiceprints get deleted.
  std::vector<std::pair<std::uint32_t, std::size_t>> links;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    auto detail = store.speaker_store_txn_voice_detail(voices[i].person);
    if (!detail) return std::unexpected(std::move(detail.error()));
    for (const auto& v : *detail) {
      if (provisional(v)) links.emplace_back(v.id, i);
    }
  }
  // Each voice replaces at most one voiceprint. If two voiceprints are linked to voices 0 and 1
  // and the first takes 0, the second can only take 1 or be deleted.
  std::vector<bool> used(voices.size(), false);
  for (const auto& v : mine) {
    std::optional<std::size_t> pick;
    float best = 0.0F;
    for (const auto& [id, i] : links) {
      const auto& voice = voices[i];
      // Skips voices already used, without an embedding, of another length or too short to be
      // strong. The embedding is tested before it is dereferenced, and cosine gets two vectors of
      // equal length.
      if (id != v.id || used[i] || !voice.embedding || voice.embedding->size() != v.embedding.size() ||
          voice.clean_ms < tuning.strong_voiceprint_ms) {
        continue;
      }
      const float sim = cosine(*voice.embedding, v.embedding);
      // The first candidate is taken whatever its similarity, even below zero. After that a tie
      // goes to the later voice: 0.8 at index 0 and 0.8 at index 2 picks 2.
      if (!pick || sim >= best) {
        pick = i;
        best = sim;
      }
    }
    if (pick) {
      used[*pick] = true;
      // The voiceprint keeps its person and id; only the voice's embedding and clean time are
      // passed in.
      if (auto r = store.speaker_store_txn_replace_voice(v.person, v.id, *voices[*pick].embedding, voices[*pick].clean_ms); !r) return r;
    } else {
      // No strong voice is left for this one. System as the source sets the deletion apart from
      // one made by a human.
      if (auto r = store.speaker_store_txn_delete_voiceprint(v.person, v.id, CorrectionSource::System, now); !r) return r;
    }
  }
  return {};
}

}  // namespace velto_core::speaker::store
