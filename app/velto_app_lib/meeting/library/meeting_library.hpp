#pragma once
// The meeting library's edits and exports: action items, descriptions, projects and tags, the
// Markdown of a meeting or a project, deleting a meeting, naming speakers. Every operation is
// blocking, opens the stores it needs through the meeting state, and gives back a value or the
// sentence the interface shows.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/records/meeting_detail.hpp"
#include "velto_core/meeting/export/filing.hpp"
#include "velto_core/meeting/store/filing.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"
#include "velto_core/telemetry/signals.hpp"

namespace velto_app_lib::meeting::library {

using meeting::MeetingState;

namespace mstore = velto_core::meeting::store;

inline constexpr std::uint64_t kDescriptionWordLimit = 150;
inline constexpr std::uint64_t kDescriptionCharLimit = 1000;

// Who the user picked for an action item: a speaker as the page shows it, or a typed name.
struct ActionItemAssigneeParam {
  enum class Kind : std::uint8_t { Label, Text };
  Kind kind = Kind::Text;
  std::string value;
};

// Records that the user used a feature, when the session has a trace sink.
void record_feature_use(shell::App& app, velto_core::telemetry::FeatureUse feature);

// The user's name as meetings show the microphone speaker.
std::string meeting_user_name(shell::App& app);

[[nodiscard]] std::expected<std::string, std::string> meeting_markdown_text(MeetingState& state, shell::App& app,
                                                                            std::string_view meeting_id, bool with_transcript);

[[nodiscard]] std::expected<mstore::ActionItemPerson, std::string> resolve_action_item_assignee(
    std::span<const mstore::UtteranceRowView> utterances, const std::vector<mstore::SpeakerAssignment>& rows,
    const ActionItemAssigneeParam& param, std::string_view user_name);
[[nodiscard]] std::expected<void, std::string> set_action_item_state_blocking(MeetingState& state, shell::App& app,
                                                                              std::string_view meeting_id, std::uint64_t seq,
                                                                              mstore::ActionItemState item_state);
[[nodiscard]] std::expected<void, std::string> set_action_item_assignee_blocking(MeetingState& state, shell::App& app,
                                                                                 std::string_view meeting_id, std::uint64_t seq,
                                                                                 const ActionItemAssigneeParam& assignee);
[[nodiscard]] std::expected<records::ActionItemView, std::string> add_action_item_blocking(MeetingState& state, shell::App& app,
                                                                                          std::string_view meeting_id,
                                                                                          std::string_view text);

// The trimmed description, or the sentence of the limit it passes.
[[nodiscard]] std::expected<std::string, std::string> validate_meeting_description(std::string_view text);
[[nodiscard]] mstore::StoreResult<records::MeetingContextView> store_meeting_description(mstore::MeetingStore& store,
                                                                                         std::string_view meeting_id,
                                                                                         std::string_view trimmed);
// Held for the next meeting; refused while a meeting starts or records.
[[nodiscard]] std::expected<void, std::string> set_pending_meeting_description(MeetingState& state, std::string text);
[[nodiscard]] std::expected<void, std::string> set_pending_meeting_project(MeetingState& state, std::optional<std::string> project);

// The sentence of a failed filing edit of that meeting (none: the next meeting's).
std::string meeting_error_message(MeetingState& state, std::optional<std::string_view> meeting_id,
                                  const velto_core::meeting::export_::FilingFailure& failure);

[[nodiscard]] std::expected<std::vector<records::ProjectEntry>, std::string> meeting_project_names_blocking(mstore::MeetingStore& store);
[[nodiscard]] std::expected<std::vector<mstore::MeetingBundle>, std::string> project_meeting_bundles(mstore::MeetingStore& store,
                                                                                                    std::string_view project);
// One new Markdown file per meeting in `folder`; an existing file is never touched, a taken name
// gets " (2)", " (3)"... The count written; files written before a failure stay.
[[nodiscard]] std::expected<std::uint64_t, std::string> write_project_markdown_files(const std::filesystem::path& folder,
                                                                                     const std::vector<mstore::MeetingBundle>& bundles,
                                                                                     bool with_transcript, std::string_view user_name);
// Writes the whole text as the file at `path` (a new file, or replacing the one there), through a
// new file in the same folder that is renamed over it.
[[nodiscard]] std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path, std::string_view content);
// Deletes a stored meeting and gives the list left; a meeting still recording or being finished
// while a session runs is refused.
[[nodiscard]] std::expected<std::vector<records::MeetingListItem>, std::string> delete_meeting_blocking(MeetingState& state,
                                                                                                      shell::App& app,
                                                                                                      std::string_view meeting_id);

}  // namespace velto_app_lib::meeting::library

VELTO_JSON_CODEC(velto_app_lib::meeting::library::ActionItemAssigneeParam);
