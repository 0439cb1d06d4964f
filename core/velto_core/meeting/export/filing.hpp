#pragma once
// What the user types for a meeting's project and tags, validated, folded onto the spelling
// other meetings already use, and written into the row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_core::meeting::export_ {

enum class FilingError : std::uint8_t { ProjectTooLong, EmptyTag, TagTooLong, TooManyTags };
std::string_view filing_error_text(FilingError error);

// A filing edit's failure: the typed text refused, or the store's error.
using FilingFailure = std::variant<FilingError, store::MeetingStoreError>;
template <class T>
using FilingResult = std::expected<T, FilingFailure>;

// None clears the project.
[[nodiscard]] std::expected<std::optional<std::string>, FilingError> validate_project_name(std::string_view typed);
[[nodiscard]] FilingResult<std::optional<std::string>> canonical_project_name(store::MeetingStore& store, std::string_view typed,
                                                                              std::optional<std::string_view> except);
[[nodiscard]] FilingResult<std::optional<std::string>> set_project_filing(store::MeetingStore& store, std::string_view meeting_id,
                                                                          std::string_view typed);
[[nodiscard]] std::expected<std::vector<std::string>, FilingError> validate_tags(const std::vector<std::string>& typed);
[[nodiscard]] FilingResult<std::vector<std::string>> set_tags_filing(store::MeetingStore& store, std::string_view meeting_id,
                                                                     const std::vector<std::string>& typed);

}  // namespace velto_core::meeting::export_
