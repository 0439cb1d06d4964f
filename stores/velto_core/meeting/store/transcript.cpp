/*
 * Turns transcript rows into JSON text and back, and defines the operations on their types that
 * are not inline. Plain records are driven by field tables, while an attribution or a revision's
 * kind becomes an object with one key, the variant's name, whose value holds that variant's data.
 * Reading goes the other way, from tag to name index to payload, and returns the first error it
 * meets. The names in the tables are therefore the stored format, and both directions must agree
 * on them.
 */
#include "velto_core/meeting/store/transcript.hpp"

#include "velto_core/meeting/store/row_reader.hpp"
#include "velto_core/trace/codecs.hpp"

namespace velto_core::meeting::store {

// Samples 0 to 16000 give slots 0 to 2, since 16000 / 8960 is 1 with a remainder. Samples 8960 to
// 17920 give 1 to 2, as an exact multiple adds nothing. Adding 1 after the division, rather than
// 8959 before it, cannot overflow for a large end.
Range slots_of(Range samples) {
  const std::uint64_t end = samples.end / kGrainSamples + (samples.end % kGrainSamples != 0 ? 1 : 0);
  return {samples.start / kGrainSamples, end};
}

// Like the other two factories, sets only the fields of its own kind and leaves the rest at their
// defaults.
RevisionKind RevisionKind::speaker_span(Range samples, std::string speaker, bool by_human, bool row_only) {
  RevisionKind k;
  k.kind = Kind::SpeakerSpan;
  k.samples = samples;
  k.speaker = std::move(speaker);
  k.by_human = by_human;
  k.row_only = row_only;
  return k;
}

RevisionKind RevisionKind::repair(Range samples, std::string text, std::string raw_text, NormalizeFacts normalize,
                                  std::vector<Range> unrecoverable) {
  RevisionKind k;
  k.kind = Kind::Repair;
  k.samples = samples;
  k.text = std::move(text);
  k.raw_text = std::move(raw_text);
  k.normalize = normalize;
  k.unrecoverable = std::move(unrecoverable);
  return k;
}

RevisionKind RevisionKind::cut(std::vector<std::uint64_t> cuts, std::uint64_t keep, CutBy by) {
  RevisionKind k;
  k.kind = Kind::Cut;
  k.cuts = std::move(cuts);
  k.keep = keep;
  k.by = by;
  return k;
}

// Compares only the fields that belong to the kind, so two cuts with different speaker strings are
// still equal. A field added to a kind has to be added here by hand, or a difference in it goes
// unnoticed.
bool operator==(const RevisionKind& a, const RevisionKind& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case RevisionKind::Kind::SpeakerSpan:
      return a.samples == b.samples && a.speaker == b.speaker && a.by_human == b.by_human && a.row_only == b.row_only;
    case RevisionKind::Kind::Repair:
      return a.samples == b.samples && a.text == b.text && a.raw_text == b.raw_text && a.normalize == b.normalize &&
             a.unrecoverable == b.unrecoverable;
    case RevisionKind::Kind::Cut:
      return a.cuts == b.cuts && a.keep == b.keep && a.by == b.by;
  }
  // Reached only if kind holds a value outside the enum, since each case above returns.
  return true;
}

}  // namespace velto_core::meeting::store

