/*
 * Registers the named commands that read and edit the meeting library, tying a table of JSON keys
 * and an argument struct to a handler where a command takes input. A typical handler looks up the
 * shared `MeetingState`, opens the meeting store from it, calls the library function that does the
 * work and hands any failure back as one text. These steps depend on each other in that order, so
 * a handler returns at the first one that fails. The project and context commands have two paths:
 * with a meeting id they use the stored row, and without one they use pending values kept in
 * `MeetingState` under its lock.
 */
#include "velto_app_lib/meeting/library/meeting_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/meeting/library/after_meeting_commands.hpp"
#include "velto_app_lib/meeting/library/give_words.hpp"
#include "velto_app_lib/meeting/library/library_views.hpp"
#include "velto_app_lib/meeting/library/meeting_library.hpp"
#include "velto_app_lib/meeting/library/saved_voices.hpp"
#include "velto_app_lib/meeting/library/speaker_naming.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_core/meeting/export/markdown.hpp"
#include "velto_core/telemetry/signals.hpp"

namespace velto_app_lib::meeting::library {

namespace {

namespace json = velto_base::json;
namespace export_ = velto_core::meeting::export_;
using commands::Done;
using commands::NoArgs;

// A handler's result is either the value to send back or an error text. Store errors are turned
// into text inside the handlers, because no error kind gets past this type.
template <class T>
using Answer = std::expected<T, std::string>;

// The argument structs below follow one pattern: plain members, then a constant table that ties
// each JSON key to a member. The key is what callers send, so a member can be renamed freely but a
// key cannot.
struct MeetingIdArgs {
  std::string meeting_id;
};
constexpr auto kMeetingIdArgs = json::Fields{json::req("meetingId", &MeetingIdArgs::meeting_id)};

// Shared by the copy and export commands for one meeting, so a change to these fields affects
// both.
struct MarkdownArgs {
  std::string meeting_id;
  bool with_transcript = false;
};
constexpr auto kMarkdownArgs =
    json::Fields{json::req("meetingId", &MarkdownArgs::meeting_id), json::req("withTranscript", &MarkdownArgs::with_transcript)};

// Shared by the two commands that put a whole project into Markdown. The project is given by name,
// and there is no meeting id.
struct ProjectMarkdownArgs {
  std::string project;
  bool with_transcript = false;
};
constexpr auto kProjectMarkdownArgs = json::Fields{json::req("project", &ProjectMarkdownArgs::project),
                                                   json::req("withTranscript", &ProjectMarkdownArgs::with_transcript)};

struct AddItemArgs {
  std::string meeting_id;
  std::string text;
};
constexpr auto kAddItemArgs = json::Fields{json::req("meetingId", &AddItemArgs::meeting_id), json::req("text", &AddItemArgs::text)};

// An action item is found by the pair of meeting id and number; the handlers pass both on and
// never the number alone.
struct ItemStateArgs {
  std::string meeting_id;
  std::uint64_t seq = 0;
  mstore::ActionItemState state = mstore::ActionItemState::Candidate;
};
constexpr auto kItemStateArgs = json::Fields{json::req("meetingId", &ItemStateArgs::meeting_id), json::req("seq", &ItemStateArgs::seq),
                                             json::req("state", &ItemStateArgs::state)};

struct ItemAssigneeArgs {
  std::string meeting_id;
  std::uint64_t seq = 0;
  ActionItemAssigneeParam assignee;
};
constexpr auto kItemAssigneeArgs = json::Fields{json::req("meetingId", &ItemAssigneeArgs::meeting_id),
                                                json::req("seq", &ItemAssigneeArgs::seq),
                                                json::req("assignee", &ItemAssigneeArgs::assignee)};

struct TagsArgs {
  std::string meeting_id;
  std::vector<std::string> tags;
};
constexpr auto kTagsArgs = json::Fields{json::req("meetingId", &TagsArgs::meeting_id), json::req("tags", &TagsArgs::tags)};

// Both members may be empty, with different meanings: no meeting id selects the pending project,
// while no project is handled as an empty name.
struct ProjectArgs {
  std::optional<std::string> meeting_id;
  std::optional<std::string> project;
};
constexpr auto kProjectArgs = json::Fields{json::req("meetingId", &ProjectArgs::meeting_id), json::req("project", &ProjectArgs::project)};

struct OptionalMeetingArgs {
  std::optional<std::string> meeting_id;
};
constexpr auto kOptionalMeetingArgs = json::Fields{json::req("meetingId", &OptionalMeetingArgs::meeting_id)};

// Only the meeting id may be empty here, which selects the pending description. The text is a
// plain string, so an empty description arrives as "" and not as null.
struct ContextArgs {
  std::optional<std::string> meeting_id;
  std::string text;
};
constexpr auto kContextArgs = json::Fields{json::req("meetingId", &ContextArgs::meeting_id), json::req("text", &ContextArgs::text)};

// Confirming a speaker and rejecting a suggestion take the same two values, so both commands use
// this struct. The local id goes to the library together with its meeting id.
struct SpeakerArgs {
  std::string meeting_id;
  std::uint64_t local_id = 0;
};
constexpr auto kSpeakerArgs = json::Fields{json::req("meetingId", &SpeakerArgs::meeting_id), json::req("localId", &SpeakerArgs::local_id)};

struct NameSpeakerArgs {
  std::string meeting_id;
  std::uint64_t local_id = 0;
  std::string name;
  bool remember = false;
};
constexpr auto kNameSpeakerArgs = json::Fields{json::req("meetingId", &NameSpeakerArgs::meeting_id), json::req("localId", &NameSpeakerArgs::local_id),
                                               json::req("name", &NameSpeakerArgs::name), json::req("remember", &NameSpeakerArgs::remember)};

struct GiveWordsArgs {
  std::string meeting_id;
  std::vector<GivePiece> pieces;
  MeetingRowsTarget to;
};
constexpr auto kGiveWordsArgs = json::Fields{json::req("meetingId", &GiveWordsArgs::meeting_id), json::req("pieces", &GiveWordsArgs::pieces),
                                             json::req("to", &GiveWordsArgs::to)};

// Both numbers have the same type, so swapping them would compile and merge in the wrong
// direction. The names and keys are what keep the two apart.
struct MergeSpeakersArgs {
  std::string meeting_id;
  std::uint64_t from_local = 0;
  std::uint64_t into_local = 0;
};
constexpr auto kMergeSpeakersArgs = json::Fields{json::req("meetingId", &MergeSpeakersArgs::meeting_id),
                                                 json::req("fromLocal", &MergeSpeakersArgs::from_local),
                                                 json::req("intoLocal", &MergeSpeakersArgs::into_local)};

struct PersonArgs {
  std::string person_id;
};
constexpr auto kPersonArgs = json::Fields{json::req("personId", &PersonArgs::person_id)};

struct RenameVoiceArgs {
  std::string person_id;
  std::string name;
};
constexpr auto kRenameVoiceArgs = json::Fields{json::req("personId", &RenameVoiceArgs::person_id), json::req("name", &RenameVoiceArgs::name)};

// This id is 32 bits wide, unlike the 64-bit local ids above, and matches the parameter of the
// shared `voice_edit` helper that receives it.
struct DeleteVoiceprintArgs {
  std::string person_id;
  std::uint32_t voiceprint_id = 0;
};
constexpr auto kDeleteVoiceprintArgs = json::Fields{json::req("personId", &DeleteVoiceprintArgs::person_id),
                                                    json::req("voiceprintId", &DeleteVoiceprintArgs::voiceprint_id)};

// Two people, not two names. `from` takes the place of the edited person in the shared edit call,
// and `into` travels in its text argument.
struct MergeVoicesArgs {
  std::string from;
  std::string into;
};
constexpr auto kMergeVoicesArgs = json::Fields{json::req("from", &MergeVoicesArgs::from), json::req("into", &MergeVoicesArgs::into)};

// Yields a reference to the one shared state, not a copy, so that its lock and pending values are
// the same for all handlers. The command name is typed by hand at each call and has to be kept
// equal to the registered name.
Answer<std::reference_wrapper<MeetingState>> state_of(shell::App& app, std::string_view command) {
  return commands::need_state(app.states().meetings, "state", command);
}

// Describes a description that belongs to no stored meeting yet. The changed flag is fixed at
// false because there are no notes that could have been written from an older text. The limits
// come along so that the reply has the same shape as for a stored meeting.
records::MeetingContextView pending_context_view(std::string text) {
  return records::MeetingContextView{std::move(text), false, kDescriptionWordLimit, kDescriptionCharLimit};
}

Answer<records::MeetingDetail> meeting_detail(shell::App& app, MeetingIdArgs args) {
  auto state = state_of(app, "meeting_detail");
  if (!state) return std::unexpected(std::move(state.error()));
  // This failure ends the command, unlike the one for saved voices just below: without the meeting
  // store there is no page to build.
  auto store = open_meeting_store(*state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  // Without the saved voices the page still comes, with no voiceprint counts.
  auto speakers = open_speaker_store(*state, app);
  // A null pointer stands for a speaker store that did not open, and its error text is dropped.
  // The view function therefore has to accept null here.
  return meeting_detail_view(**store, speakers ? speakers->get() : nullptr, args.meeting_id, meeting_user_name(app));
}

Answer<records::InviteChoice> meeting_invite(shell::App& app, MeetingIdArgs args) {
  auto state = state_of(app, "meeting_invite");
  if (!state) return std::unexpected(std::move(state.error()));
  auto store = open_meeting_store(*state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  auto row = (*store)->get_meeting(args.meeting_id);
  // The read has two layers. An outer failure means the store could not read, while an empty inner
  // value means there is no row for this id. The second case gets its text from the shared state,
  // so a live meeting that has no row yet can be told apart from one that is gone.
  if (!row) return std::unexpected(meeting_store_error_text(row.error()));
  if (!*row) return std::unexpected(missing_meeting_message(*state, args.meeting_id));
  return invite_view(**row);
}

Answer<std::optional<std::string>> set_meeting_project(shell::App& app, ProjectArgs args) {
  auto state = state_of(app, "set_meeting_project");
  if (!state) return std::unexpected(std::move(state.error()));
  // Opened before the two paths split, because the pending path needs the store as well: the name
  // is settled against it even when no meeting is given.
  auto store = open_meeting_store(*state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  // A missing project and an empty one become the same "" here, so the filing functions have a
  // single form of "none" to deal with.
  const std::string typed = args.project.value_or("");
  std::optional<std::string> filed;
  if (args.meeting_id) {
    // The result is the name as filed, which may differ from what was typed, and it is what the
    // caller gets back.
    auto set = export_::set_project_filing(**store, *args.meeting_id, typed);
    if (!set) return std::unexpected(meeting_error_message(*state, *args.meeting_id, set.error()));
    filed = std::move(*set);
  } else {
    auto name = export_::canonical_project_name(**store, typed, std::nullopt);
    if (!name) return std::unexpected(meeting_error_message(*state, std::nullopt, name.error()));
    // The name is handed over before the next line moves it into the result; the other way round,
    // an emptied string could be kept as pending. If it cannot be held, the command fails and no
    // use is recorded.
    if (auto held = set_pending_meeting_project(*state, *name); !held) return std::unexpected(std::move(held.error()));
    filed = std::move(*name);
  }
  // Reached only after the project was stored or held. An empty result means no project is set
  // now, and that does not count as a use.
  if (filed) record_feature_use(app, velto_core::telemetry::FeatureUse::ProjectSet);
  return filed;
}

Answer<std::optional<std::string>> get_meeting_project(shell::App& app, OptionalMeetingArgs args) {
  auto state = state_of(app, "get_meeting_project");
  if (!state) return std::unexpected(std::move(state.error()));
  // The pending path needs no store, so it answers even when the store cannot be opened. The value
  // is copied into the result while the lock is still held, since the guard is released only after
  // the return value is built.
  if (!args.meeting_id) {
    velto_base::sync::LockGuard lock(state->get().lock);
    return state->get().pending_project;
  }
  auto store = open_meeting_store(*state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  auto row = (*store)->get_meeting(*args.meeting_id);
  if (!row) return std::unexpected(meeting_store_error_text(row.error()));
  if (!*row) return std::unexpected(missing_meeting_message(*state, *args.meeting_id));
  return (*row)->filing.project;
}

Answer<records::MeetingContextView> set_meeting_context(shell::App& app, ContextArgs args) {
  auto state = state_of(app, "set_meeting_context");
  if (!state) return std::unexpected(std::move(state.error()));
  // Checked before anything else, whichever meeting it is for.
  auto trimmed = validate_meeting_description(args.text);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  records::MeetingContextView view;
  // From here on the trimmed text is used, not the raw argument. Both paths pass it without moving
  // from it, because the usage check at the end still reads it.
  if (!args.meeting_id) {
    if (auto held = set_pending_meeting_description(*state, *trimmed); !held) return std::unexpected(std::move(held.error()));
    view = pending_context_view(*trimmed);
  } else {
    auto store = open_meeting_store(*state, app);
    if (!store) return std::unexpected(std::move(store.error()));
    auto stored = store_meeting_description(**store, *args.meeting_id, *trimmed);
    if (!stored) {
      // A missing row is picked out from the other store errors so that it gets the message that
      // knows about a live meeting. The remaining kinds use the store's general text.
      if (stored.error().kind == mstore::MeetingStoreError::Kind::NoMeeting) {
        return std::unexpected(missing_meeting_message(*state, *args.meeting_id));
      }
      return std::unexpected(meeting_store_error_text(stored.error()));
    }
    view = std::move(*stored);
  }
  // Clearing a description is a valid edit but is not counted as a use. Text made only of blanks
  // is judged after trimming.
  if (!trimmed->empty()) record_feature_use(app, velto_core::telemetry::FeatureUse::MeetingDescription);
  return view;
}

Answer<records::MeetingContextView> get_meeting_context(shell::App& app, OptionalMeetingArgs args) {
  auto state = state_of(app, "get_meeting_context");
  if (!state) return std::unexpected(std::move(state.error()));
  if (!args.meeting_id) {
    // Held while the pending text is copied into the argument of the view, so a change made under
    // the same lock cannot happen halfway through the copy.
    velto_base::sync::LockGuard lock(state->get().lock);
    return pending_context_view(state->get().pending_description);
  }
  auto store = open_meeting_store(*state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  auto row = (*store)->get_meeting(*args.meeting_id);
  if (!row) return std::unexpected(meeting_store_error_text(row.error()));
  if (!*row) return std::unexpected(missing_meeting_message(*state, *args.meeting_id));
  auto notes = (*store)->get_notes_record(*args.meeting_id);
  if (!notes) return std::unexpected(meeting_store_error_text(notes.error()));
  // The flag is true only if notes exist and were written from another revision of the context.
  // With notes at revision 1 and the row at revision 2 it is true; with both at 2, or with no
  // notes at all, it is false. The pointer test comes first because without notes there is no
  // revision to read.
  return records::MeetingContextView{(*row)->context.text, *notes && (*notes)->context_rev != (*row)->context.rev, kDescriptionWordLimit,
                                     kDescriptionCharLimit};
}

}  // namespace

// Called with the registry to fill it. The strings are the public command names that callers use,
// and the template arguments give the input and output types, so changing either one changes what
// callers see. Short handlers are written in place, while the longer ones above are passed by
// name.
void add_meeting_library_commands(commands::Registry& registry) {
  add_after_meeting_commands(registry);
  registry.add<std::vector<records::MeetingListItem>>("list_meetings", [](shell::App& app) -> Answer<std::vector<records::MeetingListItem>> {
    auto state = state_of(app, "list_meetings");
    if (!state) return std::unexpected(std::move(state.error()));
    auto store = open_meeting_store(*state, app);
    if (!store) return std::unexpected(std::move(store.error()));
    return meeting_list_rows(**store, meeting_user_name(app));
  });
  // Kept apart from the ordinary list so that a damaged row or a recording without a row does not
  // make that list fail, yet stays visible and can be deleted by id.
  registry.add<std::vector<records::UnreadableMeeting>>(
      "list_unreadable_meetings", [](shell::App& app) -> Answer<std::vector<records::UnreadableMeeting>> {
        auto state = state_of(app, "list_unreadable_meetings");
        if (!state) return std::unexpected(std::move(state.error()));
        auto store = open_meeting_store(*state, app);
        if (!store) return std::unexpected(std::move(store.error()));
        return unreadable_meetings(**store);
      });
  registry.add<MeetingIdArgs, records::MeetingDetail>("meeting_detail", kMeetingIdArgs, meeting_detail);
  registry.add<MeetingIdArgs, records::InviteChoice>("meeting_invite", kMeetingIdArgs, meeting_invite);
  // Answers with list rows instead of a bare success. The store is not opened here; the state and
  // app are handed on, and the called function takes care of it.
  registry.add<MeetingIdArgs, std::vector<records::MeetingListItem>>(
      "delete_meeting", kMeetingIdArgs, [](shell::App& app, MeetingIdArgs args) -> Answer<std::vector<records::MeetingListItem>> {
        auto state = state_of(app, "delete_meeting");
        if (!state) return std::unexpected(std::move(state.error()));
        return delete_meeting_blocking(*state, app, args.meeting_id);
      });
  registry.add<MarkdownArgs, std::string>("copy_meeting_markdown", kMarkdownArgs, [](shell::App& app, MarkdownArgs args) -> Answer<std::string> {
    auto state = state_of(app, "copy_meeting_markdown");
    if (!state) return std::unexpected(std::move(state.error()));
    return meeting_markdown_text(*state, app, args.meeting_id, args.with_transcript);
  });
  // Unlike the copy command, this one does no state lookup of its own and passes the result of the
  // export function straight through. The text may be absent even on success, so callers have to
  // handle an empty answer.
  registry.add<MarkdownArgs, std::optional<std::string>>("export_meeting_markdown", kMarkdownArgs, [](shell::App& app, MarkdownArgs args) {
    return export_meeting_markdown(app, args.meeting_id, args.with_transcript);
  });
  registry.add<ProjectMarkdownArgs, commands::RawJson>("export_project_folder", kProjectMarkdownArgs, [](shell::App& app, ProjectMarkdownArgs args) {
    return export_project_folder(app, args.project, args.with_transcript);
  });
  registry.add<ProjectMarkdownArgs, std::string>(
      "copy_project_markdown", kProjectMarkdownArgs, [](shell::App& app, ProjectMarkdownArgs args) -> Answer<std::string> {
        auto state = state_of(app, "copy_project_markdown");
        if (!state) return std::unexpected(std::move(state.error()));
        auto store = open_meeting_store(*state, app);
        if (!store) return std::unexpected(std::move(store.error()));
        // The meetings are gathered first and rendered in one go, so a failure while reading gives
        // an error and never half a document.
        auto bundles = project_meeting_bundles(**store, args.project);
        if (!bundles) return std::unexpected(std::move(bundles.error()));
        return export_::render_project_markdown(args.project, *bundles, args.with_transcript, meeting_user_name(app));
      });
  registry.add<AddItemArgs, records::ActionItemView>(
      "add_action_item", kAddItemArgs, [](shell::App& app, AddItemArgs args) -> Answer<records::ActionItemView> {
        auto state = state_of(app, "add_action_item");
        if (!state) return std::unexpected(std::move(state.error()));
        return add_action_item_blocking(*state, app, args.meeting_id, args.text);
      });
  registry.add<ItemStateArgs, Done>("set_action_item_state", kItemStateArgs, [](shell::App& app, ItemStateArgs args) -> Answer<Done> {
    auto state = state_of(app, "set_action_item_state");
    if (!state) return std::unexpected(std::move(state.error()));
    // The called function's success carries nothing the caller needs, so it is replaced by `Done`.
    // The edits below that answer with `Done` use the same form.
    if (auto r = set_action_item_state_blocking(*state, app, args.meeting_id, args.seq, args.state); !r) return std::unexpected(r.error());
    return Done{};
  });
  registry.add<ItemAssigneeArgs, Done>(
      "set_action_item_assignee", kItemAssigneeArgs, [](shell::App& app, ItemAssigneeArgs args) -> Answer<Done> {
        auto state = state_of(app, "set_action_item_assignee");
        if (!state) return std::unexpected(std::move(state.error()));
        auto r = set_action_item_assignee_blocking(*state, app, args.meeting_id, args.seq, args.assignee);
        if (!r) return std::unexpected(r.error());
        return Done{};
      });
  registry.add<TagsArgs, std::vector<std::string>>(
      "set_meeting_tags", kTagsArgs, [](shell::App& app, TagsArgs args) -> Answer<std::vector<std::string>> {
        auto state = state_of(app, "set_meeting_tags");
        if (!state) return std::unexpected(std::move(state.error()));
        auto store = open_meeting_store(*state, app);
        if (!store) return std::unexpected(std::move(store.error()));
        // The answer is the list returned by the filing function, not the one that was sent, so
        // callers should show the reply. It is moved out of the local result to save copying the
        // strings.
        auto tags = export_::set_tags_filing(**store, args.meeting_id, args.tags);
        if (!tags) return std::unexpected(meeting_error_message(*state, args.meeting_id, tags.error()));
        return std::move(*tags);
      });
  registry.add<ProjectArgs, std::optional<std::string>>("set_meeting_project", kProjectArgs, set_meeting_project);
  registry.add<OptionalMeetingArgs, std::optional<std::string>>("get_meeting_project", kOptionalMeetingArgs, get_meeting_project);
  registry.add<ContextArgs, records::MeetingContextView>("set_meeting_context", kContextArgs, set_meeting_context);
  registry.add<OptionalMeetingArgs, records::MeetingContextView>("get_meeting_context", kOptionalMeetingArgs, get_meeting_context);
  registry.add<MeetingIdArgs, std::vector<records::SpeakerView>>(
      "meeting_speakers", kMeetingIdArgs, [](shell::App& app, MeetingIdArgs args) -> Answer<std::vector<records::SpeakerView>> {
        auto state = state_of(app, "meeting_speakers");
        if (!state) return std::unexpected(std::move(state.error()));
        return meeting_speakers_blocking(*state, app, args.meeting_id);
      });
  // Answers with a notice instead of `Done`, as confirming a speaker does, so naming can succeed
  // and still have something to tell the user. `remember` is passed on unchanged.
  registry.add<NameSpeakerArgs, SpeakerNotice>("name_meeting_speaker", kNameSpeakerArgs,
                                               [](shell::App& app, NameSpeakerArgs args) -> Answer<SpeakerNotice> {
                                                 auto state = state_of(app, "name_meeting_speaker");
                                                 if (!state) return std::unexpected(std::move(state.error()));
                                                 return name_meeting_speaker_blocking(*state, app, args.meeting_id, args.local_id,
                                                                                      args.name, args.remember);
                                               });
  registry.add<SpeakerArgs, SpeakerNotice>("confirm_meeting_speaker", kSpeakerArgs, [](shell::App& app, SpeakerArgs args) -> Answer<SpeakerNotice> {
    auto state = state_of(app, "confirm_meeting_speaker");
    if (!state) return std::unexpected(std::move(state.error()));
    return confirm_meeting_speaker_blocking(*state, app, args.meeting_id, args.local_id);
  });
  // Takes the same input as confirming but has no notice to return, so success is reduced to
  // `Done`.
  registry.add<SpeakerArgs, Done>("reject_meeting_speaker_suggestion", kSpeakerArgs, [](shell::App& app, SpeakerArgs args) -> Answer<Done> {
    auto state = state_of(app, "reject_meeting_speaker_suggestion");
    if (!state) return std::unexpected(std::move(state.error()));
    if (auto r = reject_meeting_speaker_suggestion_blocking(*state, app, args.meeting_id, args.local_id); !r) return std::unexpected(r.error());
    return Done{};
  });
  // The pieces and their target go to the library in a single call, so this handler never sees the
  // words given piece by piece. The answer is a list of strings, passed back as it comes.
  registry.add<GiveWordsArgs, std::vector<std::string>>(
      "give_meeting_words", kGiveWordsArgs, [](shell::App& app, GiveWordsArgs args) -> Answer<std::vector<std::string>> {
        auto state = state_of(app, "give_meeting_words");
        if (!state) return std::unexpected(std::move(state.error()));
        return give_meeting_words_blocking(*state, app, args.meeting_id, args.pieces, args.to);
      });
  registry.add<MergeSpeakersArgs, Done>("merge_meeting_speakers", kMergeSpeakersArgs, [](shell::App& app, MergeSpeakersArgs args) -> Answer<Done> {
    auto state = state_of(app, "merge_meeting_speakers");
    if (!state) return std::unexpected(std::move(state.error()));
    // The order of the last two arguments decides which speaker is merged into which: first the
    // one given up, then the one kept.
    if (auto r = merge_meeting_speakers_blocking(*state, app, args.meeting_id, args.from_local, args.into_local); !r) {
      return std::unexpected(r.error());
    }
    return Done{};
  });
  registry.add<std::vector<records::SavedVoiceView>>("list_saved_voices", [](shell::App& app) -> Answer<std::vector<records::SavedVoiceView>> {
    auto state = state_of(app, "list_saved_voices");
    if (!state) return std::unexpected(std::move(state.error()));
    return list_saved_voices_blocking(*state, app);
  });
  registry.add<PersonArgs, records::SavedVoiceDetail>("saved_voice_detail", kPersonArgs,
                                                      [](shell::App& app, PersonArgs args) -> Answer<records::SavedVoiceDetail> {
                                                        auto state = state_of(app, "saved_voice_detail");
                                                        if (!state) return std::unexpected(std::move(state.error()));
                                                        return saved_voice_detail_blocking(*state, app, args.person_id);
                                                      });
  // One body for the four edits of saved voices, which differ only in the edit kind and in which
  // arguments carry meaning. The unused ones are filled with an empty text or 0. The command name
  // is a parameter because the state lookup needs the name of the command that is really running.
  auto voice_edit = [](const char* command, shell::App& app, SavedVoiceEdit edit, std::string_view person, std::string_view text,
                       std::uint32_t voiceprint) -> Answer<Done> {
    auto state = state_of(app, command);
    if (!state) return std::unexpected(std::move(state.error()));
    if (auto r = edit_saved_voice(*state, app, edit, person, text, voiceprint); !r) return std::unexpected(r.error());
    return Done{};
  };
  // The helper is captured by copy because the registered handler outlives this function; a
  // reference to the local would dangle once registration is over. The views passed on point into
  // `args`, which lives until the edit has returned.
  registry.add<RenameVoiceArgs, Done>("rename_saved_voice", kRenameVoiceArgs, [voice_edit](shell::App& app, RenameVoiceArgs args) {
    return voice_edit("rename_saved_voice", app, SavedVoiceEdit::Rename, args.person_id, args.name, 0);
  });
  registry.add<PersonArgs, Done>("forget_saved_voice", kPersonArgs, [voice_edit](shell::App& app, PersonArgs args) {
    return voice_edit("forget_saved_voice", app, SavedVoiceEdit::Forget, args.person_id, {}, 0);
  });
  // The only one of the four edits with a real voiceprint id; the text stays empty.
  registry.add<DeleteVoiceprintArgs, Done>("delete_voiceprint", kDeleteVoiceprintArgs, [voice_edit](shell::App& app, DeleteVoiceprintArgs args) {
    return voice_edit("delete_voiceprint", app, SavedVoiceEdit::DeleteVoiceprint, args.person_id, {}, args.voiceprint_id);
  });
  // The person to merge away goes in as the person and the one to keep goes in as the text, so for
  // this edit the text argument is an id and not a name.
  registry.add<MergeVoicesArgs, Done>("merge_saved_voices", kMergeVoicesArgs, [voice_edit](shell::App& app, MergeVoicesArgs args) {
    return voice_edit("merge_saved_voices", app, SavedVoiceEdit::Merge, args.from, args.into, 0);
  });
  // Takes no input, so callers get the project entries for the whole store and not for one
  // meeting.
  registry.add<std::vector<records::ProjectEntry>>("meeting_projects", [](shell::App& app) -> Answer<std::vector<records::ProjectEntry>> {
    auto state = state_of(app, "meeting_projects");
    if (!state) return std::unexpected(std::move(state.error()));
    auto store = open_meeting_store(*state, app);
    if (!store) return std::unexpected(std::move(store.error()));
    return meeting_project_names_blocking(**store);
  });
}

}  // namespace velto_app_lib::meeting::library
