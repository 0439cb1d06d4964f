/*
 * Turns people, voiceprints and correction rows into JSON text and back. Constant field tables
 * name the keys and the members they fill, and the same table serves reading and writing, so the
 * two directions cannot drift apart. Person and CorrectionRow get their codecs from a macro, while
 * Voiceprint and Correction have handwritten ones, the first to refuse bad vectors and the second
 * to choose among kinds. A CorrectionRow reaches the Correction codec through its correction
 * member, and the functions at the end are the entry points for callers.
 */
#include "velto_core/speaker/store/records.hpp"

#include <cmath>

namespace {

namespace json = velto_base::json;
namespace sp = velto_core::speaker::store;
namespace cor = velto_core::speaker::store::correction;

// These strings are the stored keys: renaming a required one would make rows already written
// unreadable. Only merged_into is optional, matching the member's type.
constexpr auto kPersonFields = json::Fields{
    json::req("id", &sp::Person::id),
    json::req("name", &sp::Person::name),
    json::req("created_at_unix_ms", &sp::Person::created_at_unix_ms),
    json::req("last_seen_unix_ms", &sp::Person::last_seen_unix_ms),
    json::opt("merged_into", &sp::Person::merged_into),
};
constexpr auto kVoiceprintFields = json::Fields{
    json::req("id", &sp::Voiceprint::id),
    json::req("person", &sp::Voiceprint::person),
    json::req("embedding", &sp::Voiceprint::embedding),
    json::req("space", &sp::Voiceprint::space),
    json::req("state", &sp::Voiceprint::state),
    json::req("source_meeting", &sp::Voiceprint::source_meeting),
    json::req("clean_ms", &sp::Voiceprint::clean_ms),
    json::req("created_at_unix_ms", &sp::Voiceprint::created_at_unix_ms),
    json::req("confirmations", &sp::Voiceprint::confirmations),
};
// The correction member is a variant, so its value is read and written by the Correction codec
// below.
constexpr auto kCorrectionRowFields = json::Fields{
    json::req("seq", &sp::CorrectionRow::seq),
    json::req("at_unix_ms", &sp::CorrectionRow::at_unix_ms),
    json::req("source", &sp::CorrectionRow::source),
    json::req("correction", &sp::CorrectionRow::correction),
};
// One table for each correction kind that has members; Forgotten has none and is handled apart in
// both directions.
constexpr auto kRenamedFields = json::Fields{json::req("from", &cor::Renamed::from), json::req("to", &cor::Renamed::to)};
constexpr auto kConfirmedFields = json::Fields{json::req("voiceprint", &cor::Confirmed::voiceprint)};
constexpr auto kRevokedFields = json::Fields{json::req("voiceprint", &cor::Revoked::voiceprint)};
constexpr auto kMergedFields = json::Fields{json::req("from", &cor::Merged::from)};
constexpr auto kUnmergedFields = json::Fields{json::req("from", &cor::Unmerged::from)};
constexpr auto kDeletedFields = json::Fields{json::req("voiceprint", &cor::VoiceprintDeleted::voiceprint)};

// Used only to list the known kinds in the unknown-variant error. The names that are accepted
// stand in the reader's comparisons, so a new kind has to be added in both places and in the
// writer.
constexpr std::string_view kCorrectionNames[] = {"renamed", "confirmed", "revoked", "merged", "unmerged", "voiceprint_deleted",
                                                 "forgotten"};

// Reads the payload of one kind and wraps it in the variant. The caller names T, and fields must
// be the table for that same T; errors from the record reader are passed on unchanged.
template <class T, class Fs>
json::Result<sp::Correction> correction_payload(const json::VariantTag& tag, std::string_view expecting, const Fs& fields) {
  // A kind with members needs them: the bare name alone is refused.
  if (!tag.payload) return std::unexpected(json::invalid_type(json::Value::string(std::string(tag.name), tag.pos), expecting));
  auto r = json::read_record<T>(*tag.payload, expecting, fields);
  if (!r) return std::unexpected(std::move(r.error()));
  return sp::Correction(std::move(*r));
}

}  // namespace

VELTO_JSON_RECORD(velto_core::speaker::store::Person, "struct Person", kPersonFields)
VELTO_JSON_RECORD(velto_core::speaker::store::CorrectionRow, "struct CorrectionRow", kCorrectionRowFields)

json::Result<sp::Voiceprint> json::Codec<sp::Voiceprint>::read(const json::Value& v) {
  return json::read_record<sp::Voiceprint>(v, "struct Voiceprint", kVoiceprintFields);
}

void json::Codec<sp::Voiceprint>::write(json::Writer& w, const sp::Voiceprint& x) {
  // A non-finite element would be written as null, which no reader takes back: refuse the row
  // instead, so one bad vector cannot make the whole store unreadable.
  if (!sp::all_finite(x.embedding)) w.fail("a voiceprint's embedding holds a value that is not finite");
  json::write_record(w, x, kVoiceprintFields);
}

