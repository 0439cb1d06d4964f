/*
 * Builds the text pages for the assistant from stored meetings, on top of the Markdown renderer.
 * Transcript paragraphs are cut into small pieces first, and the offsets, totals and counts on the
 * pages all refer to those pieces, so an offset printed on one page can be passed back for the
 * next. The meeting list is paged by a cursor instead, written and parsed here as a pair. Pages
 * that carry meeting text put kCaution ahead of it.
 */
#include "velto_core/meeting/export/views.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/store/batch.hpp"

namespace velto_core::meeting::export_ {

namespace {

std::string count_text(std::uint64_t n, std::string_view noun) { return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s"); }

std::string_view notes_label(trace::NotesState state) {
  switch (state) {
    case trace::NotesState::Pending: return "waiting";
    case trace::NotesState::Writing: return "being written";
    case trace::NotesState::Written: return "written";
    case trace::NotesState::Interrupted: return "interrupted";
    case trace::NotesState::Failed: return "failed";
    default: return "not written";
  }
}

// Turns indexes from 0 into numbers from 1. Since next is the first index not shown, it equals the
// number of the last paragraph shown: start 0, next 2 and total 3 give 1 to 2 of 3. It makes sense
// only while start is below total, which the callers check.
std::string range_text(const TranscriptPage& page) {
  return fmt::format("{}\xe2\x80\x93{} of {}", page.start + 1, page.more ? page.next : page.total, page.total);
}

std::string state_or_length(const store::MeetingRecord& row) {
  // An end time decides before the state does, so an ended meeting shows its length whatever its
  // state. Minutes round down: 119,999 ms is "1 min".
  if (row.ended_at_unix_ms) return row.duration_ms >= 60'000 ? std::to_string(row.duration_ms / 60'000) + " min" : "under a minute";
  if (row.state.kind == store::MeetingState::Kind::Recording) return "Recording";
  if (row.state.kind == store::MeetingState::Kind::Interrupted) return "Interrupted";
  return "Ended";
}

// Pieces of at most kMaxPieceChars characters, cut after white space where there is some, so
// that every page, even the smallest, holds whole pieces and stays within its budget.
constexpr std::size_t kMaxPieceChars = 999;

// Measures in characters but cuts at byte positions, so multi-byte text stays whole. 999 leaves
// room for the line break within a page of 1,000. A text of 2,000 characters without white space
// gives pieces of 999, 999 and 2.
void split_paragraph(std::string_view text, std::vector<std::string>& out) {
  while (velto_base::text::char_count(text) > kMaxPieceChars) {
    std::size_t cut = 0, last_space = 0, chars = 0;
    while (cut < text.size() && chars < kMaxPieceChars) {
      std::size_t len = 0;
      const char32_t c = velto_base::text::code_point_at(text, cut, &len);
      // Moves on by at least one byte, so the loop ends even if no length is reported.
      cut += std::max<std::size_t>(len, 1);
      ++chars;
      if (velto_base::text::is_white_space(c)) last_space = cut;
    }
    if (last_space > 0) cut = last_space;
    out.emplace_back(velto_base::text::trim_end(text.substr(0, cut)));
    text = text.substr(cut);
  }
  out.emplace_back(text);
}

// The one source of page indexes. Counting transcript_paragraphs directly would give other totals,
// since one of its paragraphs can hold up to 10,000 characters and become several pieces here.
std::vector<std::string> assistant_paragraphs(std::span<const store::UtteranceRowView> utterances,
                                              const std::vector<store::SpeakerAssignment>& speakers, std::string_view user_name) {
  std::vector<std::string> out;
  for (const auto& p : transcript_paragraphs(utterances, speakers, user_name)) split_paragraph(p, out);
  return out;
}

}  // namespace

std::optional<ListCursor> parse_list_cursor(std::string_view text) {
  // Splits at the first dash, so a meeting id may hold dashes itself: "42-abc-def" gives 42 and
  // "abc-def". Both sides must be non-empty.
  const auto dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 >= text.size()) return std::nullopt;
  const std::string_view digits = text.substr(0, dash);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A run of digits too large for 64 bits fails here, so the cursor is refused rather than wrapped
  // to another time.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return ListCursor{n, std::string(text.substr(dash + 1))};
}

std::string list_cursor_text(const ListCursor& cursor) { return fmt::format("{}-{}", cursor.started_at_unix_ms, cursor.meeting_id); }

TranscriptPage assistant_transcript_text(std::span<const store::UtteranceRowView> utterances, const std::vector<store::SpeakerAssignment>& speakers,
                                         std::uint64_t offset, std::uint64_t budget, std::string_view user_name) {
  const auto paragraphs = assistant_paragraphs(utterances, speakers, user_name);
  TranscriptPage page;
  page.start = offset;
  page.total = paragraphs.size();
  // Also taken by an empty transcript at offset 0. The page has no text and more stays false, so a
  // reader following the offsets stops.
  if (offset >= page.total) {
    page.next = offset;
    return page;
  }
  // The first paragraph goes in without looking at the budget; otherwise a budget smaller than it
  // would return the same offset forever.
  page.text = paragraphs[offset] + "\n";
  std::uint64_t used = velto_base::text::char_count(paragraphs[offset]) + 1;
  std::uint64_t i = offset + 1;
  for (; i < page.total; ++i) {
    // The 2 pays for the blank line before the paragraph and the line break after it. Paragraphs
    // of 18 and 25 characters cost 19 and 27, so both fit a budget of 46.
    const std::uint64_t cost = velto_base::text::char_count(paragraphs[i]) + 2;
    if (used + cost > budget) break;
    page.text += "\n" + paragraphs[i] + "\n";
    used += cost;
  }
  page.next = i;
  page.more = page.next < page.total;
  return page;
}

