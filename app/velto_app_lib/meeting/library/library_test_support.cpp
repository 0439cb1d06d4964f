/*
 * Builds the rows and the application that the library tests run on. The constructor ties one
 * MeetingState to the fake application and registers the library commands; store() and race_with()
 * both open the store through that state, and run() sends parsed JSON to the registry.
 * add_sample_meeting() writes its rows straight to the store, without a command. The tests depend
 * on its exact labels, texts and seqs, so a change to a sample value shows up in their expected
 * strings.
 */
#include "velto_app_lib/meeting/library/library_test_support.hpp"

#include <fmt/format.h>

#include "velto_app_lib/meeting/library/meeting_commands.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::meeting::library::testing {


// The number is padded to 22 digits, 26 characters with the prefix, so text order is number order:
// 2 sorts before 10.
std::string meeting_ulid(std::uint64_t n) { return fmt::format("01HX{:022}", n); }

mstore::Utterance line(std::string_view meeting_id, std::uint64_t seq, mstore::Attribution who, std::uint64_t at_ms, std::uint64_t end_ms,
                       std::string text) {
  mstore::Utterance u;
  u.id = {std::string(meeting_id), seq};
  // The track is read from who before the next line moves it away. Any attribution that is not
  // provisional counts as system audio.
  u.track = who.kind == mstore::Attribution::Kind::Provisional ? who.track : mstore::MeetingTrack::System;
  u.attribution = std::move(who);
  // Sixteen samples per millisecond: a line from 1000 to 2500 ms covers samples 16000 to 40000.
  // The slots below are computed from this range, so it has to be set first.
  u.samples = {at_ms * 16, end_ms * 16};
  u.host_ms = {at_ms, end_ms};
  u.slots = mstore::slots_of(u.samples);
  // Copied before text is moved into u.text; the other way round raw_text could end up empty.
  u.raw_text = text;
  u.text = std::move(text);
  return u;
}

mstore::SpeakerAssignment speaker_row(std::string_view meeting_id, std::uint64_t local_id, std::string label) {
  mstore::SpeakerAssignment row;
  row.meeting_id = std::string(meeting_id);
  row.local_id = local_id;
  row.speaker = std::move(label);
  return row;
}

LibraryFixture::LibraryFixture() : state_(std::make_shared<MeetingState>()) {
  fake_.app->states().meetings = state_;
  fake_.start_services();
  add_meeting_library_commands(registry_);
}

mstore::MeetingStore& LibraryFixture::store() {
  auto opened = open_meeting_store(*state_, *fake_.app);
  EXPECT_TRUE(opened.has_value()) << opened.error();
  return **opened;
}

RacingStore& LibraryFixture::race_with(std::function<void(mstore::MeetingStore&)> race) {
  auto real = open_meeting_store(*state_, *fake_.app);
  EXPECT_TRUE(real.has_value());
  auto racing = std::make_shared<RacingStore>(*real, std::move(race));
  velto_base::sync::LockGuard lock(state_->lock);
  // Only the swap runs under the lock. The state now shares ownership of the RacingStore, which
  // keeps the returned reference valid after the local pointer is gone.
  state_->meeting_store = racing;
  return *racing;
}

commands::Reply LibraryFixture::run(std::string_view command, std::string_view args_json) {
  auto args = velto_base::json::parse(args_json);
  EXPECT_TRUE(args.has_value());
  return registry_.run(*fake_.app, command, *args);
}

std::string LibraryFixture::add_sample_meeting(std::uint64_t n) {
  const std::string id = meeting_ulid(n);
  mstore::MeetingRecord row;
  row.id = id;
  row.started_at_unix_ms = 1000 * n;
  row.ended_at_unix_ms = 1000 * n + 60000;
  row.state = mstore::MeetingState::complete();
  row.duration_ms = 60000;
  mstore::AudioTrackRef system;
  system.track = mstore::MeetingTrack::System;
  mstore::AudioTrackRef microphone;
  microphone.track = mstore::MeetingTrack::Microphone;
  row.tracks = {system, microphone};
  row.notes = mstore::NotesState::Written;
  row.context = {"Weekly sync", 2};
  row.filing = {"Apollo", {"planning"}};
  row.title = "   ";
  EXPECT_TRUE(store().insert_meeting(row));
  EXPECT_TRUE(store().put_utterances({
      line(id, 1, mstore::Attribution::provisional(mstore::MeetingTrack::Microphone), 0, 1000, "Hello all"),
      line(id, 2, mstore::Attribution::attributed("sys-3"), 1000, 2500, "Hi there"),
      line(id, 3, mstore::Attribution::attributed("sys-3"), 2500, 3000, "Agreed"),
      line(id, 4, mstore::Attribution::corrected("sys-0", true), 3000, 4000, "Me too"),
  }));
  auto ann = speaker_row(id, 4, "sys-3");
  // Ann is the one row with a name and a person link, so a test can tell when a merge carries them
  // over.
  ann.display_name = "Ann";
  ann.retention = mstore::SpeakerRetention::Persistent;
  ann.link = mstore::PersonLink{"p1", "Ann B", mstore::LinkBand::Identified};
  EXPECT_TRUE(store().put_speaker_row({speaker_row(id, 0, "mic"), ann, speaker_row(id, 1, "sys-0"), speaker_row(id, 9, "sys-4294967295")}));
  mstore::GapEvent gap;
  gap.track = mstore::MeetingTrack::Microphone;
  gap.range = {0, 16000};
  gap.repairable = true;
  gap.at_ms = 500;
  EXPECT_TRUE(store().put_gap_rows(id, {{0, gap}}));
  mstore::NotesRecord notes;
  notes.meeting_id = id;
  notes.title = "Weekly sync notes";
  notes.tldr = "All good.";
  notes.details = "Details.";
  notes.prompt_version = "meeting-summary/v1";
  notes.written_at_ms = 70000;
  notes.context_rev = 1;
  EXPECT_TRUE(store().put_notes_record(notes));
  mstore::ActionItem send;
  send.meeting_id = id;
  send.seq = 1;
  send.text = "Send deck";
  send.said_by = mstore::UtteranceRef{{id, 2}, {0, 2}};
  send.assignee = mstore::ActionItemPerson::of_speaker(mstore::Attribution::corrected("sys-0", true));
  mstore::ActionItem book;
  book.meeting_id = id;
  book.seq = 2;
  book.text = "Book room";
  book.said_by = mstore::UtteranceRef{{id, 99}, {0, 4}};
  book.assignee = mstore::ActionItemPerson::of_text("Bob");
  book.due = "Friday";
  book.state = mstore::ActionItemState::Done;
  EXPECT_TRUE(store().put_action_items({send, book}));
  return id;
}

}  // namespace velto_app_lib::meeting::library::testing
