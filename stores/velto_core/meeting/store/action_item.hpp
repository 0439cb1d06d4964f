#pragma once
// Action items: the stored row, and the draft in which a language model proposes one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_core/meeting/store/transcript.hpp"

namespace velto_core::meeting::store {

// Cited words of one utterance.
struct UtteranceRef {
  UtteranceId id;
  Range bytes;  // byte span of the utterance's text
  friend bool operator==(const UtteranceRef&, const UtteranceRef&) = default;
};

// Who owns a task: a speaker of the meeting, or a name as written.
struct ActionItemPerson {
  enum class Kind : std::uint8_t { Speaker, Text };
  Kind kind = Kind::Text;
  Attribution speaker;  // Speaker only
  std::string text;     // Text only
  static ActionItemPerson of_speaker(Attribution a) { return {Kind::Speaker, std::move(a), {}}; }
  static ActionItemPerson of_text(std::string name) { return {Kind::Text, {}, std::move(name)}; }
  friend bool operator==(const ActionItemPerson& a, const ActionItemPerson& b) {
    if (a.kind != b.kind) return false;
    return a.kind == Kind::Speaker ? a.speaker == b.speaker : a.text == b.text;
  }
};

enum class ActionItemState : std::uint8_t { Candidate, Confirmed, Done, Rejected };

// Candidate and confirmed items are open; done and rejected ones are closed.
constexpr bool is_open(ActionItemState s) { return s == ActionItemState::Candidate || s == ActionItemState::Confirmed; }

struct ActionItem {
  std::string meeting_id;
  std::uint64_t seq = 0;
  std::string text;
  std::optional<UtteranceRef> said_by;
  std::optional<ActionItemPerson> assignee;
  std::vector<UtteranceRef> evidence;
  std::optional<std::string> due;
  std::optional<std::string> flagged;
  ActionItemState state = ActionItemState::Candidate;
  bool edited = false;
  friend bool operator==(const ActionItem&, const ActionItem&) = default;
};

// An action item as the model proposes it; its line numbers are those of the prompt's
// transcript.
struct ActionDraft {
  std::string text;
  std::uint32_t said_by = 0;
  std::optional<std::string> assignee;
  std::vector<std::uint32_t> evidence;
  std::optional<std::string> due;
  friend bool operator==(const ActionDraft&, const ActionDraft&) = default;
};

std::string serialize_action_item(const ActionItem& item);
[[nodiscard]] velto_base::json::Result<ActionItem> deserialize_action_item(std::string_view bytes);
// The list of drafts in a model's answer: an array whose elements are read strictly (a key the
// draft does not have is refused). The first refused element refuses the whole list.
[[nodiscard]] velto_base::json::Result<std::vector<ActionDraft>> action_draft_deserialize(const velto_base::json::Value& v);

}  // namespace velto_core::meeting::store

template <>
struct velto_base::json::Codec<velto_core::meeting::store::ActionItemState>
    : velto_base::json::EnumCodec<velto_core::meeting::store::ActionItemState> {
  static constexpr std::string_view expecting = "enum ActionItemState";
  static constexpr velto_base::json::Name<velto_core::meeting::store::ActionItemState> names[] = {
      {"candidate", velto_core::meeting::store::ActionItemState::Candidate},
      {"confirmed", velto_core::meeting::store::ActionItemState::Confirmed},
      {"done", velto_core::meeting::store::ActionItemState::Done},
      {"rejected", velto_core::meeting::store::ActionItemState::Rejected}};
};

VELTO_JSON_CODEC(velto_core::meeting::store::UtteranceRef);
VELTO_JSON_CODEC(velto_core::meeting::store::ActionItemPerson);
VELTO_JSON_CODEC(velto_core::meeting::store::ActionItem);
VELTO_JSON_CODEC(velto_core::meeting::store::ActionDraft);
