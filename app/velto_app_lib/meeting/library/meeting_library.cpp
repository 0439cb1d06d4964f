/*
 * Runs the meeting library's edits, exports and deletes against the meeting store, and reads and
 * writes the JSON form of an assignee choice. Most operations follow one path: open the store
 * through the meeting state, read or change rows, then turn a store error into a sentence for the
 * interface. Action item edits meet in one helper that applies a small change function inside the
 * store's update. The next meeting's description and project live in the shared meeting state
 * instead, under its lock. Exports first gather whole meetings, then render Markdown and write it
 * with direct file calls relative to an opened folder.
 */
#include "velto_app_lib/meeting/library/meeting_library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <variant>

#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/meeting/library/library_views.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/meeting/export/markdown.hpp"
#include "velto_core/meeting/speaker_labels.hpp"
#include "velto_core/meeting/store/batch.hpp"
#include "velto_core/meeting/store/folders.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::meeting::library {

namespace {

namespace text = velto_base::text;
namespace export_ = velto_core::meeting::export_;

constexpr const char* kItemGone = "That action item is no longer here.";
// The longest file name the file systems we write to take.
constexpr std::size_t kMaxFileNameBytes = 255;
constexpr const char* kMeetingStarted = "A meeting has started, so this was not saved.";

// Clamps instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0 and
// show a huge project as empty.
std::uint32_t narrow_count(std::uint64_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(n);
}

// Changes one item in the store's own read-modify-write, so an edit never writes back an item
// that a notes pass replaced meanwhile.
std::expected<void, std::string> change_action_item(MeetingState& state, shell::App& app, std::string_view meeting_id, std::uint64_t seq,
                                                    const mstore::ActionItemChange& change) {
  auto store = open_meeting_store(state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  auto changed = (*store)->update_action_item(meeting_id, seq, change);
  if (!changed) return std::unexpected(meeting_store_error_text(changed.error()));
  // Two layers of result: the outer one is a failure of the store, the inner false means the store
  // worked but had no item with this number to change.
  if (!*changed) return std::unexpected(std::string(kItemGone));
  return {};
}

// Owns one descriptor and closes it on every way out of a scope; a negative number means there is
// nothing to close. Copying is barred because two owners would close the same number twice, and by
// the second close it could belong to another open file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership by leaving -1 behind, so the destructor does nothing. Callers use it to
  // close by hand where the result of the close matters.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Copies the text into a string at once, since a later strerror call may overwrite the buffer it
// points to.
std::string errno_text(int err) { return std::strerror(err); }

// A single write may take only part of the bytes, so the view shrinks by what was taken until it
// is empty: of 10 bytes with 4 accepted, the next call offers the last 6. Empty input succeeds
// without a call.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted call wrote nothing, so the same bytes are offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    // Zero bytes accepted for a non-empty request counts as a failure; going round again could
    // loop forever.
    if (n == 0) return std::unexpected(std::string("the file accepted no more bytes"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

void record_feature_use(shell::App& app, velto_core::telemetry::FeatureUse feature) {
  if (auto sink = app.states().services->sink()) {
    using velto_core::telemetry::UsageSignal;
    sink->record_usage_signal(UsageSignal{UsageSignal::Feature{feature}});
  }
}

// Takes settings_lock itself and builds the returned string before letting go, so the caller gets
// a copy that later settings changes don't touch. Missing settings, an unset name and a name of
// blanks alone all fall through to the default name.
std::string meeting_user_name(shell::App& app) {
  if (auto settings = app.states().settings) {
    velto_base::sync::LockGuard lock(settings->settings_lock);
    if (settings->config.user_name) {
      auto name = text::trim(*settings->config.user_name);
      if (!name.empty()) return std::string(name);
    }
  }
  return std::string(velto_core::meeting::kDefaultUserName);
}

std::expected<std::string, std::string> meeting_markdown_text(MeetingState& state, shell::App& app, std::string_view meeting_id,
                                                              bool with_transcript) {
  auto store = open_meeting_store(state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  auto bundle = mstore::read_meeting_with_parts(**store, meeting_id);
  if (!bundle) return std::unexpected(meeting_store_error_text(bundle.error()));
  // The read succeeded but found no meeting, which is kept apart from the store error above.
  if (!*bundle) return std::unexpected(std::string("That meeting is no longer here."));
  // Filing is left out of a single meeting's text, while the project export below turns it on.
  return export_::render_meeting_markdown(**bundle, {.transcript = with_transcript, .filing = false, .description = true},
                                          meeting_user_name(app));
}

// A typed name is trimmed and stored as text. A label is matched by working out, for each
// utterance, the label its speaker is shown under and comparing it exactly with the choice. The
// result holds the speaker's attribution and not the label, and a label that no utterance yields
// is refused.
std::expected<mstore::ActionItemPerson, std::string> resolve_action_item_assignee(std::span<const mstore::UtteranceRowView> utterances,
                                                                                 const std::vector<mstore::SpeakerAssignment>& rows,
                                                                                 const ActionItemAssigneeParam& param,
                                                                                 std::string_view user_name) {
  if (param.kind == ActionItemAssigneeParam::Kind::Text) {
    auto name = text::trim(param.value);
    if (name.empty()) return std::unexpected(std::string("Type a name, or pick one of the meeting's speakers."));
    return mstore::ActionItemPerson::of_text(std::string(name));
  }
  // Labels are computed once over the whole transcript, because the label of one utterance's
  // speaker can't be told from that utterance alone.
  const auto labels = mstore::system_speaker_labels_in_order(utterances);
  for (const auto& u : mstore::utterances_in_order(utterances)) {
    const auto& who = u.get().attribution;
    if (velto_core::meeting::speaker_row_for_label(who, rows, labels, user_name) == param.value) {
      // The first match is enough, since what is kept is who spoke and not which utterance it was.
      // The owned form is taken because the result outlives the rows being looked through.
      return mstore::ActionItemPerson::of_speaker(who.owned());
    }
  }
  return std::unexpected(fmt::format("This meeting has no speaker called \"{}\".", param.value));
}

std::expected<void, std::string> set_action_item_state_blocking(MeetingState& state, shell::App& app, std::string_view meeting_id,
                                                                std::uint64_t seq, mstore::ActionItemState item_state) {
  return change_action_item(state, app, meeting_id, seq, [item_state](mstore::ActionItem& item) {
    item.state = item_state;
    // Set even when the new state equals the old one: the user's touch is what counts as an edit.
    item.edited = true;
  });
}

std::expected<void, std::string> set_action_item_assignee_blocking(MeetingState& state, shell::App& app, std::string_view meeting_id,
                                                                   std::uint64_t seq, const ActionItemAssigneeParam& assignee) {
  auto store = open_meeting_store(state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  // The transcript and speaker rows are read for a typed name too, so a store failure here ends
  // the edit before anything is written.
  auto utterances = (*store)->read_transcript(meeting_id);
  if (!utterances) return std::unexpected(meeting_store_error_text(utterances.error()));
  auto rows = (*store)->list_speaker_rows(meeting_id);
  if (!rows) return std::unexpected(meeting_store_error_text(rows.error()));
  // The assignee is checked before the item is looked for.
  auto person = resolve_action_item_assignee(utterances->rows(), *rows, assignee, meeting_user_name(app));
  if (!person) return std::unexpected(std::move(person.error()));
  // Capturing by reference works because the change runs within this call, while the resolved
  // person is still alive.
  return change_action_item(state, app, meeting_id, seq, [&person](mstore::ActionItem& item) {
    item.assignee = *person;
    item.edited = true;
  });
}

std::expected<records::ActionItemView, std::string> add_action_item_blocking(MeetingState& state, shell::App& app,
                                                                            std::string_view meeting_id, std::string_view item_text) {
  auto store = open_meeting_store(state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  // Checked before the insert, so an unknown meeting gets its own sentence and no item is added
  // for it.
  if (auto row = require_meeting(**store, meeting_id); !row) return std::unexpected(std::move(row.error()));
  auto item = (*store)->add_action_item_row(meeting_id, item_text);
  if (!item) return std::unexpected("Could not add this action item: " + item.error().text());
  auto utterances = (*store)->read_transcript(meeting_id);
  if (!utterances) return std::unexpected(meeting_store_error_text(utterances.error()));
  auto rows = (*store)->list_speaker_rows(meeting_id);
  if (!rows) return std::unexpected(meeting_store_error_text(rows.error()));
  const auto labels = mstore::system_speaker_labels_in_order(utterances->rows());
  // The view builder works on lists, so the new item goes in as a list of one and its view is
  // taken from the front. It gets the same labels and user name that assignee matching uses, so a
  // speaker reads the same in both.
  return action_item_views({*item}, utterances->rows(), *rows, labels, meeting_user_name(app)).front();
}

// Both limits are measured after trimming and are inclusive: 150 words pass, 151 are refused.
// Length counts Unicode scalars and not bytes, so 1000 two-byte letters still fit. Words are
// checked first, so text over both limits gets the word sentence. Empty text passes and comes back
// empty.
std::expected<std::string, std::string> validate_meeting_description(std::string_view typed) {
  const auto trimmed = text::trim(typed);
  if (text::count_unicode_words(trimmed) > kDescriptionWordLimit) {
    return std::unexpected(fmt::format("Keep the description to {} words or fewer.", kDescriptionWordLimit));
  }
  if (text::count_scalars(trimmed) > kDescriptionCharLimit) {
    return std::unexpected(fmt::format("Keep the description to {} characters or fewer.", kDescriptionCharLimit));
  }
  return std::string(trimmed);
}

// Checks no limits itself, so callers pass text that validate_meeting_description has already
// trimmed and accepted.
mstore::StoreResult<records::MeetingContextView> store_meeting_description(mstore::MeetingStore& store, std::string_view meeting_id,
                                                                           std::string_view trimmed) {
  auto row = store.update_meeting(meeting_id, [trimmed](mstore::MeetingRecord& r) {
    velto_core::meeting::set_text_if_changed(r.context, trimmed);
  });
  if (!row) return std::unexpected(std::move(row.error()));
  auto notes = store.get_notes_record(meeting_id);
  if (!notes) return std::unexpected(std::move(notes.error()));
  // The second value tells whether the notes were made from another revision of the description:
  // notes at revision 3 with the row now at 4 give true. A meeting without notes gives false, as
  // nothing can be out of date.
  return records::MeetingContextView{row->context.text, *notes && (*notes)->context_rev != row->context.rev, kDescriptionWordLimit,
                                     kDescriptionCharLimit};
}

// The check and the write share one hold of the lock, so no other holder can set live or starting
// between them and have this text land after its meeting began.
std::expected<void, std::string> set_pending_meeting_description(MeetingState& state, std::string description) {
  velto_base::sync::LockGuard lock(state.lock);
  if (state.live || state.starting) return std::unexpected(std::string(kMeetingStarted));
  state.pending_description = std::move(description);
  return {};
}

// Follows the same locking rule as the pending description. An empty optional is stored as it is,
// which clears an earlier choice.
std::expected<void, std::string> set_pending_meeting_project(MeetingState& state, std::optional<std::string> project) {
  velto_base::sync::LockGuard lock(state.lock);
  if (state.live || state.starting) return std::unexpected(std::string(kMeetingStarted));
  state.pending_project = std::move(project);
  return {};
}

// A filing refusal carries its own sentence; otherwise the failure must hold a store error, and
// std::get would throw if the variant ever gained a third kind. For a missing meeting the caller's
// id is preferred, with the id inside the error as the fallback.
std::string meeting_error_message(MeetingState& state, std::optional<std::string_view> meeting_id,
                                  const export_::FilingFailure& failure) {
  if (const auto* refused = std::get_if<export_::FilingError>(&failure)) return std::string(export_::filing_error_text(*refused));
  const auto& error = std::get<mstore::MeetingStoreError>(failure);
  if (error.kind == mstore::MeetingStoreError::Kind::NoMeeting) return missing_meeting_message(state, meeting_id.value_or(error.meeting_id));
  return meeting_store_error_text(error);
}

// Keeps the order the store lists projects in, and clamps both counts to the 32 bits of the
// interface's record.
std::expected<std::vector<records::ProjectEntry>, std::string> meeting_project_names_blocking(mstore::MeetingStore& store) {
  auto projects = mstore::meeting_project_list(store);
  if (!projects) return std::unexpected(meeting_store_error_text(projects.error()));
  std::vector<records::ProjectEntry> out;
  out.reserve(projects->size());
  for (const auto& p : *projects) out.push_back({p.name, narrow_count(p.meetings), narrow_count(p.open_items)});
  return out;
}

// Loads the whole project into memory before any file is written, so a read failure on one meeting
// ends the export with no files made.
std::expected<std::vector<mstore::MeetingBundle>, std::string> project_meeting_bundles(mstore::MeetingStore& store,
                                                                                      std::string_view project) {
  auto meetings = mstore::meetings_in_project(store, project);
  if (!meetings) return std::unexpected(meeting_store_error_text(meetings.error()));
  std::vector<mstore::MeetingBundle> out;
  for (const auto& row : *meetings) {
    auto bundle = mstore::read_meeting_with_parts(store, row.id);
    if (!bundle) return std::unexpected(meeting_store_error_text(bundle.error()));
    // Deleted since the listing: nothing to export.
    if (*bundle) out.push_back(std::move(**bundle));
  }
  // Covers both a project with no meetings and one whose meetings were all deleted after the
  // listing.
  if (out.empty()) return std::unexpected(std::string("No meetings are in that project."));
  return out;
}

std::expected<std::uint64_t, std::string> write_project_markdown_files(const std::filesystem::path& folder,
                                                                       const std::vector<mstore::MeetingBundle>& bundles,
                                                                       bool with_transcript, std::string_view user_name) {
  // The folder is opened once and each file is created relative to this descriptor, so the export
  // stays in one folder even if its path is renamed or replaced midway. O_DIRECTORY makes anything
  // but a folder fail here.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(fmt::format("could not open the folder {}: {}", folder.string(), errno_text(errno)));
  std::uint64_t written = 0;
  for (const auto& bundle : bundles) {
    const std::string name = export_::meeting_export_file_name(bundle.meeting, bundle.notes);
    std::string_view base = name;
    // The ending comes off so the number goes before it: a taken "Plan.md" leads to "Plan (2).md"
    // and not "Plan.md (2).md".
    if (base.ends_with(".md")) base.remove_suffix(3);
    const std::string content = export_::render_meeting_markdown(
        bundle, {.transcript = with_transcript, .filing = true, .description = true}, user_name);
    // Created new inside the folder, never through a link left in the way: a taken name gets
    // the next free number instead.
    int fd = -1;
    std::string chosen = name;
    // Numbering starts at 2 because the plain name counts as the first. With "Plan.md" and "Plan
    // (2).md" taken, the third try creates "Plan (3).md". Two meetings of one export that share a
    // name are kept apart the same way.
    for (std::uint64_t n = 2;; ++n) {
      // Checked on each round because openat would follow a name with a slash in it out of the
      // folder.
      if (!mstore::is_bare_file_name(chosen)) return std::unexpected(fmt::format("the file name {} cannot be used", chosen));
      fd = ::openat(dir.get(), chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EEXIST) return std::unexpected(fmt::format("could not create {}: {}", (folder / chosen).string(), errno_text(errno)));
      chosen = fmt::format("{} ({}).md", base, n);
    }
    FileDescriptor file(fd);
    if (auto w = write_all(file.get(), content); !w) {
      return std::unexpected(fmt::format("could not write {}: {}", (folder / chosen).string(), w.error()));
    }
    // Closed by hand because some file systems report a failed write only at close. The descriptor
    // is released first so the destructor doesn't close it again.
    if (::close(file.release()) != 0) {
      return std::unexpected(fmt::format("could not write {}: {}", (folder / chosen).string(), errno_text(errno)));
    }
    ++written;
  }
  return written;
}

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path, std::string_view content) {
  const std::string name = path.filename().string();
  if (!mstore::is_bare_file_name(name)) return std::unexpected(fmt::format("the file name {} cannot be used", name));
  // A bare name such as "notes.md" has an empty parent path, which open would refuse, so it stands
  // for the current folder.
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(fmt::format("could not open the folder {}: {}", folder.string(), errno_text(errno)));
  // The text goes to a new file beside the chosen one and replaces it by a rename, so a link
  // in the chosen name's place is replaced rather than followed, and a failed write leaves the
  // old file whole.
  std::string temp;
  int fd = -1;
  // The process id keeps two running processes from picking the same temporary name, and the
  // counter moves past a name that already exists, such as one left by an earlier run.
  for (unsigned n = 0; fd < 0; ++n) {
    // A chosen name near the file system's limit still gets a temporary name that fits.
    const std::string suffix = fmt::format(".{}-{}.tmp", ::getpid(), n);
    // Room is what remains after the leading dot and the suffix. With the 11-byte suffix
    // ".4321-0.tmp", a 255-byte name is cut to 243 bytes, and 1 + 243 + 11 is 255 again.
    const std::size_t room = kMaxFileNameBytes > suffix.size() + 1 ? kMaxFileNameBytes - suffix.size() - 1 : 0;
    temp = "." + std::string(velto_base::text::first_bytes(name, room)) + suffix;
    if (!mstore::is_bare_file_name(temp)) return std::unexpected(fmt::format("the file name {} cannot be used", name));
    fd = ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST && errno != EINTR) {
      return std::unexpected(fmt::format("could not create {}: {}", (folder / temp).string(), errno_text(errno)));
    }
  }
  FileDescriptor file(fd);
  // Every failure after the temporary file exists goes through here, so none leaves it behind. The
  // caller's message, errno included, is built before unlinkat runs and can overwrite errno.
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return std::unexpected(std::move(why));
  };
  // A file that is replaced keeps who may read it: a private export stays private.
  struct stat old {};
  // The mode is set before any text is written, so the content never sits in a file more widely
  // readable than the old one. The mask drops the file type bits: 0100600 becomes 0600. A link
  // isn't followed, so its target's mode is not taken over, and with no old file the mode from
  // creation stands.
  if (::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(file.get(), old.st_mode & 07777) != 0) {
    return fail(fmt::format("could not keep the permissions of {}: {}", path.string(), errno_text(errno)));
  }
  if (auto w = write_all(file.get(), content); !w) return fail(fmt::format("could not write {}: {}", path.string(), w.error()));
  // The data must reach the disk before the rename; otherwise a crash could leave the chosen name
  // pointing at an empty or partial file.
  if (::fsync(file.get()) != 0) return fail(fmt::format("could not write {}: {}", path.string(), errno_text(errno)));
  // Closing comes before the rename too, so an error reported this late still leaves the old file
  // in place.
  if (::close(file.release()) != 0) return fail(fmt::format("could not write {}: {}", path.string(), errno_text(errno)));
  // Both names are in the same folder, so the rename happens in one step: a reader finds either
  // the whole old file or the whole new one.
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) {
    return fail(fmt::format("could not replace {}: {}", path.string(), errno_text(errno)));
  }
  return {};
}

std::expected<std::vector<records::MeetingListItem>, std::string> delete_meeting_blocking(MeetingState& state, shell::App& app,
                                                                                        std::string_view meeting_id) {
  // Only an id in the form meetings are made in ever names a stored meeting.
  if (!mstore::is_canonical_ulid(meeting_id)) return std::unexpected(std::string("That meeting is no longer here."));
  auto store = open_meeting_store(state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  mstore::MeetingKeep keep;
  // Without an active session the filter stays empty, so a row still marked as recording, perhaps
  // left by a session that ended abruptly, can be deleted. During a session only the state of the
  // row being deleted matters, so finished meetings can still go.
  if (app.process().meeting_session_active.load() != 0) {
    // Checked inside the delete's own transaction: a session or the idle recovery cannot write
    // the row between the check and the delete.
    keep = [](const mstore::MeetingRecord& row) {
      return row.state.kind == mstore::MeetingState::Kind::Recording || row.state.kind == mstore::MeetingState::Kind::Sealed;
    };
  }
  auto deleted = (*store)->delete_meeting_unless(meeting_id, keep);
  if (!deleted) return std::unexpected("Could not delete this meeting: " + deleted.error().text());
  // False means the filter held the row back, as opposed to the store failing.
  if (!*deleted) return std::unexpected(std::string("Stop this meeting before deleting it."));
  velto_base::logging::info("velto_app::meeting", "meeting deleted", {{"meeting_id", std::string(meeting_id)}});
  return meeting_list_rows(**store, meeting_user_name(app));
}

}  // namespace velto_app_lib::meeting::library

// Accepts two shapes for the same choice: the pair ["label", "Ann"] and the object {"kind":
// "label", "value": "Ann"}. In the pair the kind comes first and the length must be exactly two;
// in the object the order is free and unknown keys are skipped.
velto_base::json::Result<velto_app_lib::meeting::library::ActionItemAssigneeParam> velto_base::json::Codec<
    velto_app_lib::meeting::library::ActionItemAssigneeParam>::read(const Value& v) {
  using Param = velto_app_lib::meeting::library::ActionItemAssigneeParam;
  static constexpr std::string_view kKinds[] = {"label", "text"};
  constexpr std::string_view kExpecting = "struct ActionItemAssigneeParam";
  // Kind names match exactly, case included, so "Label" is refused as an unknown kind.
  auto kind_of = [&](const Value& k) -> Result<Param::Kind> {
    if (!k.is_string()) return std::unexpected(invalid_type(k, "a kind name"));
    if (k.as_string() == "label") return Param::Kind::Label;
    if (k.as_string() == "text") return Param::Kind::Text;
    return std::unexpected(unknown_variant(k.as_string(), kKinds, k.pos()));
  };
  auto value_of = [&](const Value& x) -> Result<std::string> {
    if (!x.is_string()) return std::unexpected(invalid_type(x, "a string"));
    return x.as_string();
  };
  if (v.is_array()) {
    const auto items = v.items();
    if (items.size() != 2) return std::unexpected(invalid_length(items.size(), kExpecting, v.pos()));
    auto kind = kind_of(items[0]);
    if (!kind) return std::unexpected(std::move(kind.error()));
    auto value = value_of(items[1]);
    if (!value) return std::unexpected(std::move(value.error()));
    return Param{*kind, std::move(*value)};
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, kExpecting));
  // Null doubles as "not seen yet", which lets the loop refuse a repeated key and the checks after
  // it report a missing one.
  const Value* kind_value = nullptr;
  const Value* value_value = nullptr;
  for (const auto& m : v.members()) {
    if (m.key == "kind") {
      if (kind_value) return std::unexpected(duplicate_field("kind", m.key_pos));
      kind_value = &m.value;
    } else if (m.key == "value") {
      if (value_value) return std::unexpected(duplicate_field("value", m.key_pos));
      value_value = &m.value;
    }
  }
  // The kind is fully checked before the value is looked at, so an empty object reports the
  // missing kind, and an unknown kind is reported even when the value is missing as well.
  if (!kind_value) return std::unexpected(missing_field("kind", v.pos()));
  auto kind = kind_of(*kind_value);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (!value_value) return std::unexpected(missing_field("value", v.pos()));
  auto value = value_of(*value_value);
  if (!value) return std::unexpected(std::move(value.error()));
  return Param{*kind, std::move(*value)};
}

// Writes only the object shape, with the same two kind names the reader accepts, so what is
// written here can be read back. A new kind would need its own name in both places, since anything
// but Label is written as "text".
void velto_base::json::Codec<velto_app_lib::meeting::library::ActionItemAssigneeParam>::write(
    Writer& w, const velto_app_lib::meeting::library::ActionItemAssigneeParam& x) {
  w.begin_object();
  w.key("kind");
  w.string(x.kind == velto_app_lib::meeting::library::ActionItemAssigneeParam::Kind::Label ? "label" : "text");
  w.key("value");
  w.string(x.value);
  w.end_object();
}