// Takes the kind's name first and then reads the payload by that kind's table. Names are compared
// exactly, so "Renamed" with a capital is an unknown variant.
json::Result<sp::Correction> json::Codec<sp::Correction>::read(const json::Value& v) {
  auto tag = json::read_variant_tag(v, "enum Correction");
  if (!tag) return std::unexpected(std::move(tag.error()));
  const std::string_view name = tag->name;
  if (name == "renamed") return correction_payload<cor::Renamed>(*tag, "struct variant Correction::Renamed", kRenamedFields);
  if (name == "confirmed") return correction_payload<cor::Confirmed>(*tag, "struct variant Correction::Confirmed", kConfirmedFields);
  if (name == "revoked") return correction_payload<cor::Revoked>(*tag, "struct variant Correction::Revoked", kRevokedFields);
  if (name == "merged") return correction_payload<cor::Merged>(*tag, "struct variant Correction::Merged", kMergedFields);
  if (name == "unmerged") return correction_payload<cor::Unmerged>(*tag, "struct variant Correction::Unmerged", kUnmergedFields);
  if (name == "voiceprint_deleted") {
    return correction_payload<cor::VoiceprintDeleted>(*tag, "struct variant Correction::VoiceprintDeleted", kDeletedFields);
  }
  if (name == "forgotten") {
    // The bare name or a null payload is accepted; anything else, even an empty object, is an
    // error.
    if (tag->payload && !tag->payload->is_null()) return std::unexpected(json::invalid_type(*tag->payload, "unit variant"));
    return sp::Correction(cor::Forgotten{});
  }
  return std::unexpected(json::unknown_variant(name, kCorrectionNames, tag->pos));
}

// Mirrors the reader: a rename from A to B becomes {"renamed":{"from":"A","to":"B"}}, while a
// forgotten person is just the string "forgotten".
void json::Codec<sp::Correction>::write(json::Writer& w, const sp::Correction& x) {
  std::visit(
      [&w](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        // The branches must be constexpr: each field table holds member pointers of one type, so
        // only the branch for the current type may be compiled.
        if constexpr (std::is_same_v<C, cor::Forgotten>) {
          w.string("forgotten");
          return;
        } else {
          w.begin_object();
          if constexpr (std::is_same_v<C, cor::Renamed>) {
            w.key("renamed");
            json::write_record(w, c, kRenamedFields);
          } else if constexpr (std::is_same_v<C, cor::Confirmed>) {
            w.key("confirmed");
            json::write_record(w, c, kConfirmedFields);
          } else if constexpr (std::is_same_v<C, cor::Revoked>) {
            w.key("revoked");
            json::write_record(w, c, kRevokedFields);
          } else if constexpr (std::is_same_v<C, cor::Merged>) {
            w.key("merged");
            json::write_record(w, c, kMergedFields);
          } else if constexpr (std::is_same_v<C, cor::Unmerged>) {
            w.key("unmerged");
            // The last branch tests no type and stands for VoiceprintDeleted, so a new kind needs
            // its own branch ahead of it.
            json::write_record(w, c, kUnmergedFields);
          } else {
            w.key("voiceprint_deleted");
            json::write_record(w, c, kDeletedFields);
          }
          w.end_object();
        }
      },
      x);
}

namespace velto_core::speaker::store {

// False at the first NaN or infinity; an empty vector passes.
bool all_finite(const std::vector<float>& values) {
  for (const float f : values) {
    if (!std::isfinite(f)) return false;
  }
  return true;
}

// An empty string, which is never a valid row, comes back when writing fails.
std::string serialize_person(const Person& p) {
  auto t = json::to_text(p);
  return t ? std::move(*t) : std::string();
}

// Returns the error text, unlike its two neighbours, because the Voiceprint codec can refuse a row
// for its values.
std::expected<std::string, std::string> serialize_voiceprint(const Voiceprint& v) { return json::to_text(v); }

std::string serialize_correction_row(const CorrectionRow& c) {
  auto t = json::to_text(c);
  return t ? std::move(*t) : std::string();
}

// The readers see only the row's bytes, not the key it was stored under, so whether the two agree
// is not checked here.
json::Result<Person> deserialize_person(std::string_view bytes) { return json::from_text<Person>(bytes); }
json::Result<Voiceprint> deserialize_voiceprint(std::string_view bytes) { return json::from_text<Voiceprint>(bytes); }
json::Result<CorrectionRow> deserialize_correction_row(std::string_view bytes) { return json::from_text<CorrectionRow>(bytes); }

}  // namespace velto_core::speaker::store
