/*
 * Converts the notes row to JSON text and back, with one field table serving both directions.
 */
#include "velto_core/meeting/store/notes_row.hpp"

namespace {

namespace json = velto_base::json;
using velto_core::meeting::store::NotesRecord;

// The order matters as well as the keys, because a record may also be read from an array by
// position. Moving an entry would assign such values to the wrong members.
constexpr auto kNotesRecordFields = json::Fields{
    json::req("meeting_id", &NotesRecord::meeting_id),
    json::req("title", &NotesRecord::title),
    json::opt("tldr", &NotesRecord::tldr),
    json::opt("details", &NotesRecord::details),
    json::req("prompt_version", &NotesRecord::prompt_version),
    json::req("model_id", &NotesRecord::model_id),
    json::req("written_at_ms", &NotesRecord::written_at_ms),
    json::opt("context_rev", &NotesRecord::context_rev),
};

}  // namespace

VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::meeting::store::NotesRecord, "struct NotesRecord", kNotesRecordFields)

namespace velto_core::meeting::store {

std::string serialize_notes_record(const NotesRecord& notes) {
  // An encoding error is not reported: the caller gets an empty string instead.
  auto text = json::to_text(notes);
  return text ? std::move(*text) : std::string();
}

json::Result<NotesRecord> deserialize_notes_record(std::string_view bytes) { return json::from_text<NotesRecord>(bytes); }

}  // namespace velto_core::meeting::store
