/*
 * Carries out what can be done with a meeting after it has ended: writing its notes again, telling
 * whether a model can write them, and exporting one meeting or a whole project as Markdown. Each
 * operation gets the meetings state and store first and turns a failure into a sentence in the
 * error value. Notes regeneration only requests a pass from the shared notes job, while the
 * exports do their writing before they return. The end of the file fixes the JSON names under
 * which arguments and answers travel.
 */
#include "velto_app_lib/meeting/library/after_meeting_commands.hpp"

#include <charconv>

#include <fmt/format.h>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/records/choices.hpp"
#include "velto_app_lib/settings/notes_model.hpp"
#include "velto_app_lib/meeting/state/idle_work.hpp"
#include "velto_app_lib/meeting/state/notes_job.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/meeting/library/library_views.hpp"
#include "velto_app_lib/meeting/library/meeting_library.hpp"
#include "velto_app_lib/shell/file_dialogs.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/export/markdown.hpp"
#include "velto_core/meeting/meeting_context.hpp"
#include "velto_core/meeting/recover/recover.hpp"
#include "velto_core/telemetry/signals.hpp"

namespace velto_app_lib::meeting::library {

namespace {

namespace json = velto_base::json;
namespace notes = velto_core::meeting::notes;
namespace tel = velto_core::telemetry;
using commands::Done;

template <class T>
using Answer = std::expected<T, std::string>;

struct RegenerateArgs {
  std::string meeting_id;
  bool keep_items = false;
};
// Both keys are declared as required; the false default of keep_items does not make keepItems
// optional.
constexpr auto kRegenerateArgs =
    json::Fields{json::req("meetingId", &RegenerateArgs::meeting_id), json::req("keepItems", &RegenerateArgs::keep_items)};

// The running flag is not tied to a meeting, so recovery of one meeting holds back notes for all.
// Interrupted counts as settled, just like Complete.
bool notes_gate(const velto_core::meeting::recover::RecoveryState& recovery, const mstore::MeetingState& state) {
  // Only a meeting whose work after the stop is over, and never while recovery finishes one.
  if (recovery.running.load()) return false;
  return state.kind == mstore::MeetingState::Kind::Complete || state.kind == mstore::MeetingState::Kind::Interrupted;
}

// Refusals run from cheap to costly: live meeting and dictation first, then the store, the row and
// the transcript. Done means that the pass was accepted, not that the notes are written.
Answer<Done> regenerate_meeting_notes(shell::App& app, RegenerateArgs args) {
  auto state = app.states().meetings;
  // A null state slips past this test and is refused by need_state below, before anything
  // dereferences it.
  if (state && meeting::live_meeting_id(*state)) return std::unexpected(std::string("A meeting is being recorded. Try again when it has stopped."));
  if (app.process().capture->in_flight.load() != 0) return std::unexpected(std::string("A dictation is in progress. Try again in a moment."));
  auto need = commands::need_state(state, "state", "regenerate_meeting_notes");
  if (!need) return std::unexpected(std::move(need.error()));
  auto store = meeting::open_meeting_store(*state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  // Two layers of result: the outer one fails when the store cannot be read, the inner one is
  // empty when no such meeting exists.
  auto row = (*store)->get_meeting(args.meeting_id);
  if (!row) return std::unexpected(meeting_store_error_text(row.error()));
  if (!*row) return std::unexpected(std::string("That meeting is no longer here."));
  auto lines = (*store)->read_transcript(args.meeting_id);
  if (!lines) return std::unexpected(meeting_store_error_text(lines.error()));
  if (lines->empty()) return std::unexpected(std::string("This meeting has no transcript to summarise."));
  auto job = meeting::notes_job_handle(app);
  if (!job) return std::unexpected(std::move(job.error()));
  // The handle can exist while the job inside it is not set, and that is answered as meetings
  // being unavailable.
  if (!(*job)->job) return std::unexpected(std::string(meeting::kMeetingsUnavailable));
  // The gate goes along with the request so that the job can apply it to the meeting's state. It
  // holds its own copy of the recovery pointer instead of referring to the local `state`. With
  // keepItems true only the summary is redone.
  const auto outcome = (*job)->job->request_notes_pass(args.meeting_id,
                                                       args.keep_items ? mstore::NotesScope::SummaryOnly : mstore::NotesScope::Full,
                                                       [recovery = state->recovery_state](const mstore::MeetingState& s) {
                                                         return notes_gate(*recovery, s);
                                                       });
  if (outcome.kind == notes::NotesRequestOutcome::Kind::Requested) return Done{};
  return std::unexpected(notes_regenerate_refusal_message(args.meeting_id, outcome));
}

// The initialisers are positional: kind, bytes, total gigabytes, reason, destination. At most one
// of the last four is filled, depending on the kind, so a new member in the middle would shift the
// values in every return here.
NotesCapability capability_of(const settings::NotesModelStatus& status) {
  const std::string detail = status.detail.value_or("");
  using K = NotesCapabilityKind;
  switch (status.kind) {
    case settings::NotesModelKind::LocalReady: return {K::Ready, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    case settings::NotesModelKind::LocalMissing:
      // A missing model whose details are unknown reports 0 bytes, as does the case without a
      // local server.
      return {K::ModelMissing, status.model ? status.model->size_bytes : 0, std::nullopt, std::nullopt, std::nullopt};
    case settings::NotesModelKind::NoLocalServer: return {K::ModelMissing, 0, std::nullopt, std::nullopt, std::nullopt};
    case settings::NotesModelKind::TooLittleMemory: {
      std::uint64_t gb = 0;
      // Reads the leading digits only: "16" gives 16, and text that does not start with a digit
      // leaves 0.
      std::from_chars(detail.data(), detail.data() + detail.size(), gb);
      return {K::MemoryTooLow, std::nullopt, gb, std::nullopt, std::nullopt};
    }
    case settings::NotesModelKind::Refused: return {K::RemoteUnavailable, std::nullopt, std::nullopt, detail, std::nullopt};
    case settings::NotesModelKind::Remote:
      // For a remote model the detail is either this marker or the provider, which is passed on as
      // the cloud destination.
      if (detail == "own_server") {
        return {K::RemoteReady, std::nullopt, std::nullopt, std::nullopt, NotesDestination{NotesDestinationKind::OwnServer, std::nullopt}};
      }
      return {K::RemoteReady, std::nullopt, std::nullopt, std::nullopt, NotesDestination{NotesDestinationKind::Cloud, detail}};
  }
  // Reached only by a value outside the cases above; it is then treated as a missing model.
  return {K::ModelMissing, 0, std::nullopt, std::nullopt, std::nullopt};
}

// The status is read once, and the model, capability and blocker all come from that reading, so
// they cannot contradict each other. Without a model the id and name are empty strings.
Answer<NotesModelView> meeting_notes_model_status(shell::App& app) {
  const auto status = meeting::notes_model_status_now(app);
  NotesModelView v{status.model ? status.model->model_id : "", status.model ? status.model->display_name : "",
                   capability_of(status), std::nullopt};
  // When no model can write notes: what is missing and the page that fixes it.
  if (auto blocker = settings::notes_blocker(status)) v.blocker = NotesBlockerView{blocker->sentence, blocker->fix};
  return v;
}

}  // namespace

// There are three outcomes: an error, an empty optional when no place was chosen, and the path of
// the saved file. The text is made before the dialog opens, so a meeting that cannot be exported
// fails without asking for a place.
std::expected<std::optional<std::string>, std::string> export_meeting_markdown(shell::App& app, std::string_view meeting_id,
                                                                                bool with_transcript) {
  auto state = commands::need_state(app.states().meetings, "state", "export_meeting_markdown");
  if (!state) return std::unexpected(std::move(state.error()));
  auto text = meeting_markdown_text(*state, app, meeting_id, with_transcript);
  if (!text) return std::unexpected(std::move(text.error()));
  auto path = shell::ask_for_place(app, [&](velto_platform::desktop::FileChooser& chooser) {
    return chooser.save_file({with_transcript ? "Meeting transcript.md" : "Meeting notes.md", "Markdown", {"md"}});
  });
  if (!path) return std::unexpected(std::move(path.error()));
  if (!*path) return std::optional<std::string>{};
  if (auto written = replace_file_contents(**path, *text); !written) return std::unexpected("Could not save the file: " + written.error());
  // Reached only after the file was written, so neither the record nor the usage count includes
  // failed or abandoned exports.
  velto_base::logging::info("velto_app::meeting", "meeting transcript exported", {{"meeting_id", meeting_id}, {"path", (*path)->string()}});
  record_feature_use(app, tel::FeatureUse::MeetingExport);
  return std::optional<std::string>((*path)->string());
}

// As with a single meeting, the content is collected before the folder is asked for, and an empty
// optional means that none was chosen. The answer holds the folder and the number of files the
// writer reported.
std::expected<std::optional<ProjectExport>, std::string> export_project_folder(shell::App& app, std::string_view project,
                                                                                bool with_transcript) {
  auto state = commands::need_state(app.states().meetings, "state", "export_project_folder");
  if (!state) return std::unexpected(std::move(state.error()));
  auto store = meeting::open_meeting_store(*state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  auto bundles = project_meeting_bundles(**store, project);
  if (!bundles) return std::unexpected(std::move(bundles.error()));
  auto folder = shell::ask_for_place(app, [&](velto_platform::desktop::FileChooser& chooser) {
    return chooser.choose_folder({"Choose a folder for " + std::string(project)});
  });
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (!*folder) return std::nullopt;
  auto written = write_project_markdown_files(**folder, *bundles, with_transcript, meeting_user_name(app));
  if (!written) return std::unexpected(project_files_save_error(written.error()));
  velto_base::logging::info("velto_app::meeting", "project exported", {{"files", *written}});
  return ProjectExport{(*folder)->string(), static_cast<std::uint32_t>(*written)};
}

std::string project_files_save_error(std::string_view error) { return "Could not save the files: " + std::string(error); }

// Makes two texts from one refusal: `shown` goes to the log, `sentence` to the user. For a pass
// busy with m-2 the log names m-2, while the user reads only that a pass is already running.
std::string notes_regenerate_refusal_message(std::string_view meeting_id, const notes::NotesRequestOutcome& refusal) {
  std::string shown;
  std::string sentence;
  switch (refusal.kind) {
    case notes::NotesRequestOutcome::Kind::Busy:
      shown = "a notes pass for " + refusal.busy_meeting_id + " is already running";
      sentence = "A notes pass is already running. Try again in a moment.";
      break;
    case notes::NotesRequestOutcome::Kind::Recording:
      shown = "a capture is in flight";
      sentence = "A recording is in progress. Try again in a moment.";
      break;
    // Requested is no refusal, and regenerate_meeting_notes returns before it could get here. It
    // shares this branch so that the switch covers it and both texts are set.
    case notes::NotesRequestOutcome::Kind::Requested:
    case notes::NotesRequestOutcome::Kind::NotReady:
      shown = "the meeting has not settled";
      sentence = "Velto is still finishing a meeting. Try again in a moment.";
      break;
  }
  velto_base::logging::info("velto_app::meeting", "notes regenerate refused", {{"meeting_id", meeting_id}, {"refused", shown}});
  return sentence;
}

// The command names and the argument keys are what callers send, so renaming either breaks them.
// The status command takes no arguments and is therefore added without a field list.
void add_after_meeting_commands(commands::Registry& registry) {
  registry.add<RegenerateArgs, Done>("regenerate_meeting_notes", kRegenerateArgs, regenerate_meeting_notes);
  registry.add<NotesModelView>("meeting_notes_model_status", meeting_notes_model_status);
}

}  // namespace velto_app_lib::meeting::library

// The specialisations stand outside the library namespace because C++ allows them only in a
// namespace that encloses the template's own. The strings are the values used in JSON; an
// enumerator can be renamed freely, its string cannot.
template <>
struct velto_base::json::Codec<velto_app_lib::meeting::library::NotesCapabilityKind>
    : velto_base::json::EnumCodec<velto_app_lib::meeting::library::NotesCapabilityKind> {
  using E = velto_app_lib::meeting::library::NotesCapabilityKind;
  static constexpr std::string_view expecting = "enum NotesCapabilityKind";
  static constexpr velto_base::json::Name<E> names[] = {{"ready", E::Ready},
                                                        {"modelMissing", E::ModelMissing},
                                                        {"memoryTooLow", E::MemoryTooLow},
                                                        {"remoteUnavailable", E::RemoteUnavailable},
                                                        {"remoteReady", E::RemoteReady}};
};
template <>
struct velto_base::json::Codec<velto_app_lib::meeting::library::NotesDestinationKind>
    : velto_base::json::EnumCodec<velto_app_lib::meeting::library::NotesDestinationKind> {
  using E = velto_app_lib::meeting::library::NotesDestinationKind;
  static constexpr std::string_view expecting = "enum NotesDestinationKind";
  static constexpr velto_base::json::Name<E> names[] = {{"cloud", E::Cloud}, {"ownServer", E::OwnServer}};
};

namespace velto_app_lib::meeting::library {
namespace {
// The macro below finds these tables by name, k followed by the record's type, so a table and its
// type must be renamed together.
constexpr auto kProjectExport = json::Fields{json::req("folder", &ProjectExport::folder), json::req("files", &ProjectExport::files)};
constexpr auto kNotesDestination =
    json::Fields{json::req("kind", &NotesDestination::kind), json::opt_omit("provider", &NotesDestination::provider)};
// Only the kind is required; the others are declared to be left out when empty. Too little memory
// with a total of 8 thus gives kind "memoryTooLow" and totalGb 8, with no bytes, reason or
// destination.
constexpr auto kNotesCapability = json::Fields{
    json::req("kind", &NotesCapability::kind),         json::opt_omit("bytes", &NotesCapability::bytes),
    json::opt_omit("totalGb", &NotesCapability::total_gb), json::opt_omit("reason", &NotesCapability::reason),
    json::opt_omit("destination", &NotesCapability::destination),
};
// Unlike the optional members above, blocker is declared as required although it may hold nothing.
constexpr auto kNotesModelView = json::Fields{json::req("modelId", &NotesModelView::model_id),
                                              json::req("displayName", &NotesModelView::display_name),
                                              json::req("capability", &NotesModelView::capability),
                                              json::req("blocker", &NotesModelView::blocker)};
constexpr auto kNotesBlockerView = json::Fields{json::req("sentence", &NotesBlockerView::sentence),
                                                json::req("page", &NotesBlockerView::page)};
}  // namespace
}  // namespace velto_app_lib::meeting::library

// VELTO_AFTER_RECORD(ProjectExport) ties that type to the label "struct ProjectExport" and to the
// table kProjectExport.
#define VELTO_AFTER_RECORD(T) \
  VELTO_JSON_RECORD(velto_app_lib::meeting::library::T, "struct " #T, velto_app_lib::meeting::library::k##T)
// Records held by others come first: the destination before the capability, and both the
// capability and the blocker before the model view that contains them.
VELTO_AFTER_RECORD(ProjectExport)
VELTO_AFTER_RECORD(NotesDestination)
VELTO_AFTER_RECORD(NotesCapability)
VELTO_AFTER_RECORD(NotesBlockerView)
VELTO_AFTER_RECORD(NotesModelView)
#undef VELTO_AFTER_RECORD
