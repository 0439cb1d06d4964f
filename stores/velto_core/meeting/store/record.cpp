/*
 * Converts meeting rows to JSON text and back. The tables tie JSON keys to members, and the macros
 * below them attach each table to its type, so the record's table can rely on those of its nested
 * types. Writing uses the general encoder, while reading goes through RowReader.
 */
#include "velto_core/meeting/store/record.hpp"

#include "velto_core/meeting/store/row_reader.hpp"
#include "velto_core/trace/codecs.hpp"

namespace {

namespace json = velto_base::json;
using velto_core::meeting::MeetingContext;
using velto_core::meeting::store::AudioTrackRef;
using velto_core::meeting::store::MeetingFiling;
using velto_core::meeting::store::MeetingRecord;

// Both keys are required once a context is present; a row may still leave out the whole context.
constexpr auto kContextFields = json::Fields{
    json::req("text", &MeetingContext::text),
    json::req("rev", &MeetingContext::rev),
};

constexpr auto kTrackRefFields = json::Fields{
    json::req("track", &AudioTrackRef::track),     json::req("format", &AudioTrackRef::format),
    json::req("file", &AudioTrackRef::file),       json::req("samples", &AudioTrackRef::samples),
    json::req("bytes", &AudioTrackRef::bytes),     json::req("sha256", &AudioTrackRef::sha256),
};

// Both members are optional, so an empty object is a valid filing with no project and no tags.
constexpr auto kFilingFields = json::Fields{
    json::opt("project", &MeetingFiling::project),
    json::opt("tags", &MeetingFiling::tags),
};

// The first seven stand in every positional form; the rest take their defaults when an array
// ends early.
constexpr auto kRecordFields = json::Fields{
    json::req("id", &MeetingRecord::id),
    json::req("started_at_unix_ms", &MeetingRecord::started_at_unix_ms),
    json::pos_req(json::opt("ended_at_unix_ms", &MeetingRecord::ended_at_unix_ms)),
    json::req("state", &MeetingRecord::state),
    json::req("duration_ms", &MeetingRecord::duration_ms),
    json::req("tracks", &MeetingRecord::tracks),
    json::req("retention", &MeetingRecord::retention),
    json::opt("notes", &MeetingRecord::notes),
    json::opt("context", &MeetingRecord::context),
    json::opt("filing", &MeetingRecord::filing),
    json::opt("notes_scope", &MeetingRecord::notes_scope),
    json::opt("title", &MeetingRecord::title),
    json::opt("invite", &MeetingRecord::invite),
};

}  // namespace

// The two types with optional members, filing and record, take the form that accepts arrays ending
// early. Context and track have required members alone and take the strict one.
VELTO_JSON_RECORD(velto_core::meeting::MeetingContext, "struct MeetingContext", kContextFields)
VELTO_JSON_RECORD(velto_core::meeting::store::AudioTrackRef, "struct AudioTrackRef", kTrackRefFields)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::meeting::store::MeetingFiling, "struct MeetingFiling", kFilingFields)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::meeting::store::MeetingRecord, "struct MeetingRecord", kRecordFields)

namespace velto_core::meeting::store {

std::string serialize_meeting_record(const MeetingRecord& record) {
  auto text = json::to_text(record);
  // An encoding error would come out as an empty string.
  return text ? std::move(*text) : std::string();
}

json::Result<MeetingRecord> deserialize_meeting_record(std::string_view bytes) {
  // Starts from defaults, so members that the row leaves out hold those and nothing of another
  // row. On an error the partly filled record is dropped with this scope.
  MeetingRecord out;
  RowReader reader;
  if (auto read = reader.read(bytes, out); !read) return std::unexpected(std::move(read.error()));
  return out;
}

}  // namespace velto_core::meeting::store
