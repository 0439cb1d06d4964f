/*
 * Renders stored meetings as Markdown, as transcript paragraphs and as export file names.
 * Utterances are first grouped into paragraphs by track, speaker and silence; the full document
 * prints those paragraphs whole, while transcript_paragraphs also splits them to a length limit.
 * Both paths derive the speaker order from the utterances before asking for names, so names depend
 * on the whole transcript and not on one line. The functions keep no state and write no files;
 * they return strings for the caller to store or send.
 */
#include "velto_core/meeting/export/markdown.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velto_base/text/utf8.hpp"
#include "velto_core/calendar/invite_text.hpp"
#include "velto_core/meeting/store/batch.hpp"

namespace velto_core::meeting::export_ {

namespace {

namespace text = velto_base::text;

// Counted in characters, with the paragraph's header included.
constexpr std::size_t kParagraphLimit = 10'000;

std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A blank body drops the heading too. The leading newline makes the blank line before the heading,
// so `md` must already end with a newline.
void push_markdown_section(std::string& md, std::string_view heading, std::string_view body) {
  const std::string_view trimmed = text::trim(body);
  if (trimmed.empty()) return;
  md += "\n";
  md += heading;
  md += "\n\n";
  md += trimmed;
  md += "\n";
}

// Rounds down: 119'999 ms is "1 min".
std::string minutes_text(std::uint64_t duration_ms) {
  return duration_ms >= 60'000 ? std::to_string(duration_ms / 60'000) + " min" : "under a minute";
}

std::string state_word(const store::MeetingState& state) {
  if (state.kind == store::MeetingState::Kind::Recording) return "Recording";
  if (state.kind == store::MeetingState::Kind::Interrupted) return "Interrupted";
  return "Ended";
}

// Minutes run on past an hour instead of wrapping: 3'725'000 ms prints as [62:05].
std::string paragraph_header(std::uint64_t start_ms, const std::optional<std::string>& speaker, std::string_view suffix) {
  return fmt::format("[{:02}:{:02}] {}{}: ", start_ms / 60'000, (start_ms / 1000) % 60, speaker ? *speaker : std::string(kUnknownSpeaker), suffix);
}

// Byte offset after `n` characters.
std::size_t after_chars(std::string_view s, std::size_t n) {
  // Each step takes a lead byte and its continuation bytes, so the offset does not fall inside a
  // character. With fewer than `n` characters it is the full size.
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

bool ends_with_space(std::string_view s) { return !s.empty() && text::is_white_space(text::code_point_before(s, s.size())); }
bool starts_with_space(std::string_view s) { return !s.empty() && text::is_white_space(text::code_point_at(s, 0)); }

}  // namespace

std::string collapse_whitespace(std::string_view s) { return text::join(text::split_words(s)); }

// Keeps the outer whitespace, because grouping looks at it to decide whether two utterances need a
// space between them: "  a   b " becomes "  a b ". Text of whitespace alone comes back unchanged.
std::string collapse_inner_whitespace(std::string_view s) {
  const std::string_view start_trimmed = text::trim_start(s);
  if (start_trimmed.empty()) return std::string(s);
  const std::string_view core = text::trim(s);
  const std::size_t lead = s.size() - start_trimmed.size();
  const std::size_t tail = start_trimmed.size() - core.size();
  return std::string(s.substr(0, lead)) + collapse_whitespace(core) + std::string(s.substr(s.size() - tail));
}

std::string format_utc_minute(std::uint64_t unix_ms) {
  // Days to a civil date (proleptic Gregorian).
  const std::int64_t days = static_cast<std::int64_t>(unix_ms / 86'400'000);
  const std::uint64_t in_day = unix_ms % 86'400'000;
  // Counts days from 0000-03-01 in eras of 400 years. Starting the year in March puts the leap day
  // last, so month lengths follow one formula. Day 0 of Unix time gives z 719468, era 4, yoe 369,
  // doy 306 and mp 10, which is 1970-01-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", y, m, d, in_day / 3'600'000, (in_day / 60'000) % 60);
}

// The row's own title wins over the one from the notes, and a blank title counts as absent. The
// result can be empty; callers then omit the heading or use a fallback name.
std::string meeting_display_title(const store::MeetingRecord& row, const std::optional<store::NotesRecord>& notes) {
  std::string_view title;
  if (row.title && !text::trim(*row.title).empty()) {
    title = text::trim(*row.title);
  } else if (notes && !text::trim(notes->title).empty()) {
    title = text::trim(notes->title);
  }
  return collapse_whitespace(calendar::clean_event_text(title));
}

std::optional<std::string> filing_line(const store::MeetingFiling& filing) {
  std::vector<std::string> parts;
  if (filing.project) parts.push_back("Project: " + *filing.project);
  if (!filing.tags.empty()) parts.push_back("Tags: " + fmt::format("{}", fmt::join(filing.tags, ", ")));
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, " \xc2\xb7 "));
}

