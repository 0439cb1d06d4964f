/*
 * Gives the library tests a fixture with a real store behind a fake application, and a store
 * wrapper that makes races and read failures happen at a chosen call. LibraryFixture owns the
 * application, the meeting state and the command registry; a test adds rows through store() and
 * then calls run(). After race_with() the state holds a RacingStore, which forwards to the real
 * store and lets a second writer in at certain calls. The second writer is handed the real store,
 * so its own writes do not come back through the wrapper.
 */
#pragma once
// The meeting library tests' fixture: an application over the fake desktop with its meeting
// state registered, a real meetings.redb in its data folder, and rows to put in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>
#include <memory>
#include <string>
#include <string_view>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/library/library_views.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_app_lib::meeting::library {
using meeting::LiveMeeting;
}

namespace velto_app_lib::meeting::library::testing {

namespace mstore = velto_core::meeting::store;

// A canonical ULID that sorts by n.
std::string meeting_ulid(std::uint64_t n);

mstore::Utterance line(std::string_view meeting_id, std::uint64_t seq, mstore::Attribution who, std::uint64_t at_ms,
                       std::uint64_t end_ms, std::string text);
mstore::SpeakerAssignment speaker_row(std::string_view meeting_id, std::uint64_t local_id, std::string label);

// The real store with another writer that runs once, as soon as a command first touches the
// store: right after that command's first read, or just before its first write.
class RacingStore final : public mstore::MeetingStore {
 public:
  // An empty race is allowed, for tests that want only the batch race or the failing item reads.
  RacingStore(std::shared_ptr<mstore::MeetingStore> real, std::function<void(mstore::MeetingStore&)> race)
      : real_(std::move(real)), race_(std::move(race)) {}

  const std::filesystem::path& store_path() const override { return real_->store_path(); }
  mstore::StoreResult<void> insert_meeting(const mstore::MeetingRecord& r) override { return real_->insert_meeting(r); }
  mstore::StoreResult<mstore::MeetingRecord> update_meeting(std::string_view id, const mstore::MeetingChange& c) override {
    return real_->update_meeting(id, c);
  }
  // One of the calls that set off race_. The others are list_action_items, put_action_items,
  // update_action_item and the two deletes; the remaining calls just forward, so a command that
  // uses none of these six never starts it.
  mstore::StoreResult<std::optional<mstore::MeetingRecord>> get_meeting(std::string_view id) override { return after(real_->get_meeting(id)); }
  mstore::StoreResult<mstore::MeetingListing> list_meeting_records() override { return real_->list_meeting_records(); }
  mstore::StoreResult<void> put_utterances(const std::vector<mstore::Utterance>& u) override { return real_->put_utterances(u); }
  mstore::StoreResult<std::vector<mstore::Utterance>> list_utterances(std::string_view id) override { return real_->list_utterances(id); }
  mstore::StoreResult<mstore::UtteranceBatch> begin_utterance_batch(std::string_view id) override { return real_->begin_utterance_batch(id); }
  // The batch was begun earlier, so a row written here by the other writer is one the batch has
  // not seen, and the real store's conflict check has to catch it. The count goes down before the
  // race runs: with 2, the first two batch writes are raced and the third goes straight through.
  mstore::StoreResult<void> put_utterance_batch(const mstore::UtteranceBatch& b, const std::vector<mstore::Revision>& r) override {
    if (batch_races > 0 && batch_race) {
      --batch_races;
      batch_race(*real_);
    }
    return real_->put_utterance_batch(b, r);
  }
  mstore::StoreResult<std::vector<mstore::Revision>> list_revisions(std::string_view id) override { return real_->list_revisions(id); }
  mstore::StoreResult<void> put_gap_rows(std::string_view id, const std::vector<std::pair<std::uint64_t, mstore::GapEvent>>& g) override {
    return real_->put_gap_rows(id, g);
  }
  mstore::StoreResult<std::vector<mstore::GapEvent>> list_gap_rows(std::string_view id) override { return real_->list_gap_rows(id); }
  mstore::StoreResult<void> put_speaker_row(const std::vector<mstore::SpeakerAssignment>& r) override { return real_->put_speaker_row(r); }
  mstore::StoreResult<std::vector<mstore::SpeakerAssignment>> list_speaker_rows(std::string_view id) override {
    return real_->list_speaker_rows(id);
  }
  mstore::StoreResult<void> update_speaker_rows(std::string_view id, std::uint64_t local, std::optional<std::string> name) override {
    return real_->update_speaker_rows(id, local, std::move(name));
  }
  mstore::StoreResult<void> put_action_items(const std::vector<mstore::ActionItem>& items) override {
    before();
    return real_->put_action_items(items);
  }
  mstore::StoreResult<mstore::ActionItem> add_action_item_row(std::string_view id, std::string_view text) override {
    return real_->add_action_item_row(id, text);
  }
  mstore::StoreResult<std::vector<mstore::ActionItem>> list_action_items(std::string_view id) override {
    // Returns before after() is reached, so a failing read does not use up race_. Only this
    // listing fails; updating or putting items still works.
    if (fail_item_reads) return std::unexpected(mstore::MeetingStoreError::operation("disk I/O error"));
    return after(real_->list_action_items(id));
  }
  mstore::StoreResult<std::optional<mstore::ActionItem>> update_action_item(std::string_view id, std::uint64_t seq,
                                                                            const mstore::ActionItemChange& c) override {
    before();
    return real_->update_action_item(id, seq, c);
  }
  mstore::StoreResult<void> put_notes_record(const mstore::NotesRecord& n) override { return real_->put_notes_record(n); }
  mstore::StoreResult<std::optional<mstore::NotesRecord>> get_notes_record(std::string_view id) override { return real_->get_notes_record(id); }
  mstore::StoreResult<void> store_notes_and_items(std::string_view id, const std::optional<mstore::NotesRecord>& n,
                                                  const std::vector<mstore::ActionItem>& items) override {
    return real_->store_notes_and_items(id, n, items);
  }
  mstore::StoreResult<void> store_notes_outcome(std::string_view id, const std::optional<mstore::NotesRecord>& n) override {
    return real_->store_notes_outcome(id, n);
  }
  mstore::StoreResult<void> put_meeting_traces(std::string_view id, const mstore::MeetingTrace& t) override {
    return real_->put_meeting_traces(id, t);
  }
  mstore::StoreResult<void> put_notes_report(std::string_view id, const mstore::MeetingNotesReport& r) override {
    return real_->put_notes_report(id, r);
  }
  mstore::StoreResult<std::optional<mstore::MeetingTraces>> get_meeting_traces(std::string_view id) override {
    return real_->get_meeting_traces(id);
  }
  mstore::StoreResult<std::uint64_t> settle_notes_states() override { return real_->settle_notes_states(); }
  mstore::StoreResult<mstore::TranscriptView> read_transcript(std::string_view id) override { return real_->read_transcript(id); }
  mstore::StoreResult<std::uint64_t> scan_meeting_folders() override { return real_->scan_meeting_folders(); }
  mstore::StoreResult<std::vector<std::string>> unknown_recordings() override { return real_->unknown_recordings(); }
  mstore::StoreResult<mstore::AudioRetentionCounts> apply_audio_retention(std::uint64_t now) override {
    return real_->apply_audio_retention(now);
  }
  mstore::StoreResult<void> delete_meeting(std::string_view id) override {
    before();
    return real_->delete_meeting(id);
  }
  mstore::StoreResult<bool> delete_meeting_unless(std::string_view id, const mstore::MeetingKeep& keep) override {
    before();
    return real_->delete_meeting_unless(id, keep);
  }

