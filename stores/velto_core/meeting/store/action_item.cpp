/*
 * Converts action items, drafts and their parts to and from JSON. Field tables pair each key with
 * a struct member, and the record readers and writers work from those tables; a person is instead
 * a one-key object whose key picks the kind. The functions at the end wrap these codecs for whole
 * texts and for lists of drafts.
 */
#include "velto_core/meeting/store/action_item.hpp"

namespace {

namespace json = velto_base::json;
using velto_core::meeting::store::ActionDraft;
using velto_core::meeting::store::ActionItem;
using velto_core::meeting::store::ActionItemPerson;
using velto_core::meeting::store::Attribution;
using velto_core::meeting::store::UtteranceRef;

constexpr auto kUtteranceRefFields = json::Fields{json::req("id", &UtteranceRef::id), json::req("bytes", &UtteranceRef::bytes)};

// The positional form needs the first nine; `edited` may be left off.
constexpr auto kActionItemFields = json::Fields{
    json::req("meeting_id", &ActionItem::meeting_id),
    json::req("seq", &ActionItem::seq),
    json::req("text", &ActionItem::text),
    json::pos_req(json::opt("said_by", &ActionItem::said_by)),
    json::pos_req(json::opt("assignee", &ActionItem::assignee)),
    json::req("evidence", &ActionItem::evidence),
    json::pos_req(json::opt("due", &ActionItem::due)),
    json::pos_req(json::opt("flagged", &ActionItem::flagged)),
    json::req("state", &ActionItem::state),
    json::opt("edited", &ActionItem::edited),
};

// A draft is not a smaller row: said_by and evidence are line numbers and the assignee is a plain
// string, where ActionItem holds utterance references and an ActionItemPerson.
constexpr auto kActionDraftFields = json::Fields{
    json::req("text", &ActionDraft::text),
    json::req("said_by", &ActionDraft::said_by),
    json::opt("assignee", &ActionDraft::assignee),
    json::req("evidence", &ActionDraft::evidence),
    json::opt("due", &ActionDraft::due),
};

// Reader and writer both index this array, so the order must stay speaker, then text; the list is
// also passed along when an unknown name is refused.
constexpr std::string_view kPersonNames[] = {"speaker", "text"};

}  // namespace

VELTO_JSON_RECORD(velto_core::meeting::store::UtteranceRef, "struct UtteranceRef", kUtteranceRefFields)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::meeting::store::ActionItem, "struct ActionItem", kActionItemFields)

json::Result<ActionDraft> json::Codec<ActionDraft>::read(const json::Value& v) {
  return json::read_record_strict<ActionDraft>(v, "struct ActionDraft", kActionDraftFields);
}

void json::Codec<ActionDraft>::write(json::Writer& w, const ActionDraft& x) { json::write_record(w, x, kActionDraftFields); }

json::Result<ActionItemPerson> json::Codec<ActionItemPerson>::read(const json::Value& v) {
  // Only the one-key object: a bare name has no data.
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "enum ActionItemPerson"));
  auto tag = json::read_variant_tag(v, "enum ActionItemPerson");
  if (!tag) return std::unexpected(std::move(tag.error()));
  // The key chooses the type read from the payload: {"text": "design team"} becomes a Text person,
  // and a payload that cannot be read as that type returns the error of that read.
  if (tag->name == kPersonNames[0]) {
    auto a = json::read<Attribution>(*tag->payload);
    if (!a) return std::unexpected(std::move(a.error()));
    return ActionItemPerson::of_speaker(std::move(*a));
  }
  if (tag->name == kPersonNames[1]) {
    auto name = json::read<std::string>(*tag->payload);
    if (!name) return std::unexpected(std::move(name.error()));
    return ActionItemPerson::of_text(std::move(*name));
  }
  return std::unexpected(json::unknown_variant(tag->name, kPersonNames, tag->pos));
}

// Writes just the member that `kind` selects. A value left in the other one is dropped, which
// agrees with operator== ignoring it.
void json::Codec<ActionItemPerson>::write(json::Writer& w, const ActionItemPerson& x) {
  w.begin_object();
  if (x.kind == ActionItemPerson::Kind::Speaker) {
    w.key(kPersonNames[0]);
    json::write(w, x.speaker);
  } else {
    w.key(kPersonNames[1]);
    w.string(x.text);
  }
  w.end_object();
}

namespace velto_core::meeting::store {

std::string serialize_action_item(const ActionItem& item) {
  // The error of a failed conversion is dropped and an empty string returned in its place.
  auto text = json::to_text(item);
  return text ? std::move(*text) : std::string();
}

json::Result<ActionItem> deserialize_action_item(std::string_view bytes) { return json::from_text<ActionItem>(bytes); }

json::Result<std::vector<ActionDraft>> action_draft_deserialize(const json::Value& v) { return json::read<std::vector<ActionDraft>>(v); }

}  // namespace velto_core::meeting::store
