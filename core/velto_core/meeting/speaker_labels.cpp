/*
 * Turns the speaker of an utterance into the name shown for it. A lookup tries the stored speaker
 * rows first, then the speaker's place in the given order, and last the label text itself. The
 * overloads for an owned attribution only make a view and pass it on. Nothing is kept between
 * calls, so the same input gives the same name.
 */
#include "velto_core/meeting/speaker_labels.hpp"

#include <algorithm>
#include <charconv>

#include "velto_core/meeting/store/batch.hpp"

namespace velto_core::meeting {

namespace {

using store::Attribution;
using store::AttributionView;
using store::MeetingTrack;

// The digits after "sys-" (one "+" allowed), or none.
std::optional<std::string_view> system_digits(std::string_view label) {
  constexpr std::string_view kPrefix = "sys-";
  if (!label.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = label.substr(kPrefix.size());
  // "sys-+7" and "sys-7" both give "7", while "sys-", "sys-+" and "sys-7a" give none. The result
  // points into the label and must not outlive it.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return digits;
}

// Unattributed speech: a provisional system-audio utterance has no speaker yet.
bool unattributed(const AttributionView& who) { return who.kind == Attribution::Kind::Provisional && who.track == MeetingTrack::System; }
bool on_microphone(const AttributionView& who) {
  return who.kind == Attribution::Kind::Provisional && who.track == MeetingTrack::Microphone;
}

// Places count from one, so the first entry is 1, as shown to the user.
std::optional<std::size_t> place_in(const std::vector<std::string>& order, std::string_view label) {
  const auto it = std::find(order.begin(), order.end(), label);
  if (it == order.end()) return std::nullopt;
  return static_cast<std::size_t>(it - order.begin()) + 1;
}

}  // namespace

// Leading zeros are dropped, so "sys-004294967295" matches too, and the last digit is kept so that
// "0" does not become empty. Comparing text avoids overflow on long numbers.
bool is_unknown_speaker_label(std::string_view label) {
  auto digits = system_digits(label);
  if (!digits) return false;
  while (digits->size() > 1 && digits->front() == '0') digits->remove_prefix(1);
  return *digits == "4294967295";
}

std::string speaker_label_text(std::string_view label, std::string_view user_name) {
  if (label == "mic") return std::string(user_name);
  // The placeholder is no numbered speaker: shown as "Speaker 4294967296" it would read as one.
  if (is_unknown_speaker_label(label)) return std::string(kUnknownSpeaker);
  if (const auto digits = system_digits(label)) {
    std::uint64_t n = 0;
    // "sys-0" becomes "Speaker 1". Digits too large for 64 bits fail to parse, and the label is
    // then shown as it stands.
    const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), n);
    // The number shown counts from one; it saturates rather than wrap at the largest number.
    if (ec == std::errc() && end == digits->data() + digits->size()) return "Speaker " + std::to_string(n == UINT64_MAX ? n : n + 1);
  }
  return std::string(label);
}

std::string speaker_label_display(const AttributionView& who, const std::vector<std::string>& order, std::string_view user_name) {
  if (unattributed(who)) return std::string(kUnknownSpeaker);
  if (on_microphone(who)) return std::string(user_name);
  // Both provisional cases have returned above, so a label is expected here; a new kind without
  // one would make this dereference invalid.
  const std::string_view label = *who.label();
  // The place wins over the number in the label: "sys-7" in second place is "Speaker 2", not
  // "Speaker 8".
  if (const auto place = place_in(order, label)) return "Speaker " + std::to_string(*place);
  return speaker_label_text(label, user_name);
}

std::string speaker_label_display(const Attribution& who, const std::vector<std::string>& order, std::string_view user_name) {
  return speaker_label_display(store::view_of(who), order, user_name);
}

std::string speaker_row_for_label(const AttributionView& who, const std::vector<store::SpeakerAssignment>& rows,
                                  const std::vector<std::string>& order, std::string_view user_name) {
  const store::SpeakerAssignment* row = nullptr;
  if (on_microphone(who)) {
    // The microphone's speaker has no label to compare, so its row is found by local id 0.
    const auto it = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.local_id == 0; });
    if (it != rows.end()) row = &*it;
  } else if (const auto label = who.label()) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.speaker == *label; });
    if (it != rows.end()) row = &*it;
  }
  if (!row) return speaker_label_display(who, order, user_name);
  // A name set on the row comes before the linked person's, and both come before a number.
  if (row->display_name) return *row->display_name;
  // The person a row is linked to is shown whatever the row's retention: only a later pass's
  // reading of the link depends on it.
  if (row->link) return row->link->name;
  if (const auto place = place_in(order, row->speaker)) return "Speaker " + std::to_string(*place);
  return speaker_label_text(row->speaker, user_name);
}

std::string speaker_row_for_label(const Attribution& who, const std::vector<store::SpeakerAssignment>& rows,
                                  const std::vector<std::string>& order, std::string_view user_name) {
  return speaker_row_for_label(store::view_of(who), rows, order, user_name);
}

}  // namespace velto_core::meeting
