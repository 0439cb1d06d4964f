/*
 * Builds the speaker rows of a meeting and reads from its utterances what a person corrected, what
 * stood before a pass and which words a byte range touches. The row builders share one numbering:
 * the microphone is "mic" with local id 0, and system speaker n is "sys-n" with local id n + 1.
 * New rows start as PerSession, and person_link_of gives out a link only for Persistent rows, so a
 * link set at creation stays hidden from it until the retention changes.
 */
#include "velto_core/meeting/passes/rows.hpp"

#include <algorithm>

#include "velto_base/text/utf8.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/meeting/speaker_labels.hpp"

namespace velto_core::meeting::passes {

using store::Attribution;
using store::MeetingTrack;
using store::SpeakerRetention;

std::string system_label(std::uint32_t n) { return "sys-" + std::to_string(n); }

std::optional<store::PersonLink> person_link_of(const SpeakerAssignment& row) {
  if (row.retention != SpeakerRetention::Persistent || !row.link) return std::nullopt;
  return row.link;
}

// Name and retention are overwritten in any case, but a source without a usable link leaves the
// target's own link standing.
void copy_person_link(const SpeakerAssignment& source, SpeakerAssignment& target) {
  target.display_name = source.display_name;
  target.retention = source.retention;
  if (auto link = person_link_of(source)) target.link = std::move(link);
}

SpeakerAssignment speaker_row_new(std::string_view meeting_id, bool system, std::uint32_t n, const VoiceMatch& match,
                                  const VoiceBank& bank) {
  SpeakerAssignment row;
  row.meeting_id = std::string(meeting_id);
  row.speaker = system ? system_label(n) : "mic";
  // Widened before the addition, so the largest 32-bit number does not wrap to 0, the microphone's
  // id.
  row.local_id = system ? static_cast<std::uint64_t>(n) + 1 : 0;
  row.retention = SpeakerRetention::PerSession;
  using speaker::runs::Decision;
  // A link needs a known speaker number, an Accept or Suggest decision and a person found in the
  // bank; otherwise the row goes back without one.
  if (n == kUnknownSpeakerNumber || (match.decision != Decision::Accept && match.decision != Decision::Suggest) || !match.person) return row;
  const auto found = std::find_if(bank.begin(), bank.end(), [&](const auto& e) { return e.person == *match.person; });
  if (found == bank.end()) return row;
  row.link = store::PersonLink{found->person, found->name,
                               match.decision == Decision::Accept ? store::LinkBand::Identified : store::LinkBand::Suggested};
  return row;
}

SpeakerAssignment speaker_span_row_new(std::string_view meeting_id, const SpeakerSpanInput& input, const VoiceBank& bank,
                                       const std::optional<std::string>& space, const SpeakerTuning& tuning) {
  SpeakerAssignment row = speaker_row_new(meeting_id, input.system, input.speaker, input.decision, bank);
  // Exactly the minimum of clean speech is enough; an unknown speaker or a missing space leaves
  // the row without a voiceprint.
  if (space && input.speaker != kUnknownSpeakerNumber && input.clean_ms >= tuning.min_voiceprint_clean_ms) {
    row.voiceprint = store::VoiceCandidate{input.voiceprint, *space, input.clean_ms};
  }
  return row;
}

SpeakerAssignment text_row_new(std::string_view meeting_id, MeetingTrack track) {
  SpeakerAssignment row;
  row.meeting_id = std::string(meeting_id);
  const bool system = track == MeetingTrack::System;
  row.speaker = system ? "sys-0" : "mic";
  row.local_id = system ? 1 : 0;
  row.retention = SpeakerRetention::PerSession;
  return row;
}

std::uint32_t next_free_system_speaker_number(const std::vector<SpeakerAssignment>& rows) {
  // Counts down from just below the unknown number; the test for 0 ends the loop before n can
  // wrap.
  for (std::uint32_t n = kUnknownSpeakerNumber - 1;; --n) {
    const bool taken = std::any_of(rows.begin(), rows.end(), [&](const SpeakerAssignment& r) { return store::system_speaker_index(r.speaker) == n; });
    if (!taken || n == 0) return n;
  }
}

std::vector<Range> mic_corrected_ranges(const std::vector<Utterance>& utterances) {
  std::vector<Range> out;
  for (const auto& u : utterances) {
    // Picks system-track speech that a person assigned to the microphone's speaker.
    if (u.track == MeetingTrack::System && u.attribution.kind == Attribution::Kind::Corrected && u.attribution.by_human &&
        u.attribution.speaker == "mic") {
      out.push_back(u.samples);
    }
  }
  return out;
}

std::vector<LabelPin> human_label_pins(const std::vector<Utterance>& utterances) {
  std::vector<LabelPin> out;
  for (const auto& u : utterances) {
    if (u.attribution.kind != Attribution::Kind::Corrected || !u.attribution.by_human) continue;
    if (const auto n = store::system_speaker_index(u.attribution.speaker)) out.push_back({*n, u.samples.start});
  }
  return out;
}

// Follows an utterance back to its source: a revision whose parts list this id under another seq
// names where it came from. A piece 101 cut from 100, itself cut from 1, is looked up as 101, 100,
// 1. The hops are limited to the number of revisions, so circular references still end. The result
// points into `before`.
const Utterance* stored_utterance_before_pass(const BeforePass& before, const std::vector<store::Revision>& revisions,
                                              const Utterance& utterance) {
  store::UtteranceId key = utterance.id;
  for (std::size_t step = 0; step <= revisions.size(); ++step) {
    if (const auto it = before.find(key); it != before.end()) return &it->second;
    if (step == revisions.size()) break;
    const auto next = std::find_if(revisions.begin(), revisions.end(), [&](const store::Revision& r) {
      return r.seq != key.seq && std::any_of(r.parts.begin(), r.parts.end(), [&](const auto& p) { return p.id == key; });
    });
    if (next == revisions.end()) return nullptr;
    key.seq = next->seq;
  }
  return nullptr;
}

// Widens a byte range to whole words: in "hello big world" the range 7 to 8 holds "i" and becomes
// 6 to 9. A blank window gives an empty range at its start.
std::pair<std::size_t, std::size_t> timeline_text_window(std::string_view text, std::size_t from, std::size_t to) {
  namespace vt = velto_base::text;
  auto back = [&](std::size_t o) {
    while (o > 0 && o < text.size() && !vt::is_char_boundary(text, o)) --o;
    return o;
  };
  const std::size_t hi = back(std::min(to, text.size()));
  // Bounded by `hi`, so a reversed range comes out empty instead of wrapping the length.
  const std::size_t lo = back(std::min(from, hi));
  const std::string_view window = text.substr(lo, hi - lo);
  if (lo == hi || vt::is_blank(window)) return {lo, lo};
  std::size_t start = lo + static_cast<std::size_t>(vt::trim_start(window).data() - window.data());
  std::size_t end = start + vt::trim(window).size();
  auto space_before = [&](std::size_t o) {
    std::size_t at = 0;
    return o > 0 && vt::is_white_space(vt::code_point_before(text, o, &at));
  };
  while (start > 0 && !space_before(start)) {
    std::size_t at = 0;
    vt::code_point_before(text, start, &at);
    start = at;
  }
  while (end < text.size()) {
    std::size_t len = 0;
    if (vt::is_white_space(vt::code_point_at(text, end, &len))) break;
    end += std::max<std::size_t>(len, 1);
  }
  // White space at the edges of the text joins a window that reaches the first or last word.
  if (vt::is_blank(text.substr(0, start))) start = 0;
  if (vt::is_blank(text.substr(end))) end = text.size();
  return {start, end};
}

store::StoreResult<store::MeetingRecord> finish_meeting_row(store::MeetingStore& meetings, std::string_view meeting_id,
                                                            std::vector<store::AudioTrackRef> tracks, std::uint64_t ended_at_unix_ms,
                                                            std::uint64_t duration_ms, store::MeetingState state) {
  return meetings.update_meeting(meeting_id, [&](store::MeetingRecord& row) {
    // Copied, not moved, so the callback gives the same row if it is run again.
    row.tracks = tracks;
    row.ended_at_unix_ms = ended_at_unix_ms;
    row.duration_ms = duration_ms;
    row.state = state;
  });
}

}  // namespace velto_core::meeting::passes