std::string paragraph_page_note(const TranscriptPage& page) {
  if (page.start < page.total) return page.text;
  return fmt::format("No paragraphs from offset {}; the transcript has {}.\n", page.start, count_text(page.total, "paragraph"));
}

std::string render_transcript_page(std::string_view meeting_id, const TranscriptPage& page) {
  std::string out = "id: " + std::string(meeting_id);
  if (page.start < page.total) out += " \xc2\xb7 paragraphs " + range_text(page);
  out += "\n" + std::string(kCaution) + "\n\n" + paragraph_page_note(page) + "\n";
  out += page.more ? "More: offset=" + std::to_string(page.next) + "\n" : std::string("End of transcript.\n");
  return out;
}

std::string render_assistant_meeting(const MeetingParts& parts, MeetingTranscriptMode mode, const std::optional<TranscriptPage>& page,
                                     std::string_view user_name) {
  std::string out = "id: " + parts.meeting.id + " \xc2\xb7 Notes: " + std::string(notes_label(parts.meeting.notes)) + "\n";
  out += std::string(kCaution) + "\n\n";
  // The transcript flag stays off because the switch below writes its own section. The description
  // is left out together with the transcript when transcripts are not shared.
  out += render_meeting_markdown(parts, {false, true, mode != MeetingTranscriptMode::NotShared}, user_name) + "\n";
  switch (mode) {
    case MeetingTranscriptMode::CountOnly:
      out += "Transcript: " + count_text(assistant_paragraphs(parts.utterances.rows(), parts.speakers, user_name).size(), "paragraph") +
             ". Call velto_get_transcript to read it.\n";
      break;
    case MeetingTranscriptMode::NotShared:
      out += "Transcripts are not shared with assistants.\n";
      break;
    case MeetingTranscriptMode::FirstPage: {
      // Without a page, an empty one stands in and the note reports 0 paragraphs.
      const TranscriptPage p = page.value_or(TranscriptPage{});
      out += "## Transcript";
      if (p.start < p.total) out += " (paragraphs " + range_text(p) + ")";
      out += "\n\n" + paragraph_page_note(p) + "\n";
      out += p.more ? "More: velto_get_transcript offset=" + std::to_string(p.next) + "\n" : std::string("End of transcript.\n");
      break;
    }
  }
  return out;
}

std::string render_assistant_meeting_list(const AssistantMeetingList& page, const std::vector<ProjectCount>& projects, bool open_items,
                                          std::string_view user_name) {
  std::string out = "Meetings in Velto, newest first. " + std::string(kCaution) + "\n";
  if (page.meetings.empty()) out += "\nNo meetings match.\n";
  for (const auto& m : page.meetings) {
    const auto& row = m.meeting;
    const std::string start = format_utc_minute(row.started_at_unix_ms);
    std::string title = meeting_display_title(row, m.notes);
    if (title.empty()) title = "Meeting \xc2\xb7 " + start;
    out += "\n## " + title + "\n";
    out += "id: " + row.id + " \xc2\xb7 " + start + " \xc2\xb7 " + state_or_length(row) + "\n";
    if (auto line = filing_line(row.filing)) out += *line + "\n";
    const auto open = static_cast<std::uint64_t>(
        std::count_if(m.action_items.begin(), m.action_items.end(), [](const store::ActionItem& a) { return store::is_open(a.state); }));
    out += "Notes: " + std::string(notes_label(row.notes)) + " \xc2\xb7 " + count_text(open, "open action item") + "\n";
    if (m.notes) {
      // Shows only the first line of the TL;DR that has text; blank lines before it are skipped.
      for (std::string_view line : velto_base::text::split_on(m.notes->tldr, "\n")) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string collapsed = collapse_whitespace(line);
        if (collapsed.empty()) continue;
        out += "TL;DR: " + collapsed + "\n";
        break;
      }
    }
    if (open_items) {
      for (const auto& item : m.action_items) {
        if (!store::is_open(item.state)) continue;
        // An open item without text yields no line here, though it is still part of the count
        // above.
        if (auto line = action_item_markdown_line(item, m.speakers, m.speaker_order, user_name)) out += *line + "\n";
      }
    }
  }
  out += "\n";
  if (projects.empty()) {
    out += "Projects: none\n";
  } else {
    std::vector<std::string> parts;
    for (const auto& p : projects) parts.push_back(fmt::format("{} ({})", p.name, count_text(p.meetings, "meeting")));
    out += "Projects: " + fmt::format("{}", fmt::join(parts, ", ")) + "\n";
  }
  // The cursor is printed only when the caller supplies one, in the form parse_list_cursor reads.
  if (page.next) out += "More: cursor=" + list_cursor_text(*page.next) + "\n";
  return out;
}

}  // namespace velto_core::meeting::export_
