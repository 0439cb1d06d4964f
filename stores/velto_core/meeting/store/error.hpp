#pragma once
// The one error value of every meeting store operation, with its fixed messages.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace velto_core::meeting::store {

struct MeetingStoreError {
  enum class Kind : std::uint8_t { Open, Operation, RowFormat, Directory, NoMeeting, NoSpeaker, Moved, ActionItemNeedsText };
  Kind kind = Kind::Operation;
  std::string path;        // Open, Directory
  std::string message;     // Open and Directory: the cause; Operation and RowFormat: the text
  std::string meeting_id;  // NoMeeting, NoSpeaker, Moved
  std::uint64_t local_id = 0;       // NoSpeaker
  std::vector<std::uint64_t> rows;  // Moved: ascending, distinct

  static MeetingStoreError open(std::string path, std::string cause);
  static MeetingStoreError operation(std::string text);
  static MeetingStoreError row_format(std::string text);
  static MeetingStoreError directory(std::string path, std::string cause);
  static MeetingStoreError no_meeting(std::string meeting_id);
  static MeetingStoreError no_speaker(std::uint64_t local_id, std::string meeting_id);
  static MeetingStoreError moved(std::string meeting_id, std::vector<std::uint64_t> rows);
  static MeetingStoreError action_item_needs_text();

  // The whole message; callers put their own words in front of it.
  std::string text() const;
  friend bool operator==(const MeetingStoreError&, const MeetingStoreError&) = default;
};

template <class T>
using StoreResult = std::expected<T, MeetingStoreError>;

}  // namespace velto_core::meeting::store