  // Another writer that commits just before each of the next `batch_races` batch writes.
  std::function<void(mstore::MeetingStore&)> batch_race;
  // Counts batch writes, not commands: one command that tries three times uses up three. It has no
  // effect while batch_race is empty.
  int batch_races = 0;
  bool fail_item_reads = false;

 private:
  void before() {
    // The exchange empties race_ before the writer is called, so it runs once at most, even if
    // that call should lead back here. With no writer set, nothing happens.
    if (auto race = std::exchange(race_, nullptr)) race(*real_);
  }
  // The argument is evaluated before this body starts, so the read is already done when the other
  // writer commits. The caller gets the rows from before that write, which is the stale view that
  // a command must notice when it writes.
  template <class T>
  T after(T read) {
    before();
    return read;
  }

  std::shared_ptr<mstore::MeetingStore> real_;
  std::function<void(mstore::MeetingStore&)> race_;
};

// The base for tests that call library commands. The state is held by a shared pointer here and in
// the application, so a store swapped in by race_with() is seen by later commands. A test should
// call race_with() after it has added its rows, so that the setup goes to the real store and
// cannot set off the race.
class LibraryFixture : public ::testing::Test {
 protected:
  LibraryFixture();
  shell::App& app() { return *fake_.app; }
  MeetingState& state() { return *state_; }
  mstore::MeetingStore& store();
  // Runs a command with its arguments as JSON text.
  commands::Reply run(std::string_view command, std::string_view args_json = "{}");
  // A complete meeting with two system speakers, notes, a gap and two action items.
  std::string add_sample_meeting(std::uint64_t n);
  // Commands from now on reach the store through a RacingStore with this writer.
  // The RacingStore, for its further knobs.
  RacingStore& race_with(std::function<void(mstore::MeetingStore&)> race);

  // Declared first and so destroyed last, after the registry and the fixture's own pointer to the
  // state.
  velto_app_lib::testing::FakeApp fake_;
  std::shared_ptr<MeetingState> state_;
  commands::Registry registry_;
};

}  // namespace velto_app_lib::meeting::library::testing