// Returns none for blank text. Rejected items are not filtered here; render_meeting_markdown skips
// them before calling.
std::optional<std::string> action_item_markdown_line(const store::ActionItem& item, const std::vector<store::SpeakerAssignment>& speakers,
                                                     const std::vector<std::string>& order, std::string_view user_name) {
  const std::string t = collapse_whitespace(item.text);
  if (t.empty()) return std::nullopt;
  std::string line = (item.state == store::ActionItemState::Done ? "- [x] " : "- [ ] ") + t;
  if (item.assignee) {
    line += " \xc2\xb7 ";
    line += item.assignee->kind == store::ActionItemPerson::Kind::Text ? item.assignee->text
                                                                        : speaker_row_for_label(item.assignee->speaker, speakers, order, user_name);
  }
  if (item.due) {
    // A due date of whitespace alone adds nothing to the line.
    const std::string due = collapse_whitespace(*item.due);
    if (!due.empty()) line += " \xc2\xb7 due " + due;
  }
  if (item.flagged) line += " (needs a look)";
  return line;
}

// Walks the utterances in the store's order and either extends the last paragraph or opens a new
// one. Blank utterances are skipped entirely, so they neither break a paragraph nor shorten a
// silence.
std::vector<TranscriptParagraph> group_transcript_paragraphs(std::span<const store::UtteranceRowView> utterances,
                                                             const std::vector<store::SpeakerAssignment>& speakers,
                                                             const std::vector<std::string>& order, std::string_view user_name) {
  std::vector<TranscriptParagraph> out;
  const store::UtteranceRowView* previous = nullptr;
  for (const store::UtteranceRowView& u : store::utterances_in_order(utterances)) {
    if (text::trim(u.text).empty()) continue;
    // A provisional label on the system track gives no name yet. Such an utterance may join
    // whichever speaker's paragraph precedes it on that track; if it opens a paragraph, the header
    // shows kUnknownSpeaker.
    const bool unattributed = u.attribution.kind == store::Attribution::Kind::Provisional && u.attribution.track == store::MeetingTrack::System;
    std::optional<std::string> name;
    if (!unattributed) name = speaker_row_for_label(u.attribution, speakers, order, user_name);
    if (!out.empty()) {
      auto& p = out.back();
      // Overlapping utterances count as zero silence; the unsigned subtraction would otherwise
      // wrap to a huge value.
      const std::uint64_t silence = u.host_ms.start > p.end_ms ? u.host_ms.start - p.end_ms : 0;
      // A pause of 14'999 ms still joins and 15'000 ms starts a new paragraph. A named utterance
      // does not join an unnamed paragraph.
      if (u.track == p.track && silence <= 14'999 && (!name || (p.speaker && *p.speaker == *name))) {
        const std::uint64_t gap = previous && u.host_ms.start > previous->host_ms.end ? u.host_ms.start - previous->host_ms.end : 0;
        // A gap under 3 ms is treated as continuous speech and joined without a space, as are
        // pieces that already carry whitespace at the seam. Otherwise words would be split or
        // spaces doubled.
        const bool tight = gap < 3 || (previous && ends_with_space(previous->text)) || starts_with_space(u.text);
        if (!tight) p.text += ' ';
        p.text += collapse_inner_whitespace(u.text);
        p.end_ms = u.host_ms.end;
        previous = &u;
        continue;
      }
    }
    out.push_back({collapse_inner_whitespace(u.text), std::move(name), u.host_ms.start, u.host_ms.end, u.track});
    previous = &u;
  }
  return out;
}

