#pragma once
// MeetingDatabase: meetings.redb, an SQLite file (WAL, synchronous=FULL so that a sealed
// meeting survives a power cut) beside the meeting folders. One write transaction at a time
// (an in-process lock, then BEGIN IMMEDIATE for other processes); reads run on a small pool
// of connections of their own, each in one snapshot. A file written by a newer schema is
// opened for reading only, and so is a file that cannot be written (a full disk, a read-only
// file, folder or disk): its meetings are listed, opened and exported, and every change is
// refused with a sentence that says why.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"
#include "velto_core/sqlite/read_only.hpp"

namespace velto_core::meeting::store {

namespace sql {
class Connection;
}

// The schema this build writes into PRAGMA user_version.
inline constexpr int kMeetingSchemaVersion = 1;

class MeetingDatabase final : public MeetingStore {
 public:
  ~MeetingDatabase() override;
  MeetingDatabase(const MeetingDatabase&) = delete;
  MeetingDatabase& operator=(const MeetingDatabase&) = delete;

  // True when the file holds a newer schema or cannot be written: every write is refused.
  bool read_only() const { return read_only_; }

  const std::filesystem::path& store_path() const override { return folder_; }
  StoreResult<void> insert_meeting(const MeetingRecord& record) override;
  StoreResult<MeetingRecord> update_meeting(std::string_view meeting_id, const MeetingChange& change) override;
  StoreResult<std::optional<MeetingRecord>> get_meeting(std::string_view meeting_id) override;
  StoreResult<MeetingListing> list_meeting_records() override;
  StoreResult<std::vector<UnreadableRow>> visit_meeting_records(const MeetingVisit& visit) override;
  StoreResult<void> put_utterances(const std::vector<Utterance>& utterances) override;
  StoreResult<std::vector<Utterance>> list_utterances(std::string_view meeting_id) override;
  StoreResult<TranscriptView> read_transcript(std::string_view meeting_id) override;
  StoreResult<UtteranceBatch> begin_utterance_batch(std::string_view meeting_id) override;
  StoreResult<void> put_utterance_batch(const UtteranceBatch& batch, const std::vector<Revision>& new_revisions) override;
  StoreResult<std::vector<Revision>> list_revisions(std::string_view meeting_id) override;
  StoreResult<void> put_gap_rows(std::string_view meeting_id, const std::vector<std::pair<std::uint64_t, GapEvent>>& gaps) override;
  StoreResult<std::vector<GapEvent>> list_gap_rows(std::string_view meeting_id) override;
  StoreResult<void> put_speaker_row(const std::vector<SpeakerAssignment>& rows) override;
  StoreResult<std::vector<SpeakerAssignment>> list_speaker_rows(std::string_view meeting_id) override;
  StoreResult<void> update_speaker_rows(std::string_view meeting_id, std::uint64_t local_id,
                                        std::optional<std::string> display_name) override;
  StoreResult<void> put_action_items(const std::vector<ActionItem>& items) override;
  StoreResult<ActionItem> add_action_item_row(std::string_view meeting_id, std::string_view text) override;
  StoreResult<std::vector<ActionItem>> list_action_items(std::string_view meeting_id) override;
  StoreResult<std::optional<ActionItem>> update_action_item(std::string_view meeting_id, std::uint64_t seq,
                                                            const ActionItemChange& change) override;
  StoreResult<void> put_notes_record(const NotesRecord& notes) override;
  StoreResult<std::optional<NotesRecord>> get_notes_record(std::string_view meeting_id) override;
  StoreResult<void> store_notes_and_items(std::string_view meeting_id, const std::optional<NotesRecord>& notes,
                                          const std::vector<ActionItem>& items) override;
  StoreResult<void> store_notes_outcome(std::string_view meeting_id, const std::optional<NotesRecord>& notes) override;
  StoreResult<void> put_meeting_traces(std::string_view meeting_id, const MeetingTrace& trace) override;
  StoreResult<void> put_notes_report(std::string_view meeting_id, const MeetingNotesReport& report) override;
  StoreResult<std::optional<MeetingTraces>> get_meeting_traces(std::string_view meeting_id) override;
  StoreResult<std::uint64_t> settle_notes_states() override;
  StoreResult<std::uint64_t> scan_meeting_folders() override;
  StoreResult<std::vector<std::string>> unknown_recordings() override;
  StoreResult<AudioRetentionCounts> apply_audio_retention(std::uint64_t now_unix_ms) override;
  StoreResult<void> delete_meeting(std::string_view meeting_id) override;
  StoreResult<bool> delete_meeting_unless(std::string_view meeting_id, const MeetingKeep& keep) override;

