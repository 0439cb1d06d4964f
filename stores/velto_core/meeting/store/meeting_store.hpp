#pragma once
// MeetingStore: the one way every part of the program reaches meetings.redb and the meeting
// folders. Every operation runs in one transaction of its own and may be called from any
// thread through the shared handle.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/meeting/store/action_item.hpp"
#include "velto_core/meeting/store/batch.hpp"
#include "velto_core/meeting/store/error.hpp"
#include "velto_core/meeting/store/notes_row.hpp"
#include "velto_core/meeting/store/record.hpp"
#include "velto_core/meeting/store/speaker_rows.hpp"
#include "velto_core/meeting/store/transcript.hpp"
#include "velto_core/meeting/store/transcript_view.hpp"
#include "velto_core/trace/notes_report.hpp"

namespace velto_core::meeting::store {

using trace::MeetingNotesReport;
using trace::MeetingTrace;
using trace::MeetingTraces;

// A stored value this build could not read: left out of the listing, reported here.
struct UnreadableRow {
  std::string key;
  std::string message;  // the reader's error with its position
  friend bool operator==(const UnreadableRow&, const UnreadableRow&) = default;
};

// Every meeting row, newest start first (equal starts: larger id first), and the rows that
// could not be read, so one damaged row never hides the others.
struct MeetingListing {
  std::vector<MeetingRecord> records;
  std::vector<UnreadableRow> unreadable;
};

struct AudioRetentionCounts {
  std::uint64_t meetings_purged = 0;
  std::uint64_t files_deleted = 0;  // of the files the rows name
  std::uint64_t bytes_deleted = 0;  // their sizes as the rows give them
  friend bool operator==(const AudioRetentionCounts&, const AudioRetentionCounts&) = default;
};

// A change applied to a decoded row inside the write transaction; it must not call the store.
using MeetingChange = std::function<void(MeetingRecord&)>;
using ActionItemChange = std::function<void(ActionItem&)>;
// Whether a meeting row must be kept; asked inside the delete's write transaction.
using MeetingKeep = std::function<bool(const MeetingRecord&)>;
// Sees one meeting row of a listing; the record is overwritten by the next row, and the
// visit must not call the store.
using MeetingVisit = std::function<void(const MeetingRecord&)>;

class MeetingStore {
 public:
  virtual ~MeetingStore() = default;

  // The meetings folder.
  virtual const std::filesystem::path& store_path() const = 0;

  // Meeting rows. An existing row keeps its context, filing, title and invite.
  [[nodiscard]] virtual StoreResult<void> insert_meeting(const MeetingRecord& record) = 0;
  [[nodiscard]] virtual StoreResult<MeetingRecord> update_meeting(std::string_view meeting_id, const MeetingChange& change) = 0;
  [[nodiscard]] StoreResult<void> set_meeting_state(std::string_view meeting_id, const MeetingState& state);
  [[nodiscard]] StoreResult<void> set_notes_state(std::string_view meeting_id, NotesState notes);
  [[nodiscard]] virtual StoreResult<std::optional<MeetingRecord>> get_meeting(std::string_view meeting_id) = 0;
  [[nodiscard]] virtual StoreResult<MeetingListing> list_meeting_records() = 0;
  // The same rows in the same order, each handed to `visit` as it is read instead of kept, so
  // a listing that only looks at the rows allocates nothing per row; the unreadable rows.
  [[nodiscard]] virtual StoreResult<std::vector<UnreadableRow>> visit_meeting_records(const MeetingVisit& visit);

  // Transcript rows.
  [[nodiscard]] virtual StoreResult<void> put_utterances(const std::vector<Utterance>& utterances) = 0;
  // In transcript order.
  [[nodiscard]] virtual StoreResult<std::vector<Utterance>> list_utterances(std::string_view meeting_id) = 0;
  // The same rows as views into buffers the result owns: for reading a transcript at once
  // without a heap string per row.
  [[nodiscard]] virtual StoreResult<TranscriptView> read_transcript(std::string_view meeting_id);
  [[nodiscard]] virtual StoreResult<UtteranceBatch> begin_utterance_batch(std::string_view meeting_id) = 0;
  // Writes the batch's new and changed rows, removes the rows it dropped and stores the
  // revisions, or refuses with Moved when another writer moved one of its rows since the
  // batch was begun. A refusal writes nothing.
  [[nodiscard]] virtual StoreResult<void> put_utterance_batch(const UtteranceBatch& batch,
                                                              const std::vector<Revision>& new_revisions) = 0;
  [[nodiscard]] virtual StoreResult<std::vector<Revision>> list_revisions(std::string_view meeting_id) = 0;

