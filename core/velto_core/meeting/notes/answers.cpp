/*
 * Reads the three kinds of notes answer from JSON text and writes them back. Each record has one
 * field table that serves both halves of its codec, so a key renamed there changes reading and
 * writing together. The public readers share one template that trims, checks the size and only
 * then parses, and a refused answer comes back as an error value.
 */
#include "velto_core/meeting/notes/answers.hpp"

#include "velto_base/text/utf8.hpp"

namespace {

namespace json = velto_base::json;
using velto_core::meeting::notes::ActionsAnswer;
using velto_core::meeting::notes::ChunkNotes;
using velto_core::meeting::notes::SummaryAnswer;

// Each entry ties a JSON key to a member; a member left out of its table would be neither read nor
// written.
constexpr auto kChunkNotesFields = json::Fields{json::req("key_points", &ChunkNotes::key_points), json::req("decisions", &ChunkNotes::decisions)};
constexpr auto kSummaryAnswerFields = json::Fields{json::req("title", &SummaryAnswer::title), json::req("tldr", &SummaryAnswer::tldr),
                                                   json::req("details", &SummaryAnswer::details)};
constexpr auto kActionsAnswerFields = json::Fields{json::req("items", &ActionsAnswer::items)};

template <class T>
json::Result<T> read_answer(std::string_view answer) {
  // Trimming comes before the size check, so white space around the answer does not count towards
  // the cap: 262144 bytes of JSON between blank lines still reach the parser, one byte more is
  // refused.
  const std::string_view trimmed = velto_base::text::trim(answer);
  if (trimmed.size() > velto_core::meeting::notes::kMaxAnswerBytes) {
    return std::unexpected(json::Error{"the answer is longer than " + std::to_string(velto_core::meeting::notes::kMaxAnswerBytes) + " bytes", {}});
  }
  return json::from_text<T>(trimmed);
}

}  // namespace

json::Result<ChunkNotes> json::Codec<ChunkNotes>::read(const json::Value& v) {
  return json::read_record_strict<ChunkNotes>(v, "struct ChunkNotes", kChunkNotesFields);
}
void json::Codec<ChunkNotes>::write(json::Writer& w, const ChunkNotes& x) { json::write_record(w, x, kChunkNotesFields); }
json::Result<SummaryAnswer> json::Codec<SummaryAnswer>::read(const json::Value& v) {
  return json::read_record_strict<SummaryAnswer>(v, "struct Summary", kSummaryAnswerFields);
}
void json::Codec<SummaryAnswer>::write(json::Writer& w, const SummaryAnswer& x) { json::write_record(w, x, kSummaryAnswerFields); }
json::Result<ActionsAnswer> json::Codec<ActionsAnswer>::read(const json::Value& v) {
  return json::read_record_strict<ActionsAnswer>(v, "struct Actions", kActionsAnswerFields);
}
void json::Codec<ActionsAnswer>::write(json::Writer& w, const ActionsAnswer& x) { json::write_record(w, x, kActionsAnswerFields); }

namespace velto_core::meeting::notes {

json::Result<ChunkNotes> read_chunk_notes(std::string_view answer) { return read_answer<ChunkNotes>(answer); }
json::Result<SummaryAnswer> read_summary(std::string_view answer) { return read_answer<SummaryAnswer>(answer); }
json::Result<ActionsAnswer> read_actions(std::string_view answer) { return read_answer<ActionsAnswer>(answer); }

}  // namespace velto_core::meeting::notes