 private:
  friend StoreResult<std::shared_ptr<MeetingDatabase>> open_meeting_database(const std::filesystem::path& meetings_folder);
  // Without a writer the store only reads; `refusal` says why, and readers open as `reading` says
  // (none: as the file is, read-write where they can).
  MeetingDatabase(std::filesystem::path folder, std::filesystem::path file, std::unique_ptr<sql::Connection> writer, std::string refusal,
                  std::optional<sqlite::ReadAccess> reading);

  // A reader connection, handed back to the pool when the lease ends.
  class Lease {
   public:
    Lease(MeetingDatabase& db, std::unique_ptr<sql::Connection> c);
    ~Lease();
    Lease(Lease&& o) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    sql::Connection& operator*() const { return *c_; }

   private:
    MeetingDatabase* db_;
    std::unique_ptr<sql::Connection> c_;
  };
  [[nodiscard]] StoreResult<Lease> reader();
  [[nodiscard]] StoreResult<void> refuse_if_read_only() const;

  // The rows of one meeting in a table keyed by (meeting id, number), in one snapshot; rows that
  // do not read are skipped and logged.
  template <class T>
  StoreResult<std::vector<T>> list_rows(const char* sql, const char* table, std::string_view meeting_id,
                                        std::vector<std::uint64_t>* unreadable_keys = nullptr);
  // Every meeting row newest start first, read in one snapshot into the record next() gives,
  // then done(whether it read); a row that does not read is logged and listed in `unreadable`.
  template <class Next, class Done>
  StoreResult<void> read_meetings_newest_first(std::vector<UnreadableRow>& unreadable, Next&& next, Done&& done);
  // Calls visit(path, name) for each ULID folder that no stored id names.
  template <class Visit>
  StoreResult<void> visit_unknown_folders(Visit&& visit);
  // The stored ids of every meeting, by the keys of the rows and of the time index.
  [[nodiscard]] StoreResult<std::vector<std::string>> stored_meeting_ids();
  // Removes the row's audio at rest; whether anything of the meeting was purged.
  [[nodiscard]] StoreResult<bool> purge_audio(const MeetingRecord& row, AudioRetentionCounts& counts);
  [[nodiscard]] StoreResult<void> store_notes_result(std::string_view meeting_id, const std::optional<NotesRecord>& notes,
                                                     const std::vector<ActionItem>* items);
  [[nodiscard]] StoreResult<void> put_traces_member(std::string_view meeting_id, const MeetingTrace* trace,
                                                    const MeetingNotesReport* report);

  static constexpr std::size_t kReaders = 4;

  const std::filesystem::path folder_;
  const std::filesystem::path file_;
  const bool read_only_;
  const std::string refusal_;
  const std::optional<sqlite::ReadAccess> reading_;
  // Makes this process's write transactions one at a time.
  velto_base::sync::Mutex write_mu_;
  std::unique_ptr<sql::Connection> writer_ VELTO_GUARDED_BY(write_mu_);  // none when read only
  velto_base::sync::Mutex pool_mu_;
  std::condition_variable pool_cv_;
  std::vector<std::unique_ptr<sql::Connection>> idle_ VELTO_GUARDED_BY(pool_mu_);
  std::size_t made_ VELTO_GUARDED_BY(pool_mu_) = 0;
};

// Opens meetings.redb in the meetings folder, creating the folder (0700) and the file (0600)
// when they are missing, and creates or checks the tables.
[[nodiscard]] StoreResult<std::shared_ptr<MeetingDatabase>> open_meeting_database(const std::filesystem::path& meetings_folder);

// The opening sequence of a run: the database, then settling interrupted notes passes and the
// sweep of orphan folders.
[[nodiscard]] StoreResult<MeetingStoreHandle> open_meeting_store(const std::filesystem::path& meetings_folder);

}  // namespace velto_core::meeting::store
