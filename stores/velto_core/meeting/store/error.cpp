/*
 * Builds the error values of the meeting store and turns them into messages. Each factory sets the
 * kind and only the fields that kind uses, leaving the rest at their defaults. text() later picks
 * the wording by kind and fills in those same fields, so a factory and its case there have to
 * change together.
 */
#include "velto_core/meeting/store/error.hpp"

#include <fmt/format.h>

namespace velto_core::meeting::store {

MeetingStoreError MeetingStoreError::open(std::string path, std::string cause) {
  MeetingStoreError e;
  e.kind = Kind::Open;
  e.path = std::move(path);
  e.message = std::move(cause);
  return e;
}

MeetingStoreError MeetingStoreError::operation(std::string text) {
  MeetingStoreError e;
  e.kind = Kind::Operation;
  e.message = std::move(text);
  return e;
}

MeetingStoreError MeetingStoreError::row_format(std::string text) {
  MeetingStoreError e;
  e.kind = Kind::RowFormat;
  e.message = std::move(text);
  return e;
}

MeetingStoreError MeetingStoreError::directory(std::string path, std::string cause) {
  MeetingStoreError e;
  e.kind = Kind::Directory;
  e.path = std::move(path);
  e.message = std::move(cause);
  return e;
}

MeetingStoreError MeetingStoreError::no_meeting(std::string meeting_id) {
  MeetingStoreError e;
  e.kind = Kind::NoMeeting;
  e.meeting_id = std::move(meeting_id);
  return e;
}

MeetingStoreError MeetingStoreError::no_speaker(std::uint64_t local_id, std::string meeting_id) {
  MeetingStoreError e;
  e.kind = Kind::NoSpeaker;
  e.local_id = local_id;
  e.meeting_id = std::move(meeting_id);
  return e;
}

// Keeps rows as given, without sorting or removing repeats, so the caller must pass them ascending
// and distinct. put_utterance_batch does so by copying them from a std::set.
MeetingStoreError MeetingStoreError::moved(std::string meeting_id, std::vector<std::uint64_t> rows) {
  MeetingStoreError e;
  e.kind = Kind::Moved;
  e.meeting_id = std::move(meeting_id);
  e.rows = std::move(rows);
  return e;
}

MeetingStoreError MeetingStoreError::action_item_needs_text() {
  MeetingStoreError e;
  e.kind = Kind::ActionItemNeedsText;
  return e;
}

// The switch has no default, which lets compilers that check enum switches warn when a new kind
// has no message.
std::string MeetingStoreError::text() const {
  switch (kind) {
    case Kind::Open: return fmt::format("could not open the meeting store at {}: {}", path, message);
    case Kind::Operation: return "meeting store operation failed: " + message;
    case Kind::RowFormat: return "could not (de)serialize a meeting row: " + message;
    case Kind::Directory: return fmt::format("could not use the meetings directory {}: {}", path, message);
    case Kind::NoMeeting: return fmt::format("no meeting {} in the store", meeting_id);
    case Kind::NoSpeaker: return fmt::format("no speaker {} in meeting {}", local_id, meeting_id);
    // For meeting m1 and rows 4 and 9 this gives "meeting m1 moved under this writer: rows [4,
    // 9]".
    case Kind::Moved: return fmt::format("meeting {} moved under this writer: rows [{}]", meeting_id, fmt::join(rows, ", "));
    case Kind::ActionItemNeedsText: return "an action item needs text to say what it is";
  }
  // Reached only if kind holds a value that is not one of the enumerators.
  return message;
}

}  // namespace velto_core::meeting::store
