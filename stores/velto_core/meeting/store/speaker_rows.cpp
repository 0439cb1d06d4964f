/*
 * Turns speaker assignments and gap events into their stored JSON text and back, driven by tables
 * that tie each member name to a struct field. The same table serves reading and writing, so its
 * order is both the order members are written in and the order of the positional form. A speaker
 * row reaches its link and voiceprint through the codecs of those types. The voiceprint's codec is
 * written by hand because it must check its numbers before they are written.
 */
#include "velto_core/meeting/store/speaker_rows.hpp"

#include <cmath>

#include "velto_core/trace/codecs.hpp"

namespace {

namespace json = velto_base::json;
using velto_core::meeting::store::GapEvent;
using velto_core::meeting::store::PersonLink;
using velto_core::meeting::store::SpeakerAssignment;
using velto_core::meeting::store::VoiceCandidate;

// All three are required, so a link that is present must be complete; an absent link is left to
// the optional field of the speaker row.
constexpr auto kPersonLinkFields = json::Fields{
    json::req("person", &PersonLink::person),
    json::req("name", &PersonLink::name),
    json::req("band", &PersonLink::band),
};
constexpr auto kVoiceCandidateFields = json::Fields{
    json::req("embedding", &VoiceCandidate::embedding),
    json::req("space", &VoiceCandidate::space),
    json::req("clean_ms", &VoiceCandidate::clean_ms),
};
// The positional form needs the first five; link and voiceprint may be left off.
constexpr auto kSpeakerRowFields = json::Fields{
    json::req("meeting_id", &SpeakerAssignment::meeting_id),
    json::req("local_id", &SpeakerAssignment::local_id),
    json::req("speaker", &SpeakerAssignment::speaker),
    json::pos_req(json::opt("display_name", &SpeakerAssignment::display_name)),
    json::req("retention", &SpeakerAssignment::retention),
    json::opt("link", &SpeakerAssignment::link),
    json::opt("voiceprint", &SpeakerAssignment::voiceprint),
};
// Nothing here is optional: even an empty `unrecoverable` list has to be in the text.
constexpr auto kGapEventFields = json::Fields{
    json::req("track", &GapEvent::track),
    json::req("kind", &GapEvent::kind),
    json::req("range", &GapEvent::range),
    json::req("repairable", &GapEvent::repairable),
    json::req("unrecoverable", &GapEvent::unrecoverable),
    json::req("at_ms", &GapEvent::at_ms),
};

}  // namespace

// Only the speaker row takes the short-array form, which lets an array stop after retention.
VELTO_JSON_RECORD(velto_core::meeting::store::PersonLink, "struct PersonLink", kPersonLinkFields)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::meeting::store::SpeakerAssignment, "struct SpeakerAssignment", kSpeakerRowFields)
VELTO_JSON_RECORD(velto_core::meeting::store::GapEvent, "struct GapEvent", kGapEventFields)

json::Result<VoiceCandidate> json::Codec<VoiceCandidate>::read(const json::Value& v) {
  return json::read_record<VoiceCandidate>(v, "struct VoiceCandidate", kVoiceCandidateFields);
}

// JSON has no form for NaN or infinity, so one such value fails the whole row. The record is still
// written after fail(), but the failure stays with the writer and to_text returns the error in
// place of the text.
void json::Codec<VoiceCandidate>::write(json::Writer& w, const VoiceCandidate& x) {
  for (const float f : x.embedding) {
    if (!std::isfinite(f)) {
      w.fail("a voiceprint's embedding holds a value that is not finite");
      break;
    }
  }
  json::write_record(w, x, kVoiceCandidateFields);
}

namespace velto_core::meeting::store {

std::uint64_t gap_length_ms(const GapEvent& gap) {
  if (gap.range.end <= gap.range.start) return 0;
  // 16 samples a millisecond; dividing first cannot wrap.
  return (gap.range.end - gap.range.start) / 16;
}

// Fails when the voiceprint holds a value that is not finite, so callers must check the result
// before storing it.
std::expected<std::string, std::string> serialize_speaker_assignment(const SpeakerAssignment& row) { return json::to_text(row); }

json::Result<SpeakerAssignment> deserialize_speaker_assignment(std::string_view bytes) {
  return json::from_text<SpeakerAssignment>(bytes);
}

// A failed write comes back as an empty string with the reason dropped, unlike the speaker row,
// which hands the error on.
std::string serialize_gap_event(const GapEvent& gap) {
  auto text = json::to_text(gap);
  return text ? std::move(*text) : std::string();
}

json::Result<GapEvent> deserialize_gap_event(std::string_view bytes) { return json::from_text<GapEvent>(bytes); }

}  // namespace velto_core::meeting::store
