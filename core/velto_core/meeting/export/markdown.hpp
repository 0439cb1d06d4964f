#pragma once
// Stored meetings as text: the Markdown of one meeting and of a project, the export's file
// name, and the transcript paragraphs the export and the assistant's pages share.
#include <cstdint>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/meeting/speaker_labels.hpp"
#include "velto_core/meeting/store/filing.hpp"

namespace velto_core::meeting::export_ {

using MeetingParts = store::MeetingBundle;

struct MarkdownOptions {
  bool transcript = false;
  bool filing = false;
  bool description = false;
};

struct TranscriptParagraph {
  std::string text;
  std::optional<std::string> speaker;  // none for unattributed speech
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  store::MeetingTrack track = store::MeetingTrack::Microphone;
  friend bool operator==(const TranscriptParagraph&, const TranscriptParagraph&) = default;
};

// The pieces between Unicode white space joined with one space.
std::string collapse_whitespace(std::string_view text);
// Runs of white space inside the text become one space; the ends stay as they are.
std::string collapse_inner_whitespace(std::string_view text);
// "2025-03-14 09:05 UTC".
std::string format_utc_minute(std::uint64_t unix_ms);

// The row's title, else the notes' title, cleaned of addresses and collapsed; may be empty.
std::string meeting_display_title(const store::MeetingRecord& row, const std::optional<store::NotesRecord>& notes);
// "Project: …" and "Tags: …" joined with " · "; none without either.
std::optional<std::string> filing_line(const store::MeetingFiling& filing);
// "- [ ] text · owner · due …", none for an item without text.
std::optional<std::string> action_item_markdown_line(const store::ActionItem& item, const std::vector<store::SpeakerAssignment>& speakers,
                                                     const std::vector<std::string>& order, std::string_view user_name);

std::vector<TranscriptParagraph> group_transcript_paragraphs(std::span<const store::UtteranceRowView> utterances,
                                                             const std::vector<store::SpeakerAssignment>& speakers,
                                                             const std::vector<std::string>& order, std::string_view user_name);
std::string render_transcript_paragraph(const TranscriptParagraph& paragraph);
// Rendered paragraphs of at most 10,000 characters each; a longer one is split at white space.
std::vector<std::string> transcript_paragraphs(std::span<const store::UtteranceRowView> utterances,
                                               const std::vector<store::SpeakerAssignment>& speakers,
                                               std::string_view user_name = kDefaultUserName);

// The line the transcript carries where stored lines could not be read.
std::string missing_lines_note(std::size_t lines);
std::string render_meeting_markdown(const MeetingParts& parts, const MarkdownOptions& options, std::string_view user_name = kDefaultUserName);
std::string render_project_markdown(std::string_view project, const std::vector<MeetingParts>& meetings, bool transcript,
                                    std::string_view user_name = kDefaultUserName);
// A file name holds at most 255 bytes; the title's part is cut by bytes too, so that with the
// date, ".md", a " (n)" for a name already taken, and the temporary name a replaced file is
// written under (".{name}.{pid}-{n}.tmp") it still fits.
inline constexpr std::size_t kExportTitleBytes = 200;
// "2025-03-14 09-05 UTC Weekly sync.md": no character a file name must not hold, the title at
// most 80 characters and kExportTitleBytes bytes, cut between characters.
std::string meeting_export_file_name(const store::MeetingRecord& row, const std::optional<store::NotesRecord>& notes);

}  // namespace velto_core::meeting::export_
