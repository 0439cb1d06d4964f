#pragma once
// The written notes of a meeting, one row per meeting.
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_base/json/codec.hpp"

namespace velto_core::meeting::store {

struct NotesRecord {
  std::string meeting_id;
  std::string title;
  std::string tldr;
  std::string details;
  std::string prompt_version;
  std::string model_id;
  std::uint64_t written_at_ms = 0;  // wall clock, Unix milliseconds
  std::uint32_t context_rev = 0;    // the description's rev the notes were written with
  friend bool operator==(const NotesRecord&, const NotesRecord&) = default;
};

std::string serialize_notes_record(const NotesRecord& notes);
[[nodiscard]] velto_base::json::Result<NotesRecord> deserialize_notes_record(std::string_view bytes);

}  // namespace velto_core::meeting::store

VELTO_JSON_CODEC(velto_core::meeting::store::NotesRecord);