namespace {

namespace json = velto_base::json;
using velto_core::meeting::store::Attribution;
using velto_core::meeting::store::MeetingTrack;
using velto_core::meeting::store::NormalizeFacts;
using velto_core::meeting::store::Range;
using velto_core::meeting::store::Revision;
using velto_core::meeting::store::RevisionKind;
using velto_core::meeting::store::RevisionPart;
using velto_core::meeting::store::Utterance;
using velto_core::meeting::store::UtteranceId;

constexpr auto kRangeFields = json::Fields{json::req("start", &Range::start), json::req("end", &Range::end)};
constexpr auto kUtteranceIdFields = json::Fields{json::req("meeting_id", &UtteranceId::meeting_id), json::req("seq", &UtteranceId::seq)};
constexpr auto kNormalizeFields = json::Fields{
    json::req("edits", &NormalizeFacts::edits),
    json::req("silent_skips", &NormalizeFacts::silent_skips),
    json::req("degraded", &NormalizeFacts::degraded),
};
// All fields are required, so a row lacking one is refused. A field added here as required would
// make rows already stored unreadable; by_human and row_only below show the optional form.
constexpr auto kUtteranceFields = json::Fields{
    json::req("id", &Utterance::id),
    json::req("track", &Utterance::track),
    json::req("attribution", &Utterance::attribution),
    json::req("revision", &Utterance::revision),
    json::req("epoch", &Utterance::epoch),
    json::req("raw_text", &Utterance::raw_text),
    json::req("text", &Utterance::text),
    json::req("normalize", &Utterance::normalize),
    json::req("samples", &Utterance::samples),
    json::req("host_ms", &Utterance::host_ms),
    json::req("slots", &Utterance::slots),
};
constexpr auto kPartFields = json::Fields{
    json::req("id", &RevisionPart::id),
    json::req("before", &RevisionPart::before),
    json::req("after", &RevisionPart::after),
};
// kind goes through its own variant codec, so a cut is nested as {"kind": {"cut": {...}}} within
// the revision.
constexpr auto kRevisionFields = json::Fields{
    json::req("meeting_id", &Revision::meeting_id),
    json::req("track", &Revision::track),
    json::req("seq", &Revision::seq),
    json::req("revision", &Revision::revision),
    json::req("kind", &Revision::kind),
    json::req("parts", &Revision::parts),
};

// Carries the data of a corrected attribution between JSON and Attribution, so that the field
// table covers these two values and not the kind or the track.
struct CorrectedData {
  std::string speaker;
  bool by_human = false;
};
constexpr auto kCorrectedFields = json::Fields{json::req("speaker", &CorrectedData::speaker), json::req("by_human", &CorrectedData::by_human)};

// by_human and row_only read as false when absent; the positional form may end after
// `speaker` or after `by_human`.
constexpr auto kSpeakerSpanFields = json::Fields{
    json::req("samples", &RevisionKind::samples),
    json::req("speaker", &RevisionKind::speaker),
    json::opt("by_human", &RevisionKind::by_human),
    json::opt("row_only", &RevisionKind::row_only),
};
constexpr auto kRepairFields = json::Fields{
    json::req("samples", &RevisionKind::samples),
    json::req("text", &RevisionKind::text),
    json::req("raw_text", &RevisionKind::raw_text),
    json::req("normalize", &RevisionKind::normalize),
    json::req("unrecoverable", &RevisionKind::unrecoverable),
};
// This table, like the two before it, points into RevisionKind itself, so reading one kind leaves
// the other kinds' fields at their defaults.
constexpr auto kCutFields = json::Fields{
    json::req("cuts", &RevisionKind::cuts),
    json::req("keep", &RevisionKind::keep),
    json::req("by", &RevisionKind::by),
};

// The position of a name is its case number in read() and its subscript in write(), here and in
// the next table. Reordering the names without changing both would store or read one variant as
// another.
constexpr std::string_view kAttributionNames[] = {"provisional", "attributed", "corrected"};
constexpr std::string_view kRevisionKindNames[] = {"speaker_span", "repair", "cut"};

// The position of the tag's name, or the unknown-variant error.
json::Result<std::size_t> variant_index(const json::VariantTag& tag, std::span<const std::string_view> names) {
  // The match is exact, so "Repair" with a capital is an unknown variant.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == tag.name) return i;
  }
  return std::unexpected(json::unknown_variant(tag.name, names, tag.pos));
}

// A variant with data given as its bare name.
json::Error needs_data(const json::VariantTag& tag, std::string_view kind) {
  // For a bare "provisional" the message reads: invalid type: unit variant, expected newtype
  // variant. The position is that of the tag.
  return {std::string("invalid type: unit variant, expected ") + std::string(kind), tag.pos};
}

}  // namespace

json::Result<Range> json::Codec<Range>::read(const json::Value& v) { return json::read_record_strict<Range>(v, "struct Range", kRangeFields); }
void json::Codec<Range>::write(json::Writer& w, const Range& x) { json::write_record(w, x, kRangeFields); }

VELTO_JSON_RECORD(velto_core::meeting::store::UtteranceId, "struct UtteranceId", kUtteranceIdFields)
VELTO_JSON_RECORD(velto_core::meeting::store::NormalizeFacts, "struct NormalizeFacts", kNormalizeFields)
VELTO_JSON_RECORD(velto_core::meeting::store::Utterance, "struct Utterance", kUtteranceFields)
VELTO_JSON_RECORD(velto_core::meeting::store::RevisionPart, "struct RevisionPart", kPartFields)
VELTO_JSON_RECORD(velto_core::meeting::store::Revision, "struct Revision", kRevisionFields)

json::Result<Attribution> json::Codec<Attribution>::read(const json::Value& v) {
  auto tag = json::read_variant_tag(v, "enum Attribution");
  if (!tag) return std::unexpected(std::move(tag.error()));
  auto index = variant_index(*tag, kAttributionNames);
  if (!index) return std::unexpected(std::move(index.error()));
  // Every variant carries data, so a bare name is refused here, and the cases below can
  // dereference the payload without a check. Only index 2, "corrected", holds named fields, hence
  // the different wording.
  if (!tag->payload) return std::unexpected(needs_data(*tag, *index == 2 ? "struct variant" : "newtype variant"));
  switch (*index) {
    case 0: {
      auto track = json::read<MeetingTrack>(*tag->payload);
      if (!track) return std::unexpected(std::move(track.error()));
      return Attribution::provisional(*track);
    }
    case 1: {
      auto label = json::read<std::string>(*tag->payload);
      if (!label) return std::unexpected(std::move(label.error()));
      return Attribution::attributed(std::move(*label));
    }
    // Stands for index 2, the only other value variant_index returns; as the default it lets every
    // path of the switch return.
    default: {
      auto data = json::read_record<CorrectedData>(*tag->payload, "struct variant Attribution::Corrected", kCorrectedFields);
      if (!data) return std::unexpected(std::move(data.error()));
      return Attribution::corrected(std::move(data->speaker), data->by_human);
    }
  }
}

