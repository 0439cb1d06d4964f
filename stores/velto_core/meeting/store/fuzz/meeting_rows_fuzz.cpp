// The meeting store's row readers over arbitrary bytes (a damaged meetings.redb, or one a newer
// build wrote): reading never crashes, hangs or leaks, a refusal carries a message, and a row
// that reads writes out and reads back to the same row. The row reader's one pass over meeting
// and transcript rows reads a text only as the strict record layer does: whatever it accepts, the
// strict reader accepts as the same record, and the row reader answers exactly as it does, errors
// included, also when it reads into a record that held another row and when it reads views.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_core/meeting/store/action_item.hpp"
#include "velto_core/meeting/store/notes_row.hpp"
#include "velto_core/meeting/store/record.hpp"
#include "velto_core/meeting/store/row_reader.hpp"
#include "velto_core/meeting/store/speaker_rows.hpp"
#include "velto_core/meeting/store/transcript.hpp"

namespace {

using namespace velto_core::meeting::store;

using velto_base::testing::fuzz_fail;

template <class T, class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  auto row = read(text);
  if (!row) {
    if (row.error().message.empty()) fuzz_fail("a refusal without a message", text);
    return;
  }
  const std::string written = write(*row);
  auto again = read(written);
  if (!again) fuzz_fail("its own output does not read back", again.error().text() + "\n" + written);
  if (!(*again == *row)) fuzz_fail("reads back to another row", written);
}

template <class T>
T full_row();

template <class T, class Read>
void same_as_strict(std::string_view text, Read read) {
  const auto strict = velto_base::json::from_text<T>(text);
  RowReader reader;
  T fast;
  if (reader.read_one_pass(text, fast)) {
    if (!strict) fuzz_fail("the one pass accepts what the strict reader refuses", strict.error().text() + "\n" + std::string(text));
    if (!(fast == *strict)) fuzz_fail("the one pass reads another record", text);
  }
  const auto row = read(text);
  if (row.has_value() != strict.has_value()) fuzz_fail("the row reader and the strict reader disagree", text);
  if (row ? !(*row == *strict) : !(row.error() == strict.error())) fuzz_fail("the row reader answers otherwise than the strict reader", text);
  // Into a record that holds a full row already, as listings read.
  T reused = full_row<T>();
  const auto again = reader.read(text, reused);
  if (again.has_value() != strict.has_value()) fuzz_fail("a reused record reads otherwise", text);
  if (again ? !(reused == *strict) : !(again.error() == strict.error())) fuzz_fail("a reused record keeps what it held", text);
}

template <>
MeetingRecord full_row<MeetingRecord>() {
  MeetingRecord r;
  r.id = std::string(40, 'i');
  r.ended_at_unix_ms = 9;
  r.state = MeetingState::interrupted({});
  r.tracks = {{MeetingTrack::System, AudioFormat::Flac, std::string(30, 'f'), 1, 2, std::string(64, 'a')},
              {MeetingTrack::Microphone, AudioFormat::Pcm16, "m", 3, 4, "b"}};
  r.notes = NotesState::Written;
  r.context = {std::string(30, 'c'), 7};
  r.filing = {std::string(30, 'p'), {std::string(30, 't'), "u"}};
  r.notes_scope = NotesScope::SummaryOnly;
  r.title = std::string(30, 'T');
  r.invite = MeetingInvite{};
  r.invite->event_id = "e";
  return r;
}

template <>
Utterance full_row<Utterance>() {
  Utterance u;
  u.id = {std::string(40, 'm'), 5};
  u.track = MeetingTrack::System;
  u.attribution = Attribution::corrected(std::string(30, 's'), true);
  u.revision = u.epoch = 3;
  u.raw_text = std::string(30, 'r');
  u.text = std::string(30, 't');
  u.normalize = {1, 2, true};
  u.samples = u.host_ms = u.slots = {1, 2};
  return u;
}

void views_as_strict(std::string_view text) {
  const auto strict = velto_base::json::from_text<Utterance>(text);
  TextArena arena;
  std::string_view shared = arena.keep("another meeting");
  UtteranceRowView view;
  RowReader reader;
  const auto read = reader.read(text, view, arena, shared);
  if (read.has_value() != strict.has_value()) fuzz_fail("the view reader and the strict reader disagree", text);
  if (read ? !(view.owned() == *strict) : !(read.error() == strict.error())) fuzz_fail("the view reader answers otherwise", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  same_as_strict<MeetingRecord>(text, deserialize_meeting_record);
  same_as_strict<Utterance>(text, deserialize_utterance);
  views_as_strict(text);
  round_trip<MeetingRecord>(text, deserialize_meeting_record, serialize_meeting_record);
  round_trip<Utterance>(text, deserialize_utterance, serialize_utterance);
  round_trip<Revision>(text, deserialize_revision, serialize_revision);
  round_trip<GapEvent>(text, deserialize_gap_event, serialize_gap_event);
  round_trip<NotesRecord>(text, deserialize_notes_record, serialize_notes_record);
  round_trip<ActionItem>(text, deserialize_action_item, serialize_action_item);
  // A speaker row may hold a number that narrows to no finite value; the writer refuses it.
  if (auto row = deserialize_speaker_assignment(text)) {
    if (auto written = serialize_speaker_assignment(*row)) {
      auto again = deserialize_speaker_assignment(*written);
      if (!again || !(*again == *row)) fuzz_fail("a speaker row does not read back", *written);
    }
  }
  return 0;
}