  // Speakers and gaps.
  [[nodiscard]] virtual StoreResult<void> put_gap_rows(std::string_view meeting_id,
                                                       const std::vector<std::pair<std::uint64_t, GapEvent>>& gaps) = 0;
  [[nodiscard]] virtual StoreResult<std::vector<GapEvent>> list_gap_rows(std::string_view meeting_id) = 0;
  [[nodiscard]] virtual StoreResult<void> put_speaker_row(const std::vector<SpeakerAssignment>& rows) = 0;
  [[nodiscard]] virtual StoreResult<std::vector<SpeakerAssignment>> list_speaker_rows(std::string_view meeting_id) = 0;
  [[nodiscard]] virtual StoreResult<void> update_speaker_rows(std::string_view meeting_id, std::uint64_t local_id,
                                                              std::optional<std::string> display_name) = 0;

  // Action items.
  [[nodiscard]] virtual StoreResult<void> put_action_items(const std::vector<ActionItem>& items) = 0;
  [[nodiscard]] virtual StoreResult<ActionItem> add_action_item_row(std::string_view meeting_id, std::string_view text) = 0;
  [[nodiscard]] virtual StoreResult<std::vector<ActionItem>> list_action_items(std::string_view meeting_id) = 0;
  // Reads one item, applies the change and writes it back in one write transaction, so an
  // edit never writes back an item that a notes pass replaced meanwhile; none when the meeting
  // has no item of that seq.
  [[nodiscard]] virtual StoreResult<std::optional<ActionItem>> update_action_item(std::string_view meeting_id, std::uint64_t seq,
                                                                                  const ActionItemChange& change) = 0;

  // Notes and traces.
  [[nodiscard]] virtual StoreResult<void> put_notes_record(const NotesRecord& notes) = 0;
  [[nodiscard]] virtual StoreResult<std::optional<NotesRecord>> get_notes_record(std::string_view meeting_id) = 0;
  // A finished notes pass in one transaction: the notes row (removed when none is given), all
  // action items replaced, and the row's notes state set to written.
  [[nodiscard]] virtual StoreResult<void> store_notes_and_items(std::string_view meeting_id, const std::optional<NotesRecord>& notes,
                                                                const std::vector<ActionItem>& items) = 0;
  // The same with the action items left as they are.
  [[nodiscard]] virtual StoreResult<void> store_notes_outcome(std::string_view meeting_id, const std::optional<NotesRecord>& notes) = 0;
  [[nodiscard]] virtual StoreResult<void> put_meeting_traces(std::string_view meeting_id, const MeetingTrace& trace) = 0;
  [[nodiscard]] virtual StoreResult<void> put_notes_report(std::string_view meeting_id, const MeetingNotesReport& report) = 0;
  [[nodiscard]] virtual StoreResult<std::optional<MeetingTraces>> get_meeting_traces(std::string_view meeting_id) = 0;

  // Upkeep.
  // Notes passes left pending or writing by an earlier run become interrupted; the count of rows changed.
  [[nodiscard]] virtual StoreResult<std::uint64_t> settle_notes_states() = 0;
  // Removes meeting folders whose meeting is gone and that hold no recording; the count removed.
  [[nodiscard]] virtual StoreResult<std::uint64_t> scan_meeting_folders() = 0;
  // The folders no row names that hold a recording (the store lost its rows), by their names,
  // newest first.
  [[nodiscard]] virtual StoreResult<std::vector<std::string>> unknown_recordings() = 0;
  [[nodiscard]] virtual StoreResult<AudioRetentionCounts> apply_audio_retention(std::uint64_t now_unix_ms) = 0;
  // Every row of the meeting in every table, then its folder.
  [[nodiscard]] virtual StoreResult<void> delete_meeting(std::string_view meeting_id) = 0;
  // The same unless `keep` holds for the meeting's row, read in the delete's own transaction so
  // no writer can change the row in between; false when kept. A missing row is no reason to keep.
  [[nodiscard]] virtual StoreResult<bool> delete_meeting_unless(std::string_view meeting_id, const MeetingKeep& keep);
};

using MeetingStoreHandle = std::shared_ptr<MeetingStore>;

}  // namespace velto_core::meeting::store