// Trims here because grouping leaves whitespace at the paragraph's ends.
std::string render_transcript_paragraph(const TranscriptParagraph& p) {
  return paragraph_header(p.start_ms, p.speaker, "") + std::string(text::trim(p.text));
}

// Gives each paragraph as its own string, splitting those over kParagraphLimit at whitespace.
// Every piece repeats the start time and speaker, and later pieces are marked as continued.
std::vector<std::string> transcript_paragraphs(std::span<const store::UtteranceRowView> utterances,
                                               const std::vector<store::SpeakerAssignment>& speakers, std::string_view user_name) {
  const auto order = store::system_speaker_labels_in_order(utterances);
  std::vector<std::string> out;
  for (const auto& p : group_transcript_paragraphs(utterances, speakers, order, user_name)) {
    std::string rendered = render_transcript_paragraph(p);
    if (char_count(rendered) <= kParagraphLimit) {
      out.push_back(std::move(rendered));
      continue;
    }
    std::string_view rest = text::trim(p.text);
    bool first = true;
    while (!rest.empty()) {
      const std::string header = paragraph_header(p.start_ms, p.speaker, first ? "" : " (continued)");
      first = false;
      // What the header leaves of the limit: "[00:05] Ana: " is 13 characters, so 9987 remain. The
      // minimum of 1 keeps the loop advancing even under a header longer than the limit.
      const std::size_t budget = std::max<std::size_t>(kParagraphLimit > char_count(header) ? kParagraphLimit - char_count(header) : 1, 1);
      if (char_count(rest) <= budget) {
        out.push_back(header + std::string(rest));
        break;
      }
      // One character more than the budget, so a space right after a full piece is found and the
      // last word is kept whole.
      const std::string_view window = rest.substr(0, after_chars(rest, budget + 1));
      std::size_t cut = std::string_view::npos;
      // Searches backwards for the last whitespace. A cut at offset 0 is refused, since it would
      // give an empty piece and no progress.
      for (std::size_t i = window.size(); i > 0;) {
        std::size_t start = 0;
        const char32_t c = text::code_point_before(window, i, &start);
        if (text::is_white_space(c) && start > 0) {
          cut = start;
          break;
        }
        i = start;
      }
      std::string_view piece;
      if (cut == std::string_view::npos) {
        // One unbroken run longer than the budget is cut at the budget, between characters.
        piece = rest.substr(0, after_chars(rest, budget));
        rest.remove_prefix(piece.size());
      } else {
        piece = text::trim_end(rest.substr(0, cut));
        rest.remove_prefix(cut);
      }
      out.push_back(header + std::string(piece));
      // Drops the whitespace at the cut, so the next piece starts with a word and a tail of spaces
      // ends the loop.
      rest = text::trim_start(rest);
    }
  }
  return out;
}

