/*
 * Turns typed project names and tags into what a meeting's row stores. Input passes through three
 * steps in order: whitespace is collapsed and limits checked, the result is folded onto a spelling
 * the store already knows, and the row is updated. A failure at any step returns before the
 * update, as either a FilingError or the store's error. The validate functions need no store, so
 * they can check input on their own.
 */
#include "velto_core/meeting/export/filing.hpp"

#include <algorithm>

#include "velto_core/meeting/export/markdown.hpp"
#include "velto_core/meeting/store/filing.hpp"
#include "velto_core/meeting/store/labels.hpp"

namespace velto_core::meeting::export_ {

namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so an accented letter stored
// in two bytes counts once against the limits.
std::size_t chars(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first known name equal to `name` after lowercasing, in its stored spelling.
std::string folded_onto(const std::vector<std::string>& known, const std::string& name) {
  const auto it = std::find_if(known.begin(), known.end(), [&](const std::string& k) { return store::labels_equal_folded(k, name); });
  return it == known.end() ? name : *it;
}

}  // namespace

std::string_view filing_error_text(FilingError error) {
  switch (error) {
    case FilingError::ProjectTooLong: return "Keep a project name to 60 characters or fewer.";
    case FilingError::EmptyTag: return "Type a tag.";
    case FilingError::TagTooLong: return "Keep a tag to 32 characters or fewer.";
    case FilingError::TooManyTags: return "A meeting can have up to 10 tags.";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

// An empty optional is a success here, meaning no project, and differs from the error. The length
// is checked after collapsing, so extra spaces do not use up the 60 characters.
std::expected<std::optional<std::string>, FilingError> validate_project_name(std::string_view typed) {
  std::string name = collapse_whitespace(typed);
  if (name.empty()) return std::optional<std::string>{};
  if (chars(name) > 60) return std::unexpected(FilingError::ProjectTooLong);
  return std::optional<std::string>(std::move(name));
}

FilingResult<std::optional<std::string>> canonical_project_name(store::MeetingStore& store, std::string_view typed,
                                                                std::optional<std::string_view> except) {
  auto name = validate_project_name(typed);
  if (!name) return std::unexpected(FilingFailure(name.error()));
  // Clearing the project needs no lookup, so it returns before the store is asked.
  if (!*name) return std::optional<std::string>{};
  auto known = store::known_project_names(store, except);
  if (!known) return std::unexpected(FilingFailure(std::move(known.error())));
  return std::optional<std::string>(folded_onto(*known, **name));
}

FilingResult<std::optional<std::string>> set_project_filing(store::MeetingStore& store, std::string_view meeting_id, std::string_view typed) {
  // The meeting is passed as the exception, so its own current spelling does not hold back a
  // change of case.
  auto project = canonical_project_name(store, typed, meeting_id);
  if (!project) return std::unexpected(std::move(project.error()));
  auto row = store.update_meeting(meeting_id, [&](store::MeetingRecord& r) { r.filing.project = *project; });
  if (!row) return std::unexpected(FilingFailure(std::move(row.error())));
  return row->filing.project;
}

// Stops at the first bad tag in typed order. Repeats are dropped with the first spelling kept, and
// the count is checked only afterwards, so eleven typed tags with one repeat pass as ten.
std::expected<std::vector<std::string>, FilingError> validate_tags(const std::vector<std::string>& typed) {
  std::vector<std::string> kept;
  for (const auto& t : typed) {
    std::string tag = collapse_whitespace(t);
    if (tag.empty()) return std::unexpected(FilingError::EmptyTag);
    if (chars(tag) > 32) return std::unexpected(FilingError::TagTooLong);
    if (std::none_of(kept.begin(), kept.end(), [&](const std::string& k) { return store::labels_equal_folded(k, tag); })) kept.push_back(std::move(tag));
  }
  if (kept.size() > 10) return std::unexpected(FilingError::TooManyTags);
  return kept;
}

FilingResult<std::vector<std::string>> set_tags_filing(store::MeetingStore& store, std::string_view meeting_id,
                                                       const std::vector<std::string>& typed) {
  auto tags = validate_tags(typed);
  if (!tags) return std::unexpected(FilingFailure(tags.error()));
  auto known = store::known_tag_names(store, meeting_id);
  if (!known) return std::unexpected(FilingFailure(std::move(known.error())));
  // Folding comes after validation, so a stored spelling replaces the typed one without another
  // length check.
  for (auto& tag : *tags) tag = folded_onto(*known, tag);
  // Replaces the whole tag list; an empty `typed` removes all tags.
  auto row = store.update_meeting(meeting_id, [&](store::MeetingRecord& r) { r.filing.tags = *tags; });
  if (!row) return std::unexpected(FilingFailure(std::move(row.error())));
  return row->filing.tags;
}

}  // namespace velto_core::meeting::export_