void json::Codec<Attribution>::write(json::Writer& w, const Attribution& x) {
  w.begin_object();
  // Only the active kind's fields are written: an attributed speaker "sys-1" becomes
  // {"attributed":"sys-1"}. A track left on it would be lost, which equality ignores as well.
  switch (x.kind) {
    case Attribution::Kind::Provisional:
      w.key(kAttributionNames[0]);
      json::write(w, x.track);
      break;
    case Attribution::Kind::Attributed:
      w.key(kAttributionNames[1]);
      w.string(x.speaker);
      break;
    case Attribution::Kind::Corrected:
      w.key(kAttributionNames[2]);
      json::write_record(w, CorrectedData{x.speaker, x.by_human}, kCorrectedFields);
      break;
  }
  w.end_object();
}

json::Result<RevisionKind> json::Codec<RevisionKind>::read(const json::Value& v) {
  auto tag = json::read_variant_tag(v, "enum RevisionKind");
  if (!tag) return std::unexpected(std::move(tag.error()));
  auto index = variant_index(*tag, kRevisionKindNames);
  if (!index) return std::unexpected(std::move(index.error()));
  if (!tag->payload) return std::unexpected(needs_data(*tag, "struct variant"));
  // Starts as a default RevisionKind and is replaced in each case, by a record or by the error of
  // reading it, which is returned as it is.
  json::Result<RevisionKind> kind;
  switch (*index) {
    case 0:
      // This is the one table with optional fields, and the only call here that passes the extra
      // true.
      kind = json::read_record<RevisionKind>(*tag->payload, "struct variant RevisionKind::SpeakerSpan", kSpeakerSpanFields, true);
      if (kind) kind->kind = RevisionKind::Kind::SpeakerSpan;
      break;
    case 1:
      kind = json::read_record<RevisionKind>(*tag->payload, "struct variant RevisionKind::Repair", kRepairFields);
      // No field table has an entry for kind, so it is set from the tag. Without this a repair
      // would keep the default SpeakerSpan and be compared and written as one.
      if (kind) kind->kind = RevisionKind::Kind::Repair;
      break;
    default:
      kind = json::read_record<RevisionKind>(*tag->payload, "struct variant RevisionKind::Cut", kCutFields);
      if (kind) kind->kind = RevisionKind::Kind::Cut;
      break;
  }
  return kind;
}

void json::Codec<RevisionKind>::write(json::Writer& w, const RevisionKind& x) {
  w.begin_object();
  switch (x.kind) {
    case RevisionKind::Kind::SpeakerSpan:
      // Written key by key because the last key is conditional. The keys must stay the same as in
      // kSpeakerSpanFields, which reads them back.
      w.key(kRevisionKindNames[0]);
      // row_only is written only when true.
      w.begin_object();
      w.key("samples");
      json::write(w, x.samples);
      w.key("speaker");
      w.string(x.speaker);
      w.key("by_human");
      w.boolean(x.by_human);
      // Leaving the key out loses nothing, as an absent row_only reads as false. by_human is
      // written even when false.
      if (x.row_only) {
        w.key("row_only");
        w.boolean(true);
      }
      w.end_object();
      break;
    case RevisionKind::Kind::Repair:
      w.key(kRevisionKindNames[1]);
      json::write_record(w, x, kRepairFields);
      break;
    case RevisionKind::Kind::Cut:
      w.key(kRevisionKindNames[2]);
      json::write_record(w, x, kCutFields);
      break;
  }
  w.end_object();
}

namespace velto_core::meeting::store {

std::string serialize_utterance(const Utterance& utterance) {
  auto text = json::to_text(utterance);
  // An empty string means the utterance could not be written as JSON, since a written row is an
  // object and has at least its braces. Callers have no other sign of failure.
  return text ? std::move(*text) : std::string();
}

json::Result<Utterance> deserialize_utterance(std::string_view bytes) {
  Utterance out;
  RowReader reader;
  // On an error the partly filled utterance is dropped and only the error leaves the function.
  if (auto read = reader.read(bytes, out); !read) return std::unexpected(std::move(read.error()));
  return out;
}

std::string serialize_revision(const Revision& revision) {
  auto text = json::to_text(revision);
  // Failure shows as an empty string, as in serialize_utterance.
  return text ? std::move(*text) : std::string();
}

// Revisions go through the general JSON reader and the codecs above, not through RowReader as
// utterances do.
json::Result<Revision> deserialize_revision(std::string_view bytes) { return json::from_text<Revision>(bytes); }

}  // namespace velto_core::meeting::store
