/*
 * Builds rows with predictable values, opens the store for a test and reaches database files past
 * the store through plain SQLite connections. The raw functions open and close a connection on
 * each call and report SQLite's errors as test failures. The fixture opens its store on
 * construction, and that must have succeeded before a test uses db() or add_meeting().
 */
#include "velto_core/meeting/store/store_test_support.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace velto_core::meeting::store::testing {

// Three letters and digits plus 23 padded digits make the 26 characters of a ULID. A 64-bit number
// has at most 20 digits, so the padding always holds and text order follows n.
std::string ulid(std::uint64_t n) { return fmt::format("01J{:023}", n); }

MeetingRecord meeting(std::string id, std::uint64_t started_at) {
  MeetingRecord r;
  r.id = std::move(id);
  r.started_at_unix_ms = started_at;
  r.state = MeetingState::complete();
  r.duration_ms = 1000;
  r.retention = MeetingAudioRetention::UntilDeleted;
  return r;
}

// Each utterance lasts one second at 16 samples per millisecond. A start of 500 gives samples 8000
// to 24000, host time 500 to 1500 and slots 0 to 3.
Utterance utterance(std::string_view meeting_id, std::uint64_t seq, std::uint32_t revision, std::uint64_t start_ms,
                    MeetingTrack track) {
  Utterance u;
  u.id = {std::string(meeting_id), seq};
  u.track = track;
  u.attribution = Attribution::provisional(track);
  u.revision = revision;
  u.text = u.raw_text = fmt::format("line {}", seq);
  u.samples = {start_ms * 16, start_ms * 16 + 16000};
  u.host_ms = {start_ms, start_ms + 1000};
  u.slots = slots_of(u.samples);
  return u;
}

Revision speaker_span(std::string_view meeting_id, std::uint64_t seq, std::uint32_t revision) {
  Revision r;
  r.meeting_id = std::string(meeting_id);
  r.seq = seq;
  r.revision = revision;
  r.kind = RevisionKind::speaker_span({0, 16000}, "sys-1", false);
  return r;
}

ActionItem action_item(std::string_view meeting_id, std::uint64_t seq, std::string text) {
  ActionItem a;
  a.meeting_id = std::string(meeting_id);
  a.seq = seq;
  a.text = std::move(text);
  return a;
}

namespace {

sqlite3* raw_open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "could not open " << file;
  }
  sqlite3_busy_timeout(db, 10000);
  return db;
}

}  // namespace

void raw_exec(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = raw_open(file);
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) ADD_FAILURE() << sql << ": " << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close_v2(db);
}

// No row, a NULL and an empty text all give an empty string.
std::string raw_query(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = raw_open(file);
  sqlite3_stmt* s = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else if (sqlite3_step(s) == SQLITE_ROW) {
    const auto* p = sqlite3_column_text(s, 0);
    out = p ? reinterpret_cast<const char*>(p) : "";
  }
  sqlite3_finalize(s);
  sqlite3_close_v2(db);
  return out;
}

StoreFixture::StoreFixture() { reopen(); }

void StoreFixture::reopen() {
  // Lets the old store go before the folder is opened again; it closes here only if nothing else
  // shares the pointer. If opening fails, db_ stays null.
  db_.reset();
  auto db = open_meeting_database(folder());
  if (!db) {
    ADD_FAILURE() << db.error().text();
    return;
  }
  db_ = std::move(*db);
}

void StoreFixture::add_meeting(const MeetingRecord& record) {
  auto r = db_->insert_meeting(record);
  // A failed ASSERT returns from this function only, so the calling test runs on.
  ASSERT_TRUE(r) << r.error().text();
}

}  // namespace velto_core::meeting::store::testing