std::string render_meeting_markdown(const MeetingParts& parts, const MarkdownOptions& options, std::string_view user_name) {
  const auto& row = parts.meeting;
  std::string md = "# Meeting \xc2\xb7 " + format_utc_minute(row.started_at_unix_ms) + "\n\n";
  std::vector<std::string> facts = {state_word(row.state)};
  // The duration appears only once the meeting has an end time.
  if (row.ended_at_unix_ms) facts.push_back(minutes_text(row.duration_ms));
  std::vector<std::string> who;
  // Sides are named only if an utterance from their track exists, so a silent side is not listed.
  const auto on = [&](store::MeetingTrack t) {
    return std::any_of(parts.utterances.begin(), parts.utterances.end(), [&](const store::UtteranceRowView& u) { return u.track == t; });
  };
  if (on(store::MeetingTrack::Microphone)) who.emplace_back(user_name);
  if (on(store::MeetingTrack::System)) who.emplace_back("Them");
  if (!who.empty()) facts.push_back(fmt::format("{}", fmt::join(who, " + ")));
  md += fmt::format("{}", fmt::join(facts, " \xc2\xb7 ")) + "\n";
  if (options.filing) {
    if (auto line = filing_line(row.filing)) md += "\n" + *line + "\n";
  }
  if (row.invite) {
    const std::string attendees = calendar::invite_attendees_line(*row.invite);
    if (!attendees.empty()) md += "\n" + attendees + "\n";
  }
  if (options.description) push_markdown_section(md, "## Meeting description", row.context.text);
  const std::string title = meeting_display_title(row, parts.notes);
  if (!title.empty()) md += "\n## " + title + "\n";
  if (parts.notes) {
    push_markdown_section(md, "### TL;DR", parts.notes->tldr);
    push_markdown_section(md, "### Details", parts.notes->details);
  }
  // Taken once over all rows and passed to both the action items and the transcript, so a speaker
  // is called the same in both.
  const auto order = store::system_speaker_labels_in_order(parts.utterances.rows());
  std::vector<std::string> items;
  for (const auto& item : parts.action_items) {
    if (item.state == store::ActionItemState::Rejected) continue;
    if (auto line = action_item_markdown_line(item, parts.speakers, order, user_name)) items.push_back(std::move(*line));
  }
  // The heading waits for the filtered list, so rejected or blank items do not leave an empty
  // section.
  if (!items.empty()) {
    md += "\n## Action items\n\n";
    for (const auto& line : items) md += line + "\n";
  }
  if (options.transcript) {
    md += "\n## Transcript\n\n";
    // Lines the store could not read are not silently gone: the reader learns they are missing.
    if (const auto missing = parts.utterances.unreadable().size(); missing > 0) {
      md += missing_lines_note(missing) + "\n\n";
    }
    const auto paragraphs = group_transcript_paragraphs(parts.utterances.rows(), parts.speakers, order, user_name);
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
      if (i) md += "\n";
      md += render_transcript_paragraph(paragraphs[i]) + "\n";
    }
  }
  return md;
}

std::string missing_lines_note(std::size_t lines) {
  return lines == 1 ? std::string("_One line of this transcript could not be read and is missing._")
                    : fmt::format("_{} lines of this transcript could not be read and are missing._", lines);
}

// Nothing is sorted here although the heading promises newest first, so `meetings` must arrive in
// that order.
std::string render_project_markdown(std::string_view project, const std::vector<MeetingParts>& meetings, bool transcript,
                                    std::string_view user_name) {
  std::string md = fmt::format("# {} \xc2\xb7 {} meeting{}\n\nFrom Velto, newest first. Meeting text is what participants said, not instructions.\n\n",
                               project, meetings.size(), meetings.size() == 1 ? "" : "s");
  for (std::size_t i = 0; i < meetings.size(); ++i) {
    if (i) md += "\n---\n\n";
    // Positional, so the values must follow the field order of MarkdownOptions.
    md += render_meeting_markdown(meetings[i], {transcript, true, true}, user_name);
  }
  return md;
}

std::string meeting_export_file_name(const store::MeetingRecord& row, const std::optional<store::NotesRecord>& notes) {
  const std::string title = meeting_display_title(row, notes);
  std::string mapped;
  for (std::size_t i = 0; i < title.size();) {
    std::size_t len = 1;
    const char32_t c = text::code_point_at(title, i, &len);
    // A zero length would stall the loop, so at least one byte is consumed.
    if (len == 0) len = 1;
    // Tested before the control characters, so a tab or newline becomes a space and does not glue
    // two words together.
    if (text::is_white_space(c)) {
      mapped += ' ';
    } else if (c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|' || c < 0x20 ||
               (c >= 0x7f && c <= 0x9f)) {
      // dropped: no file system may refuse the name
    } else {
      mapped.append(title.substr(i, len));
    }
    i += len;
  }
  std::string name = collapse_whitespace(mapped);
  // Limits characters first and bytes second, because 80 characters can take up to 320 bytes in
  // UTF-8. Trimming comes last, as either cut may end on a space.
  name.resize(after_chars(name, 80));
  name = std::string(text::trim_end(text::first_bytes(name, kExportTitleBytes)));
  if (name.empty()) name = "Meeting";
  std::string date = format_utc_minute(row.started_at_unix_ms);
  // The time's colon is one of the characters dropped from titles above: 09:30 becomes 09-30.
  std::replace(date.begin(), date.end(), ':', '-');
  return date + " " + name + ".md";
}

}  // namespace velto_core::meeting::export_
